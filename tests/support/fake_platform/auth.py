"""Authentication (see "Authentication" and "Login pages" in fake_instance.py): who a request
signs in as under the configured mode, and the instance's own login pages.
"""

import base64
import urllib.parse

from .state import STATE

LOGIN_PAGES = ("/nav_to.do", "/login.do")
LOGIN_FORM = ("<!DOCTYPE html><html><head><title>Log in | Korvane</title></head><body>"
              "<form action=\"/login.do\" method=\"post\"><input name=\"user_name\">"
              "<input name=\"user_password\" type=\"password\"><button>Log in</button>"
              "</form></body></html>")


class Auth:
    """The handler's sign-in part."""

    def current_user(self):
        users = STATE.data.tables["sys_user"]
        wanted = getattr(self, "user_name", None) or "admin"
        for row in users.values():
            if row["user_name"] == wanted:
                return row
        # The platform matches user names without regard to letter case.
        for row in users.values():
            if row["user_name"].lower() == wanted.lower():
                return row
        return next(iter(users.values()))

    def authenticate(self):
        """The user name the request signs in as, or None when refused."""
        auth = STATE.auth
        mode = auth.get("mode", "credentials")
        header = self.headers.get("Authorization", "")
        cookie = self.headers.get("Cookie", "")
        pairs = [p.strip() for p in cookie.split(";") if p.strip()]
        if header.lower().startswith("basic "):
            try:
                user, _, password = base64.b64decode(header[6:]).decode("utf-8", "replace").partition(":")
            except ValueError:
                return None
            if mode == "strict":
                return user if auth.get("basic", {}).get(user) == password else None
            return user
        if header.lower().startswith("bearer "):
            token = header[7:]
            if mode == "strict":
                return auth.get("bearer", {}).get(token)
            return auth.get("bearer", {}).get(token, "admin")
        if pairs:
            for pair in pairs:
                if pair in auth.get("cookies", {}):
                    return auth["cookies"][pair]
            return None if mode == "strict" else "admin"
        return "admin" if mode == "open" else None

    def context(self):
        user = self.current_user()
        groups = [m["group"] for m in STATE.data.tables["group_member"].values()
                  if m["user"] == user["sys_id"]]
        return {"user_id": user["sys_id"], "group_ids": groups}

    def login_page(self, request, user):
        """The instance's own sign-in, as an unauthenticated browser sees it."""
        if request["path"] == "/nav_to.do" and user is None:
            target = "/login.do?" + urllib.parse.urlencode({"uri": dict(request["query"]).get("uri", "")})
            return 302, [("Location", target), ("Content-Type", "text/html; charset=utf-8")], ""
        return 200, [("Content-Type", "text/html; charset=utf-8")], LOGIN_FORM
