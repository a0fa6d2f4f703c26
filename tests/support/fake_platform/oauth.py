"""The OAuth endpoints (see "OAuth endpoints" in fake_instance.py): authorization with PKCE,
the token endpoint, and the settings POST /__control/oauth changes.
"""

import base64
import hashlib
import urllib.parse
import uuid

from .state import STATE

OAUTH_DEFAULTS = {"clients": {"korvane-cli": None, "korvane-app": "s3cret"}, "expires_in": 1800}


class OAuthState:
    """Codes and tokens the fake's authorization server has issued."""

    def __init__(self):
        self.settings = dict(OAUTH_DEFAULTS)
        self.codes = {}           # code -> {"client_id", "challenge", "redirect_uri", "scope"}
        self.refresh_tokens = {}  # refresh token -> client_id
        self.counter = 0

    def configure(self, payload):
        for key, value in (payload or {}).items():
            if key == "issue":
                if "refresh_token" in value:
                    self.refresh_tokens[value["refresh_token"]] = value.get("client_id")
            else:
                self.settings[key] = value

    def next_value(self, prefix):
        self.counter += 1
        return "%s-%d-%s" % (prefix, self.counter, uuid.uuid4().hex[:8])


OAUTH = OAuthState()


def oauth_page(status, text):
    return status, [("Content-Type", "text/html; charset=utf-8")], "<p>%s</p>" % text


def oauth_error(status, code, description):
    return status, [("Cache-Control", "no-store")], {"error": code, "error_description": description}


def oauth_authorize(request):
    q = dict(request["query"])
    clients = OAUTH.settings.get("clients") or {}
    if q.get("response_type") != "code" or q.get("client_id") not in clients:
        return oauth_page(400, "Unknown client or bad authorization request")
    if q.get("code_challenge_method") != "S256" or not q.get("code_challenge"):
        return oauth_page(400, "PKCE with S256 is required")
    redirect = q.get("redirect_uri")
    if not redirect:
        return oauth_page(400, "redirect_uri is required")
    if OAUTH.settings.get("deny"):
        params = [("error", OAUTH.settings["deny"])]
        if "deny_description" in OAUTH.settings:
            params.append(("error_description", OAUTH.settings["deny_description"]))
    else:
        code = OAUTH.next_value("code")
        OAUTH.codes[code] = {"client_id": q["client_id"], "challenge": q["code_challenge"],
                             "redirect_uri": redirect, "scope": q.get("scope", "")}
        params = [("code", code), ("state", OAUTH.settings.get("state", q.get("state", "")))]
    separator = "&" if "?" in redirect else "?"
    location = redirect + separator + urllib.parse.urlencode(params)
    return 302, [("Location", location)], b""


def oauth_client_of(request, form):
    """The client id the request authenticates as, or None."""
    clients = OAUTH.settings.get("clients") or {}
    header = request["headers"].get("Authorization", "")
    if header.lower().startswith("basic "):
        try:
            raw = base64.b64decode(header[6:], validate=True).decode("utf-8")
        except ValueError:
            return None
        user, sep, password = raw.partition(":")
        client_id, secret = urllib.parse.unquote_plus(user), urllib.parse.unquote_plus(password)
        if sep and client_id in clients and clients[client_id] is not None \
                and clients[client_id] == secret:
            return client_id
        return None
    client_id = form.get("client_id")
    if client_id in clients and clients[client_id] is None:
        return client_id
    return None


def oauth_token(request):
    if request["method"] != "POST":
        return oauth_error(405, "invalid_request", "POST is required")
    body = request["body"] if isinstance(request["body"], bytes) else b""
    form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    client_id = oauth_client_of(request, form)
    if client_id is None:
        return oauth_error(401, "invalid_client", "Client authentication failed")
    grant = form.get("grant_type")
    scope = ""
    if grant == "authorization_code":
        issued = OAUTH.codes.pop(form.get("code", ""), None)
        if issued is None or issued["client_id"] != client_id:
            return oauth_error(400, "invalid_grant", "Unknown or used authorization code")
        if form.get("redirect_uri") != issued["redirect_uri"]:
            return oauth_error(400, "invalid_grant", "redirect_uri does not match")
        verifier = form.get("code_verifier", "")
        digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
        challenge = base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")
        if not verifier or challenge != issued["challenge"]:
            return oauth_error(400, "invalid_grant", "PKCE verification failed")
        scope = issued["scope"]
    elif grant == "refresh_token":
        owner = OAUTH.refresh_tokens.get(form.get("refresh_token", ""), False)
        if owner is False or owner not in (None, client_id):
            return oauth_error(400, "invalid_grant", "Unknown refresh token")
        if OAUTH.settings.get("rotate"):
            del OAUTH.refresh_tokens[form["refresh_token"]]
    else:
        return oauth_error(400, "unsupported_grant_type", "Unsupported grant type")
    access = OAUTH.next_value("access")
    STATE.auth.setdefault("bearer", {})[access] = "admin"
    answer = {"access_token": access, "token_type": "Bearer", "scope": scope}
    if OAUTH.settings.get("expires_in") is not None:
        answer["expires_in"] = OAUTH.settings["expires_in"]
    if OAUTH.settings.get("refresh_token", True) is not False:
        refresh = OAUTH.next_value("refresh")
        OAUTH.refresh_tokens[refresh] = client_id
        answer["refresh_token"] = refresh
    return 200, [("Cache-Control", "no-store")], answer


def oauth_answer(request):
    """The answer of an OAuth endpoint, or None for any other path."""
    if request["path"] == "/oauth_auth.do":
        return oauth_authorize(request)
    if request["path"] == "/oauth_token.do":
        return oauth_token(request)
    return None
