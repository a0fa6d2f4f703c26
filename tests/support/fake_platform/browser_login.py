"""Browser sign-in (see "Browser sign-in" in fake_instance.py): the pages a real browser walks
through to sign in, the identity provider on the second origin, and the sessions issued.
"""

import json
import urllib.parse
import uuid

from .state import STATE

BROWSER_LOGIN_PATHS = ("/nav_to.do", "/login.do", "/sso/callback", "/idp/authorize",
                       "/sysparm_frame.do")


LOGIN_SCRIPT_PAGE = """<!DOCTYPE html><html><head><title>Log in | Korvane</title></head><body>
<form id="login" action="%(action)s" method="post">
<input name="user_name"><input name="user_password" type="password">
<input type="hidden" name="uri" value="%(uri)s"><button>Log in</button></form>
<script>
setTimeout(function () {
  var form = document.getElementById("login");
  form.user_name.value = %(user)s;
  form.user_password.value = "not-a-real-password";
  form.submit();
}, %(delay)d);
</script></body></html>"""


SIGNED_IN_PAGE = """<!DOCTYPE html><html><head><title>Incidents | Korvane</title></head><body>
<h1>Incidents</h1>%(token)s</body></html>"""


class BrowserLogin:
    """The browser sign-in state: settings and the sessions issued so far."""

    def __init__(self, settings):
        self.settings = dict(settings or {})
        self.tokens = {}  # "JSESSIONID=..." -> the page's user token
        self.page_logged = False

    def get(self, name, default):
        return self.settings.get(name, default)


def browser_session(handler):
    """The issued session pair the request's Cookie header holds, or None."""
    login = STATE.browser_login
    if login is None:
        return None
    cookie = handler.headers.get("Cookie", "")
    for pair in (p.strip() for p in cookie.split(";")):
        if pair in login.tokens:
            return pair
    return None


def browser_token_refused(handler):
    """True when a request signs in with an issued session but without its user token."""
    pair = browser_session(handler)
    return pair is not None and handler.headers.get("X-UserToken") != STATE.browser_login.tokens[pair]


def browser_login_page(handler, request):
    """The pages a browser walks through to sign in; (status, headers, payload)."""
    login = STATE.browser_login
    path = request["path"]
    query = dict(request["query"])
    html = [("Content-Type", "text/html; charset=utf-8")]
    instance = "http://127.0.0.1:%d" % STATE.port
    if path == "/nav_to.do":
        if browser_session(handler) is None:
            if login.get("idp", False):
                target = "http://localhost:%d/idp/authorize?%s" % (
                    STATE.port, urllib.parse.urlencode({"return": instance + "/sso/callback"}))
            else:
                target = "/login.do?" + urllib.parse.urlencode({"uri": query.get("uri", "")})
            return 302, html + [("Location", target)], ""
        pair = browser_session(handler)
        token = login.tokens[pair]
        if not login.page_logged:
            login.page_logged = True
            STATE.log({"event": "signed_in_page"})
        delay = int(login.get("token_delay_ms", 0))
        if login.get("token_in", "g_ck") == "frame":
            holder = '<iframe src="/sysparm_frame.do"></iframe>'
        else:
            holder = ("<script>setTimeout(function () { window.g_ck = %s; }, %d);</script>"
                      % (json.dumps(token), delay))
        return 200, html, SIGNED_IN_PAGE % {"token": holder}
    if path == "/sysparm_frame.do":
        pair = browser_session(handler)
        value = login.tokens[pair] if pair else ""
        return 200, html, ('<html><body><form><input type="hidden" id="sysparm_ck" value=%s>'
                           '</form></body></html>' % json.dumps(value))
    if path == "/login.do" and request["method"] == "GET":
        return 200, html, LOGIN_SCRIPT_PAGE % {
            "action": "/login.do", "uri": query.get("uri", ""),
            "user": json.dumps(login.get("user", "bruno.castro")),
            "delay": int(login.get("submit_delay_ms", 300))}
    if path == "/idp/authorize" and request["method"] == "GET":
        page = LOGIN_SCRIPT_PAGE % {
            "action": "/idp/authorize?" + urllib.parse.urlencode({"return": query.get("return", "")}),
            "uri": "", "user": json.dumps(login.get("user", "bruno.castro")),
            "delay": int(login.get("submit_delay_ms", 300))}
        return 200, html + [("Set-Cookie", "idp_session=%s; Path=/; HttpOnly" % uuid.uuid4().hex)], page
    if path == "/idp/authorize":
        target = query.get("return", instance + "/sso/callback") + "?ticket=" + uuid.uuid4().hex
        return 302, html + [("Location", target)], ""
    if path in ("/login.do", "/sso/callback"):
        return issue_browser_session(login)
    return 404, html, "<html><body>Not found</body></html>"


def issue_browser_session(login):
    session, token = uuid.uuid4().hex, "ck" + uuid.uuid4().hex
    pair = "JSESSIONID=" + session
    login.tokens[pair] = token
    STATE.auth.setdefault("cookies", {})[pair] = login.get("user", "bruno.castro")
    STATE.log({"event": "session_issued", "cookie": pair, "token": token})
    cookies = ["JSESSIONID=%s; Path=/; HttpOnly" % session,
               "glide_user_route=glide.%s; Path=/; HttpOnly" % uuid.uuid4().hex[:12],
               "secure_only=%s; Path=/; Secure" % uuid.uuid4().hex[:8],
               "table_scoped=%s; Path=/api/now/table" % uuid.uuid4().hex[:8],
               "login_scoped=%s; Path=/login.do" % uuid.uuid4().hex[:8]]
    headers = [("Set-Cookie", c) for c in cookies]
    headers += [("Location", "/nav_to.do?uri=incident_list.do"),
                ("Content-Type", "text/html; charset=utf-8")]
    return 302, headers, ""
