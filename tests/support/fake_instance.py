#!/usr/bin/env python3
"""A fake Korvane platform instance for the tests (Python 3 standard library only).

It serves the Table API (/api/now/table) and the Attachment API (/api/now/attachment) over
HTTP/1.1 with keep-alive on 127.0.0.1, from seeded data, and logs every request.

Command line
------------
  fake_instance.py [--port-file FILE] [--log FILE] [--incidents N] [--tls-dir DIR]
                   [--rules FILE] [--seed N]

  --port-file FILE  written once listening: the API port on the first line, the control port on
                    the second (atomically, so a reader never sees half of it). Without it both
                    lines are printed on stdout.
  --log FILE        every request as one JSON line (see "Request log").
  --incidents N     number of seeded incidents (default 300; 100000 is fine for benchmarks).
  --tls-dir DIR     serve HTTPS: a throwaway CA (DIR/ca.pem) and a server certificate for
                    127.0.0.1 and localhost are made there with `openssl` unless present.
  --rules FILE      a JSON list of rules to start with (see "Rules").

The process ends on SIGTERM, on POST /__control/shutdown, or when its parent process goes away.

Seeded data
-----------
Tables: incident, sys_user, sys_user_group, group_member (who is in which group),
sys_journal_field (comments and work notes of incidents), sla_definition, task_sla,
sys_dictionary, sys_choice, sys_attachment (with file contents). Everything is deterministic. Seeded sys_ids encode the table and the row
index. Users include `admin` (System Administrator) and `bruno.castro`.

Authentication
--------------
Mode "credentials" (default): any Basic, Bearer or Cookie credential is accepted; a request
with none gets 401. The signed-in user is the Basic user name when it names a user, else
`admin`. Mode "open" accepts anonymous requests too. Mode "strict" accepts only the configured
credentials: {"mode": "strict", "basic": {"user": "password"}, "bearer": {"token": "user"},
"cookies": {"JSESSIONID=abc": "user"}} (a cookie credential matches when the request's Cookie
header holds that name=value pair).

Table API
---------
GET /api/now/table/{table}: sysparm_limit (default 10000), sysparm_offset, sysparm_query,
sysparm_fields (comma-separated, dot-walking allowed), sysparm_display_value (false, true, all),
sysparm_exclude_reference_link, sysparm_no_count (when not "true": X-Total-Count header).
GET/PATCH/PUT/DELETE /api/now/table/{table}/{sys_id}; POST /api/now/table/{table}.
With display value "true" every field is its display text (reference fields: the referenced
record's name or number; choice fields: the choice label); with "all" every field is
{"display_value", "value"} (plus "link" for references unless links are excluded).

Encoded queries (kept small on purpose): conditions joined by "^" (AND); a condition starting
with "OR" is OR-ed with the previous one; "^NQ" starts a new OR-ed query; "ORDERBY{field}" and
"ORDERBYDESC{field}" sort (stable, in order). A condition is a lower-case field name (dot-walking
through references allowed) followed by one of the operators =, !=, >, >=, <, <=, LIKE, NOTLIKE,
NOT LIKE, STARTSWITH, ENDSWITH, IN, NOTIN, NOT IN (comma-separated lists), ISEMPTY, ISNOTEMPTY,
ANYTHING. Values "javascript:gs.getUserID()" and "javascript:getMyGroups()" stand for the
signed-in user and the user's groups (= then means IN). Comparisons are on the stored texts
(numerically when both sides are integers); LIKE is a case-insensitive substring test.

Attachment API
--------------
GET /api/now/attachment (sysparm_query, sysparm_limit, sysparm_offset over sys_attachment),
GET /api/now/attachment/{sys_id}, GET /api/now/attachment/{sys_id}/file,
POST /api/now/attachment/file?table_name=&table_sys_id=&file_name= with the raw body (its
content-type header kept), DELETE /api/now/attachment/{sys_id}.
Request bodies over 8 MiB are streamed to a spool file beside the log (hashed on the way, never
held in memory) and attachment files made from them are served from that file, so transfers of
any size cost the server no memory. A body that ends before its Content-Length is not processed:
the connection is closed and an "incomplete_body" event is logged.

Login pages
-----------
Without a credential, GET /nav_to.do (the page a browser opens first) redirects to /login.do,
which is the instance's own login form, with no sign of single sign-on. Discovery tests script
SSO instances with rules (a redirect to an identity provider, a page naming one). Browser sign-in
(below) replaces these pages while it is on.

Browser sign-in
---------------
POST /__control/browser-login turns the instance into one a real browser can sign in to without a
person (the body's members are optional; {} is the plain case, null turns it off again):
  {"idp": false,            true: /nav_to.do sends the browser to an identity provider on the
                            second origin (http://localhost:PORT/idp/authorize), whose page signs
                            in and returns to /sso/callback on 127.0.0.1
   "token_in": "g_ck",      where the signed-in page holds the user token: "g_ck" (a global) or
                            "frame" (a hidden sysparm_ck field in a same-origin frame)
   "token_delay_ms": 0,     the page sets the token that long after it loads
   "submit_delay_ms": 300,  the login form's script fills and submits the form after that long
   "user": "bruno.castro",  who signs in
   "sessions": {}}          sessions issued beforehand, {"JSESSIONID=...": user token}, as a
                            browser this instance cannot see (one on the Windows side) holds
Without a session, GET /nav_to.do redirects to /login.do (or the identity provider); the form
posts to POST /login.do, which issues the session and redirects back to /nav_to.do. The session
cookies: JSESSIONID and glide_user_route (Path=/, HttpOnly) belong to the session; secure_only
(Secure), table_scoped (Path=/api/now/table) and login_scoped (Path=/login.do) are set besides
and must never be taken over. The identity provider sets idp_session on localhost. Requests
carrying an issued JSESSIONID are signed in as that user only with the page's token in
X-UserToken (401 otherwise). The first signed-in page logs {"event": "signed_in_page"}; every
issued session logs {"event": "session_issued", "cookie", "token"}.

Errors look like the platform's: {"error":{"message":...,"detail":...},"status":"failure"}.

Request log
-----------
One JSON object per line, flushed before the response is sent:
  {"event": "request", "seq": n, "method", "path" (raw, undecoded), "query": [[name, value],
   ...] (decoded, in order), "raw_query", "headers": [[name, value], ...] (as received, in
   order), "body" (UTF-8, invalid bytes replaced), "body_size", "body_sha256", "client_port",
   "tls", "time"}; a spooled body is logged with "body": "" and "body_spooled": true,
and connection events: {"event": "connect" | "disconnect" | "abandoned" | "tls_error",
"client_port", ...}. "abandoned" means the client closed the connection while the server was
delaying its answer. Control requests are not logged.

Control interface
-----------------
Plain HTTP on the control port (and under /__control/ on the API port); bodies are JSON:
  POST /__control/rules      a rule or a list of rules, appended to the script
  POST /__control/reset      forget the rules, restore the seed data and the auth mode, let
                             every held answer go
  POST /__control/clear-log  empty the request log
  POST /__control/count      {"table": "incident", "count": 2500}: the table holds that many
                             generated rows (seeded tables only)
  POST /__control/auth       the authentication mode (see above)
  POST /__control/records    {"table": ..., "records": [{...}]}: add or replace rows by sys_id
  POST /__control/release    {"name": NAME}: let the answers held under NAME go (see "hold"),
                             and any held under it later, until a reset
  GET  /__control/state      {"port", "control_port", "tls", "rules" (with hit counts)}
  POST /__control/shutdown

Rules
-----
The first rule that matches a request decides its answer. Matching: "method" (optional),
"path" (exact) or "path_prefix", "query" (an object of name -> value that must be present),
"times" (how often the rule may fire; default unlimited), "after" (skip the first N matches).
A rule with "hold_body_ms" (and "method", "path" or "path_prefix") is looked at before the body
is read: the server logs {"event": "hold_body", "method", "path", "client_port"} and waits that
long before it reads the request body, so that a client's upload stalls with full socket
buffers; the rule is then matched again as usual.
Actions (combine freely):
  "status"         the response status (default 200, or 302 with "redirect")
  "error"          {"message", "detail"}: the platform's JSON error body
  "json"           any JSON value as the body
  "body"           a text body; "repeat": N repeats it; "content_type" sets its type
                   (default "text/html; charset=utf-8" for text bodies)
  "headers"        [[name, value], ...] added to the response
  "redirect"       a Location; placeholders {port}, {control_port}, {host}, {scheme}, {hit}
                   (how often this rule fired, counting this time), {path}, {query}
  "set_cookie"     [text, ...]: Set-Cookie headers
  "rotate_cookie"  a cookie name: a fresh value on every hit (Set-Cookie with Path=/), also
                   accepted as a credential from then on
  "new_cookies"    N: N cookies with names never set before on every hit (n{hit}_{i}, a
                   16-character value, Path=/)
  "delay_ms"       wait before answering, watching for the client to go away
  "hold"           a name: wait before answering (after any delay) until a test releases that
                   name (POST /__control/release) or resets the fake, 60 s at most, watching
                   for the client to go away; logs {"event": "held", "name", "method", "path",
                   "client_port"} as the wait begins, and "hold_expired" if the 60 s run out.
                   A held connection ends with the server when the server ends.
  "drop"           "before": close without answering; "midbody": send the headers and half of
                   the body, then close
  "stream"         {"length": N, "head": text, "fill": text, "announce": true}: a body of N bytes,
                   `head` and then `fill` (default "x") over and over, made as it is sent, so any
                   N costs nothing; "announce": false sends no Content-Length and ends the body
                   with the connection; "content_type" sets its type (default text/plain)
  "pass"           true: apply headers, cookies and the delay, then answer as usual
  "ignore_offset"  true: answer as usual (as "pass") but as if sysparm_offset were absent, as an
                   instance that ignores it does (the log keeps the query as sent)

OAuth endpoints
---------------
GET /oauth_auth.do (response_type=code, client_id, state, code_challenge, code_challenge_method
S256, redirect_uri, scope): the user approves at once; the answer is a 302 to redirect_uri with
"code" and "state" (the state as sent). An unknown client or a bad request is a 400 page.
POST /oauth_token.do (form body, RFC 6749): grant_type authorization_code (code, code_verifier
checked against the S256 challenge, redirect_uri equal to the one authorized) or refresh_token;
the client authenticates with HTTP Basic (both parts form-url-encoded) when it has a secret, else
with client_id in the form. The answer is {"access_token", "token_type": "Bearer", "expires_in",
"refresh_token", "scope"}; refusals are RFC 6749 section 5.2 errors (400 invalid_grant,
invalid_request, unsupported_grant_type; 401 invalid_client). Issued access tokens sign in as
`admin` in every auth mode. Rules still come first, so any answer can be scripted.
POST /__control/oauth sets the behaviour (forgotten on reset); every key is optional:
  {"clients": {"id": "secret" or null}   (default {"korvane-cli": null, "korvane-app": "s3cret"})
   "expires_in": N or null               (null leaves it out; default 1800)
   "refresh_token": false                (no refresh_token member in any token answer)
   "rotate": true                        (a refresh token is good for one refresh: the answer's
                                          new one replaces it)
   "deny": "access_denied", "deny_description": "..."  (the redirect carries the error)
   "state": "..."                        (the redirect carries this state instead)
   "issue": {"refresh_token": "r0"}}     (accept this refresh token as if issued)

Where each piece lives
----------------------
This file is the program the launchers start; the server is the package fake_platform/ beside
it, one module per concern (each names the section above that it implements):
  seed.py           the seeded tables, field types, choices and display fields
  query.py          the encoded-query parser and matcher
  state.py          the shared state (data, rules, auth mode, request log) and the error body
  auth.py           authentication modes and the instance's own login pages
  tables.py         the Table API
  attachments.py    the Attachment API
  spool.py          request bodies spooled to files
  rules.py          matching rules, holding bodies, rule actions
  oauth.py          the OAuth endpoints and their settings
  browser_login.py  browser sign-in pages and sessions
  control.py        the control interface
  server.py         the handler that joins the pieces, responses, TLS, the listeners, main()
"""

import os
import sys

# The package sits beside this file, whichever directory the server is started from; nothing is
# written into the source tree.
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
sys.dont_write_bytecode = True

from fake_platform.server import main  # noqa: E402

if __name__ == "__main__":
    main()
