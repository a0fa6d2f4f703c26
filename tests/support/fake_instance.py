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
  POST /__control/reset      forget the rules, restore the seed data and the auth mode
  POST /__control/clear-log  empty the request log
  POST /__control/count      {"table": "incident", "count": 2500}: the table holds that many
                             generated rows (seeded tables only)
  POST /__control/auth       the authentication mode (see above)
  POST /__control/records    {"table": ..., "records": [{...}]}: add or replace rows by sys_id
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
  "delay_ms"       wait before answering, watching for the client to go away
  "drop"           "before": close without answering; "midbody": send the headers and half of
                   the body, then close
  "pass"           true: apply headers, cookies and the delay, then answer as usual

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
   "deny": "access_denied", "deny_description": "..."  (the redirect carries the error)
   "state": "..."                        (the redirect carries this state instead)
   "issue": {"refresh_token": "r0"}}     (accept this refresh token as if issued)
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import random
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import zlib

# --- seeded data -------------------------------------------------------------------------------

FIRST_NAMES = ["Alma", "Bruno", "Chiara", "Dmitri", "Elif", "Farid", "Greta", "Hana", "Ivo",
               "Jonas", "Kaia", "Lior", "Maren", "Nadia", "Oskar", "Priya", "Rafael", "Sanna",
               "Tomas", "Uma"]
LAST_NAMES = ["Berger", "Castro", "Dijkstra", "Eriksen", "Fontaine", "Gallo", "Horvat", "Ibsen",
              "Jansen", "Kowalski", "Lindqvist", "Moreno", "Nakamura", "Okafor", "Petrov", "Quist",
              "Rossi", "Silva", "Tanaka", "Varga"]
GROUPS = [("Service Desk", "First line support"), ("Network", "Routers, switches and links"),
          ("Database", "Database administration"), ("Hardware", "Desktops and laptops"),
          ("Software", "Business applications"), ("Security", "Security operations"),
          ("Cloud Ops", "Cloud platform"), ("Field Services", "On-site support")]
SHORT_DESCRIPTIONS = [
    "Email not syncing on mobile", "VPN drops every few minutes", "Printer on 3rd floor jammed",
    "Cannot log in to the HR portal", "Laptop battery swelling", "Database backup failed",
    "Wi-Fi slow in building B", "Password reset required", "Request for new monitor",
    "Application crashes on start", "Disk space low on file server", "Phone has no dial tone",
    "Expense report stuck in approval", "Shared drive not mapped", "Teams calls drop audio",
    "Outlook keeps asking for password", "Keyboard keys unresponsive", "Server CPU at 100%",
    "SSL certificate expiring soon", "Badge reader at door 4 offline"]
STATES = [("1", "New"), ("2", "In Progress"), ("3", "On Hold"), ("6", "Resolved"),
          ("7", "Closed"), ("8", "Canceled")]
IMPACTS = [("1", "1 - High"), ("2", "2 - Medium"), ("3", "3 - Low")]
PRIORITIES = [("1", "1 - Critical"), ("2", "2 - High"), ("3", "3 - Moderate"), ("4", "4 - Low"),
              ("5", "5 - Planning")]
CATEGORIES = [("inquiry", "General question"), ("software", "Software"), ("hardware", "Hardware"),
              ("network", "Network"), ("database", "Database")]
CLOSE_CODES = ["Fixed", "Workaround provided", "Duplicate", "Not reproducible",
               "Cancelled by caller", "Known error"]
CHANNELS = [("email", "Email"), ("phone", "Phone"), ("self-service", "Self-service"),
                 ("walk-in", "Walk-in")]
SLAS = ["Resolve P1 within 4 hours", "Resolve P2 within 8 hours", "Resolve P3 within 3 days",
        "Respond to P1 within 1 hour", "Standard resolution"]

# field -> (label, internal type, reference table)
FIELD_TYPES = {
    "incident": {
        "number": ("Number", "string", ""), "short_description": ("Short description", "string", ""),
        "description": ("Description", "string", ""), "state": ("State", "integer", ""),
        "impact": ("Impact", "integer", ""), "urgency": ("Urgency", "integer", ""),
        "priority": ("Priority", "integer", ""), "category": ("Category", "string", ""),
        "channel": ("Channel", "string", ""),
        "assigned_to": ("Assigned to", "reference", "sys_user"),
        "assignment_group": ("Assignment group", "reference", "sys_user_group"),
        "caller_id": ("Caller", "reference", "sys_user"),
        "opened_by": ("Opened by", "reference", "sys_user"),
        "opened_at": ("Opened", "date_time", ""),
        "resolved_by": ("Resolved by", "reference", "sys_user"),
        "resolved_at": ("Resolved", "date_time", ""),
        "close_code": ("Resolution code", "string", ""),
        "close_notes": ("Resolution notes", "string", ""), "active": ("Active", "boolean", ""),
        "work_notes": ("Work notes", "journal", ""),
        "comments": ("Additional comments", "journal", ""),
        "sys_id": ("Sys ID", "GUID", ""), "sys_created_on": ("Created", "date_time", ""),
        "sys_created_by": ("Created by", "string", ""),
        "sys_updated_on": ("Updated", "date_time", ""),
        "sys_updated_by": ("Updated by", "string", ""),
    },
    "sys_user": {
        "user_name": ("User ID", "string", ""), "name": ("Name", "string", ""),
        "first_name": ("First name", "string", ""), "last_name": ("Last name", "string", ""),
        "email": ("Email", "email", ""), "title": ("Title", "string", ""),
        "active": ("Active", "boolean", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "sys_user_group": {
        "name": ("Name", "string", ""), "description": ("Description", "string", ""),
        "manager": ("Manager", "reference", "sys_user"), "email": ("Group email", "email", ""),
        "active": ("Active", "boolean", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "group_member": {
        "user": ("User", "reference", "sys_user"), "group": ("Group", "reference", "sys_user_group"),
        "sys_id": ("Sys ID", "GUID", ""),
    },
    "sys_journal_field": {
        "name": ("Table name", "string", ""), "element_id": ("Element ID", "GUID", ""),
        "element": ("Element", "string", ""), "value": ("Value", "string", ""),
        "sys_created_on": ("Created", "date_time", ""),
        "sys_created_by": ("Created by", "string", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "sla_definition": {"name": ("Name", "string", ""), "sys_id": ("Sys ID", "GUID", "")},
    "task_sla": {
        "task": ("Task", "reference", "incident"), "sla": ("SLA definition", "reference", "sla_definition"),
        "stage": ("Stage", "string", ""), "has_breached": ("Has breached", "boolean", ""),
        "percentage": ("Actual elapsed percentage", "percent", ""),
        "business_percentage": ("Business elapsed percentage", "percent", ""),
        "start_time": ("Start time", "date_time", ""),
        "planned_end_time": ("Breach time", "date_time", ""),
        "end_time": ("Stop time", "date_time", ""),
        "duration": ("Actual elapsed time", "duration", ""),
        "pause_duration": ("Actual pause duration", "duration", ""),
        "active": ("Active", "boolean", ""), "sys_created_on": ("Created", "date_time", ""),
        "sys_id": ("Sys ID", "GUID", ""),
    },
}
MANDATORY = {("incident", "short_description"), ("incident", "caller_id"), ("incident", "number"),
             ("sys_user", "user_name")}
READ_ONLY = {("incident", "number"), ("incident", "sys_created_on"), ("incident", "sys_updated_on"),
             ("incident", "sys_created_by"), ("incident", "sys_updated_by"), ("incident", "sys_id"),
             ("incident", "priority")}
CHOICES = {
    ("incident", "state"): STATES + [("9", "Retired")],  # the last one is inactive
    ("incident", "impact"): IMPACTS, ("incident", "urgency"): IMPACTS,
    ("incident", "priority"): PRIORITIES, ("incident", "category"): CATEGORIES,
    ("incident", "channel"): CHANNELS,
    ("incident", "close_code"): [(c, c) for c in CLOSE_CODES],
    ("task_sla", "stage"): [("in_progress", "In progress"), ("paused", "Paused"),
                            ("completed", "Completed"), ("cancelled", "Cancelled")],
}
INACTIVE_CHOICES = {("incident", "state", "9")}
DISPLAY_FIELD = {"sys_user": "name", "sys_user_group": "name", "incident": "number",
                 "sla_definition": "name", "sys_attachment": "file_name"}

EPOCH = 1_700_000_000  # 2023-11-14 22:13:20 UTC, the seed clock


def stamp(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


def seeded_sys_id(table, index):
    return "%08x%024x" % (zlib.crc32(table.encode()), index)


SPOOL_THRESHOLD = 8 << 20
SPOOL_CHUNK = 1 << 20


class IncompleteBody(Exception):
    """The client closed the connection before the whole body had arrived."""


class SpooledBody:
    """A request body kept in a file: its path, size and SHA-256."""

    def __init__(self, path, size, sha256):
        self.path, self.size, self.sha256 = path, size, sha256

    def read_all(self):
        with open(self.path, "rb") as f:
            return f.read()

    def discard(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


def file_size(content):
    return content.size if isinstance(content, SpooledBody) else len(content)


def file_sha256(content):
    return content.sha256 if isinstance(content, SpooledBody) else hashlib.sha256(content).hexdigest()


LOGIN_PAGES = ("/nav_to.do", "/login.do")
LOGIN_FORM = ("<!DOCTYPE html><html><head><title>Log in | Korvane</title></head><body>"
              "<form action=\"/login.do\" method=\"post\"><input name=\"user_name\">"
              "<input name=\"user_password\" type=\"password\"><button>Log in</button>"
              "</form></body></html>")


def error_body(message, detail=None):
    return {"error": {"message": message, "detail": detail}, "status": "failure"}


class Data:
    """All tables, built from the seed; every access holds the server's lock."""

    def __init__(self, incidents):
        self.incident_count = incidents
        self.tables = {}
        self.files = {}  # attachment sys_id -> bytes or SpooledBody
        self.rebuild()

    def rebuild(self, counts=None):
        counts = counts or {}
        self.tables = {name: {} for name in
                       ["incident", "sys_user", "sys_user_group", "group_member",
                        "sys_journal_field", "sla_definition", "task_sla", "sys_dictionary",
                        "sys_choice", "sys_attachment"]}
        self.files = {}
        users = self._users(counts.get("sys_user", 40))
        groups = self._groups(users, counts.get("sys_user_group", len(GROUPS)))
        self._members(users, groups)
        slas = self._slas()
        self._incidents(users, groups, slas, counts.get("incident", self.incident_count))
        self._dictionary()
        self._choices()

    def put(self, table, row):
        self.tables[table][row["sys_id"]] = row

    def _users(self, count):
        users = []
        for i in range(count):
            if i == 0:
                first, last, user_name = "System", "Administrator", "admin"
            else:
                first = FIRST_NAMES[i % len(FIRST_NAMES)]
                last = LAST_NAMES[((i - 1) * 7 + 1) % len(LAST_NAMES)]
                user_name = "%s.%s" % (first.lower(), last.lower())
                if i >= len(FIRST_NAMES):
                    user_name += str(i)
            row = {"sys_id": seeded_sys_id("sys_user", i), "user_name": user_name,
                   "name": "%s %s" % (first, last), "first_name": first, "last_name": last,
                   "email": "%s@example.com" % user_name, "title": "Analyst" if i else "Administrator",
                   "active": "true" if i % 13 != 12 else "false",
                   "sys_created_on": stamp(EPOCH - 86400 * 400 + i * 3600),
                   "sys_updated_on": stamp(EPOCH - 86400 * 30 + i * 60), "sys_created_by": "admin"}
            self.put("sys_user", row)
            users.append(row)
        return users

    def _groups(self, users, count):
        groups = []
        for i in range(count):
            name, description = GROUPS[i % len(GROUPS)]
            if i >= len(GROUPS):
                name += " %d" % i
            row = {"sys_id": seeded_sys_id("sys_user_group", i), "name": name,
                   "description": description, "manager": users[(i * 3 + 1) % len(users)]["sys_id"],
                   "email": "%s@example.com" % name.lower().replace(" ", "-"), "active": "true",
                   "sys_created_on": stamp(EPOCH - 86400 * 300), "sys_updated_on": stamp(EPOCH - 86400)}
            self.put("sys_user_group", row)
            groups.append(row)
        return groups

    def _members(self, users, groups):
        index = 0
        for u, user in enumerate(users):
            # admin is in the first two groups, everyone else in one or two.
            picks = [0, 1] if u == 0 else sorted({u % len(groups), (u * 5) % len(groups)})
            for g in picks:
                self.put("group_member", {
                    "sys_id": seeded_sys_id("group_member", index), "user": user["sys_id"],
                    "group": groups[g]["sys_id"], "sys_created_on": stamp(EPOCH - 86400 * 200)})
                index += 1

    def _slas(self):
        slas = []
        for i, name in enumerate(SLAS):
            row = {"sys_id": seeded_sys_id("sla_definition", i), "name": name,
                   "sys_created_on": stamp(EPOCH - 86400 * 500)}
            self.put("sla_definition", row)
            slas.append(row)
        return slas

    def _incidents(self, users, groups, slas, count):
        journal = 0
        task_sla = 0
        attachment = 0
        template = {"description": "", "close_code": "", "close_notes": "", "resolved_by": "",
                    "resolved_at": "", "work_notes": "", "comments": ""}
        table = self.tables["incident"]
        for i in range(count):
            state, _ = STATES[(i * 7) % len(STATES)]
            impact = IMPACTS[i % 3][0]
            urgency = IMPACTS[(i // 3) % 3][0]
            priority = str(min(5, int(impact) + int(urgency) - 1))
            created = EPOCH - (count - i) * 600
            updated = created + (i % 97) * 60
            caller = users[(i * 11 + 3) % len(users)]
            assignee = users[(i * 3 + 1) % len(users)] if i % 5 != 4 else None
            row = dict(template)
            row.update({
                "sys_id": seeded_sys_id("incident", i), "number": "INC%07d" % (10001 + i),
                "short_description": SHORT_DESCRIPTIONS[i % len(SHORT_DESCRIPTIONS)],
                "state": state, "impact": impact, "urgency": urgency, "priority": priority,
                "category": CATEGORIES[i % len(CATEGORIES)][0],
                "channel": CHANNELS[i % len(CHANNELS)][0],
                "assigned_to": assignee["sys_id"] if assignee else "",
                "assignment_group": groups[i % len(groups)]["sys_id"],
                "caller_id": caller["sys_id"], "opened_by": caller["sys_id"],
                "opened_at": stamp(created), "active": "false" if state in ("7", "8") else "true",
                "sys_created_on": stamp(created), "sys_created_by": caller["user_name"],
                "sys_updated_on": stamp(updated), "sys_updated_by": "admin",
            })
            if i % 4 == 0:
                row["description"] = "Reported by %s.\nSteps tried: restart, re-login." % caller["name"]
            if state in ("6", "7"):
                row["close_code"] = CLOSE_CODES[i % len(CLOSE_CODES)]
                row["close_notes"] = "Fixed after investigation."
                row["resolved_by"] = assignee["sys_id"] if assignee else users[0]["sys_id"]
                row["resolved_at"] = stamp(updated)
            table[row["sys_id"]] = row
            # Activity, SLAs and files only for the first few hundred incidents: a benchmark
            # with 100,000 incidents should start quickly.
            if i < 300:
                for k in range(i % 4):
                    element = "work_notes" if k % 2 else "comments"
                    self.put("sys_journal_field", {
                        "sys_id": seeded_sys_id("sys_journal_field", journal), "name": "incident",
                        "element_id": row["sys_id"], "element": element,
                        "value": "%s %d on %s" % ("Work note" if k % 2 else "Comment", k + 1,
                                                   row["number"]),
                        "sys_created_on": stamp(created + 300 * (k + 1)),
                        "sys_created_by": users[(i + k) % len(users)]["user_name"]})
                    journal += 1
                if i % 2 == 0:
                    sla = slas[int(priority) % len(slas)]
                    done = state in ("6", "7", "8")
                    self.put("task_sla", {
                        "sys_id": seeded_sys_id("task_sla", task_sla), "task": row["sys_id"],
                        "sla": sla["sys_id"], "stage": "completed" if done else "in_progress",
                        "has_breached": "true" if i % 6 == 0 else "false",
                        "percentage": "%.2f" % ((i * 17) % 150), "business_percentage": "%.2f" % ((i * 13) % 150),
                        "start_time": stamp(created), "planned_end_time": stamp(created + 4 * 3600),
                        "end_time": stamp(updated) if done else "", "duration": "",
                        "pause_duration": "", "active": "false" if done else "true",
                        "sys_created_on": stamp(created)})
                    task_sla += 1
                if i % 3 == 0:
                    for k in range(1 + (i % 2)):
                        content = ("Log file %d of %s\n" % (k + 1, row["number"])).encode() * (k + 1)
                        self._attach(seeded_sys_id("sys_attachment", attachment), "incident",
                                     row["sys_id"], "log-%d.txt" % (k + 1), "text/plain", content,
                                     caller["user_name"], stamp(created + 60 * (k + 1)))
                        attachment += 1

    def _attach(self, sys_id, table, table_sys_id, file_name, content_type, content, by, on):
        self.files[sys_id] = content
        self.put("sys_attachment", {
            "sys_id": sys_id, "file_name": file_name, "content_type": content_type,
            "size_bytes": str(file_size(content)), "table_name": table, "table_sys_id": table_sys_id,
            "download_link": "", "hash": file_sha256(content),
            "sys_created_by": by, "sys_created_on": on, "sys_updated_by": by, "sys_updated_on": on})

    def _dictionary(self):
        index = 0
        for table, fields in FIELD_TYPES.items():
            rows = [("", "", "collection", "")] + [(f, label, t, ref) for f, (label, t, ref) in fields.items()]
            for element, label, internal_type, reference in rows:
                self.put("sys_dictionary", {
                    "sys_id": seeded_sys_id("sys_dictionary", index), "name": table,
                    "element": element, "column_label": label, "internal_type": internal_type,
                    "reference": reference,
                    "mandatory": "true" if (table, element) in MANDATORY else "false",
                    "read_only": "true" if (table, element) in READ_ONLY else "false",
                    "active": "true", "max_length": "40" if internal_type != "string" else "160"})
                index += 1

    def _choices(self):
        index = 0
        for (table, element), choices in CHOICES.items():
            for sequence, (value, label) in enumerate(choices):
                self.put("sys_choice", {
                    "sys_id": seeded_sys_id("sys_choice", index), "name": table,
                    "element": element, "value": value, "label": label,
                    "sequence": str(sequence * 10 if element != "close_code" else 0),
                    "language": "en",
                    "inactive": "true" if (table, element, value) in INACTIVE_CHOICES else "false"})
                index += 1

    def reference_table(self, table, field):
        return FIELD_TYPES.get(table, {}).get(field, ("", "", ""))[2]

    def display_of(self, table, field, value):
        if value == "" or value is None:
            return ""
        ref = self.reference_table(table, field)
        if ref:
            target = self.tables.get(ref, {}).get(value)
            if target is None:
                return value
            return target.get(DISPLAY_FIELD.get(ref, "name"), value)
        for row in self.tables["sys_choice"].values():
            if row["name"] == table and row["element"] == field and row["value"] == value:
                return row["label"]
        return value

    def next_number(self):
        highest = 10000
        for row in self.tables["incident"].values():
            number = row.get("number", "")
            if number.startswith("INC") and number[3:].isdigit():
                highest = max(highest, int(number[3:]))
        return "INC%07d" % (highest + 1)


# --- encoded queries ---------------------------------------------------------------------------

OPERATORS = ["ISNOTEMPTY", "ISEMPTY", "ANYTHING", "NOT LIKE", "NOTLIKE", "NOT IN", "NOTIN",
             "STARTSWITH", "ENDSWITH", "LIKE", "IN", "!=", ">=", "<=", "=", ">", "<"]


def field_value(data, table, row, path):
    """The stored text of a field, walking references for "a.b"."""
    parts = path.split(".")
    current_table, current = table, row
    for k, part in enumerate(parts):
        value = current.get(part, "")
        if k == len(parts) - 1:
            return "" if value is None else str(value)
        ref = data.reference_table(current_table, part)
        current = data.tables.get(ref, {}).get(value) if ref else None
        if current is None:
            return ""
        current_table = ref
    return ""


def parse_condition(term):
    i = 0
    while i < len(term) and (term[i].islower() or term[i].isdigit() or term[i] in "_."):
        i += 1
    field, rest = term[:i], term[i:]
    for op in OPERATORS:
        if rest.startswith(op):
            return field, op, rest[len(op):]
    return field, "=", rest  # not understood: compares with the whole rest


def parse_query(text):
    """[[condition groups ORed inside, ANDed together], ...] per ^NQ part, and the ordering."""
    queries, order = [], []
    for part in text.split("^NQ") if text else []:
        groups = []
        for term in part.split("^"):
            if not term or term == "EQ":
                continue
            if term.startswith("ORDERBYDESC"):
                order.append((term[len("ORDERBYDESC"):], True))
            elif term.startswith("ORDERBY"):
                order.append((term[len("ORDERBY"):], False))
            elif term.startswith("OR") and groups:
                groups[-1].append(parse_condition(term[2:]))
            else:
                groups.append([parse_condition(term)])
        queries.append(groups)
    return queries, order


def as_number(text):
    try:
        return int(text)
    except ValueError:
        return None


def condition_holds(data, table, row, condition, context):
    field, op, value = condition
    actual = field_value(data, table, row, field)
    if value == "javascript:gs.getUserID()":
        value = context["user_id"]
    if value == "javascript:getMyGroups()":
        value = ",".join(context["group_ids"])
        if op == "=":
            op = "IN"
    if op == "ISNOTEMPTY":
        return actual != ""
    if op == "ISEMPTY":
        return actual == ""
    if op == "ANYTHING":
        return True
    if op in ("IN", "NOTIN", "NOT IN"):
        found = actual in value.split(",")
        return found if op == "IN" else not found
    if op in ("LIKE", "NOTLIKE", "NOT LIKE"):
        found = value.lower() in actual.lower()
        return found if op == "LIKE" else not found
    if op == "STARTSWITH":
        return actual.lower().startswith(value.lower())
    if op == "ENDSWITH":
        return actual.lower().endswith(value.lower())
    if op == "=":
        return actual == value
    if op == "!=":
        return actual != value
    a, b = as_number(actual), as_number(value)
    left, right = (a, b) if a is not None and b is not None else (actual, value)
    return {">": left > right, ">=": left >= right, "<": left < right, "<=": left <= right}[op]


def select_rows(data, table, query, context):
    rows = list(data.tables[table].values())
    queries, order = parse_query(query or "")
    if queries:
        def matches(row):
            return any(all(any(condition_holds(data, table, row, c, context) for c in group)
                           for group in groups) for groups in queries)
        rows = [row for row in rows if matches(row)]
    for field, descending in reversed(order):
        def key(row, field=field):
            text = field_value(data, table, row, field)
            number = as_number(text)
            return (0, number, "") if number is not None else (1, 0, text)
        rows.sort(key=key, reverse=descending)
    return rows


# --- browser sign-in ---------------------------------------------------------------------------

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


# --- OAuth endpoints ---------------------------------------------------------------------------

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


# --- the server --------------------------------------------------------------------------------

class State:
    def __init__(self, args):
        self.lock = threading.RLock()
        self.args = args
        self.data = Data(args.incidents)
        self.rules = []
        self.auth = {"mode": "credentials"}
        self.seq = 0
        self.log_lock = threading.Lock()
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.port = 0
        self.control_port = 0
        self.tls = bool(args.tls_dir)
        self.counts = {}
        self.browser_login = None
        self.spool_dir = tempfile.mkdtemp(prefix="spool-",
                                          dir=os.path.dirname(os.path.abspath(args.log)) if args.log else None)
        if args.rules:
            with open(args.rules, encoding="utf-8") as f:
                self.add_rules(json.load(f))

    def add_rules(self, rules):
        if isinstance(rules, dict):
            rules = [rules]
        for rule in rules:
            rule = dict(rule)
            rule["hits"] = 0
            rule["matches"] = 0
            self.rules.append(rule)

    def log(self, entry):
        if self.log_file is None:
            return
        with self.log_lock:
            if entry.get("event") == "request":
                self.seq += 1
                entry["seq"] = self.seq
            entry.setdefault("time", time.time())
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def clear_log(self):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.truncate(0)
            self.log_file.seek(0)


STATE = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvaneFake/1.0"
    sys_version = ""
    control_only = False

    def version_string(self):
        return self.server_version

    def log_message(self, *args):  # quiet: the JSON log is the record
        pass

    def setup(self):
        super().setup()
        self.client_port = self.client_address[1]
        if not self.control_only:
            STATE.log({"event": "connect", "client_port": self.client_port})

    def finish(self):
        try:
            super().finish()
        finally:
            if not self.control_only:
                STATE.log({"event": "disconnect", "client_port": self.client_port})

    def handle(self):
        try:
            super().handle()
        except ssl.SSLError as e:
            STATE.log({"event": "tls_error", "client_port": self.client_port, "error": str(e)})
        except (ConnectionError, TimeoutError):
            pass

    # Every method goes through one dispatcher.
    def do_GET(self): self.dispatch()
    def do_POST(self): self.dispatch()
    def do_PUT(self): self.dispatch()
    def do_PATCH(self): self.dispatch()
    def do_DELETE(self): self.dispatch()
    def do_HEAD(self): self.dispatch()

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline().strip()
                size = int(line.split(b";")[0], 16) if line else 0
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        if length > SPOOL_THRESHOLD:
            return self.spool_body(length)
        body = self.rfile.read(length) if length else b""
        if len(body) < length:
            raise IncompleteBody()
        return body

    def spool_body(self, length):
        digest = hashlib.sha256()
        fd, path = tempfile.mkstemp(prefix="body-", dir=STATE.spool_dir)
        left = length
        with os.fdopen(fd, "wb") as f:
            while left:
                chunk = self.rfile.read1(min(left, SPOOL_CHUNK))
                if not chunk:
                    f.close()
                    os.unlink(path)
                    raise IncompleteBody()
                digest.update(chunk)
                f.write(chunk)
                left -= len(chunk)
        return SpooledBody(path, length, digest.hexdigest())

    def hold_body(self, path):
        with STATE.lock:
            for rule in STATE.rules:
                if "hold_body_ms" not in rule:
                    continue
                if "method" in rule and rule["method"] != self.command:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                seconds = rule["hold_body_ms"] / 1000.0
                break
            else:
                return
        STATE.log({"event": "hold_body", "client_port": self.client_port, "method": self.command,
                   "path": path})
        time.sleep(seconds)

    def dispatch(self):
        split = urllib.parse.urlsplit(self.path)
        path, raw_query = split.path, split.query
        if not (path.startswith("/__control/") or self.control_only):
            self.hold_body(path)
        try:
            body = self.read_body()
        except IncompleteBody:
            STATE.log({"event": "incomplete_body", "client_port": self.client_port,
                       "method": self.command, "path": path})
            self.close_connection = True
            return
        query = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
        if path.startswith("/__control/") or self.control_only:
            return self.control(path, body)
        spooled = isinstance(body, SpooledBody)
        entry = {
            "event": "request", "method": self.command, "path": path, "raw_query": raw_query,
            "query": [[k, v] for k, v in query], "headers": [[k, v] for k, v in self.headers.items()],
            "body": "" if spooled else body.decode("utf-8", "replace"),
            "body_size": file_size(body), "body_sha256": file_sha256(body),
            "client_port": self.client_port, "tls": STATE.tls}
        if spooled:
            entry["body_spooled"] = True
            # Only an upload keeps its spool file; anything else reads its body as usual.
            if not (self.command == "POST" and path == "/api/now/attachment/file"):
                content = body.read_all()
                body.discard()
                body = content
        STATE.log(entry)
        request = {"method": self.command, "path": path, "query": query, "raw_query": raw_query,
                   "body": body, "headers": self.headers}
        rule = self.match_rule(request)
        extra_headers = []
        if rule is not None:
            outcome = self.apply_rule(rule, request, extra_headers)
            if outcome != "pass":
                if isinstance(body, SpooledBody):
                    body.discard()
                return
        status, headers, payload = self.answer(request)
        self.respond(status, headers + extra_headers, payload)

    # --- rules ---------------------------------------------------------------------------------

    def match_rule(self, request):
        with STATE.lock:
            for rule in STATE.rules:
                if "method" in rule and rule["method"] != request["method"]:
                    continue
                if "path" in rule and rule["path"] != request["path"]:
                    continue
                if "path_prefix" in rule and not request["path"].startswith(rule["path_prefix"]):
                    continue
                if "query" in rule:
                    present = dict(request["query"])
                    if any(present.get(k) != v for k, v in rule["query"].items()):
                        continue
                if "times" in rule and rule["hits"] >= rule["times"]:
                    continue
                rule["matches"] += 1
                if rule["matches"] <= rule.get("after", 0):
                    continue
                rule["hits"] += 1
                return dict(rule)
        return None

    def fill(self, template, rule, request):
        return (template.replace("{port}", str(STATE.port))
                .replace("{control_port}", str(STATE.control_port))
                .replace("{host}", "127.0.0.1")
                .replace("{scheme}", "https" if STATE.tls else "http")
                .replace("{hit}", str(rule["hits"]))
                .replace("{path}", request["path"])
                .replace("{query}", request["raw_query"]))

    def apply_rule(self, rule, request, extra_headers):
        for name, value in rule.get("headers", []):
            extra_headers.append((name, self.fill(value, rule, request)))
        for cookie in rule.get("set_cookie", []):
            extra_headers.append(("Set-Cookie", cookie))
        if "rotate_cookie" in rule:
            value = uuid.uuid4().hex
            name = rule["rotate_cookie"]
            extra_headers.append(("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (name, value)))
            with STATE.lock:
                cookies = STATE.auth.setdefault("cookies", {})
                cookies["%s=%s" % (name, value)] = self.current_user()["user_name"]
        if "delay_ms" in rule and not self.wait(rule["delay_ms"] / 1000.0, request):
            return "done"
        if rule.get("drop") == "before":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return "done"
        if rule.get("pass"):
            return "pass"

        status = rule.get("status", 302 if "redirect" in rule else 200)
        headers = list(extra_headers)
        if "redirect" in rule:
            headers.append(("Location", self.fill(rule["redirect"], rule, request)))
        if "error" in rule:
            payload = json.dumps(error_body(rule["error"].get("message"), rule["error"].get("detail")))
            headers.append(("Content-Type", "application/json;charset=UTF-8"))
        elif "json" in rule:
            payload = json.dumps(rule["json"])
            headers.append(("Content-Type", "application/json;charset=UTF-8"))
        elif "body" in rule:
            payload = self.fill(rule["body"], rule, request) * int(rule.get("repeat", 1))
            headers.append(("Content-Type", rule.get("content_type", "text/html; charset=utf-8")))
        else:
            payload = ""
        payload = payload.encode("utf-8") if isinstance(payload, str) else payload
        if rule.get("drop") == "midbody":
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(max(len(payload), 2)))
            self.end_headers()
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return "done"
        self.respond(status, headers, payload)
        return "done"

    def wait(self, seconds, request):
        """Sleeps, but notices a client that goes away; False when it did."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([sock], [], [], min(left, 0.01))
            if readable:
                try:
                    peek = sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                except (BlockingIOError, ssl.SSLWantReadError):
                    peek = b"x"
                except (ConnectionError, OSError):
                    peek = b""
                if peek == b"":
                    STATE.log({"event": "abandoned", "client_port": self.client_port,
                               "path": request["path"], "method": request["method"]})
                    self.close_connection = True
                    return False
                time.sleep(min(left, 0.01))

    def respond(self, status, headers, payload):
        if isinstance(payload, SpooledBody):
            return self.respond_file(status, headers, payload)
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload).encode("utf-8")
        elif isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.send_response(status)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if payload and "content-type" not in names:
            self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def respond_file(self, status, headers, spooled):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(spooled.size))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.flush()
        with open(spooled.path, "rb") as f:
            if STATE.tls:
                while True:
                    chunk = f.read(SPOOL_CHUNK)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
            else:
                self.connection.sendfile(f)

    # --- authentication ------------------------------------------------------------------------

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

    # --- the APIs ------------------------------------------------------------------------------

    def answer(self, request):
        with STATE.lock:
            if STATE.browser_login is not None and request["path"] in BROWSER_LOGIN_PATHS:
                return browser_login_page(self, request)
            if browser_token_refused(self):
                return 401, [], error_body("User Not Authenticated", "Required to provide Auth information")
            oauth = oauth_answer(request)
            if oauth is not None:
                return oauth
            user = self.authenticate()
            if request["path"] in LOGIN_PAGES:
                return self.login_page(request, user)
            if user is None:
                return 401, [], error_body("Authentication required", "Sign in to use this interface")
            self.user_name = user
            path = request["path"]
            headers = [("X-Is-Logged-In", "true")]
            if path.startswith("/api/now/table/"):
                status, extra, payload = self.table_api(request, path[len("/api/now/table/"):])
            elif path == "/api/now/attachment" or path.startswith("/api/now/attachment/"):
                status, extra, payload = self.attachment_api(request, path[len("/api/now/attachment"):])
            else:
                status, extra, payload = 404, [], error_body("No such resource")
            return status, headers + extra, payload

    # --- login pages ---------------------------------------------------------------------------

    def login_page(self, request, user):
        """The instance's own sign-in, as an unauthenticated browser sees it."""
        if request["path"] == "/nav_to.do" and user is None:
            target = "/login.do?" + urllib.parse.urlencode({"uri": dict(request["query"]).get("uri", "")})
            return 302, [("Location", target), ("Content-Type", "text/html; charset=utf-8")], ""
        return 200, [("Content-Type", "text/html; charset=utf-8")], LOGIN_FORM

    def context(self):
        user = self.current_user()
        groups = [m["group"] for m in STATE.data.tables["group_member"].values()
                  if m["user"] == user["sys_id"]]
        return {"user_id": user["sys_id"], "group_ids": groups}

    def render(self, table, row, query):
        q = dict(query)
        display = q.get("sysparm_display_value", "false").lower()
        exclude_links = q.get("sysparm_exclude_reference_link", "false").lower() == "true"
        fields = [f for f in q.get("sysparm_fields", "").split(",") if f] or list(row.keys())
        data = STATE.data
        base = "%s://127.0.0.1:%d" % ("https" if STATE.tls else "http", STATE.port)
        out = {}
        for field in fields:
            if "." not in field and field not in row:
                continue
            value = field_value(data, table, row, field)
            owner_table, leaf = table, field
            if "." in field:
                # The display value of a dot-walked field belongs to the last table on the way.
                parts = field.split(".")
                for part in parts[:-1]:
                    owner_table = data.reference_table(owner_table, part) or owner_table
                leaf = parts[-1]
            ref = data.reference_table(owner_table, leaf)
            shown = data.display_of(owner_table, leaf, value)
            link = "%s/api/now/table/%s/%s" % (base, ref, value) if ref and value else None
            if display == "true":
                out[field] = shown
            elif display == "all":
                cell = {"display_value": shown, "value": value}
                if link and not exclude_links:
                    cell["link"] = link
                out[field] = cell
            else:
                out[field] = {"link": link, "value": value} if link and not exclude_links else value
        return out

    def table_api(self, request, rest):
        data = STATE.data
        parts = rest.split("/")
        table = parts[0]
        if table not in data.tables:
            return 400, [], error_body("Unknown table %s" % table)
        rows = data.tables[table]
        method = request["method"]
        query = request["query"]
        if len(parts) == 1:
            if method == "GET":
                q = dict(query)
                selected = select_rows(data, table, q.get("sysparm_query"), self.context())
                offset = int(q.get("sysparm_offset") or 0)
                limit = int(q.get("sysparm_limit") or 10000)
                page = selected[offset: offset + limit]
                headers = []
                if q.get("sysparm_no_count", "false").lower() != "true":
                    headers.append(("X-Total-Count", str(len(selected))))
                return 200, headers, {"result": [self.render(table, row, query) for row in page]}
            if method == "POST":
                fields = self.json_object(request["body"])
                if fields is None:
                    return 400, [], error_body("Unreadable request", "The body is not a JSON object")
                row = self.new_row(table, fields)
                return 201, [("Location", "/api/now/table/%s/%s" % (table, row["sys_id"]))], \
                    {"result": self.render(table, row, query)}
            return 405, [], error_body("Method not allowed")
        sys_id = parts[1]
        row = rows.get(sys_id)
        if row is None:
            return 404, [], error_body("Record not found",
                                       "The record does not exist or is not visible to you")
        if method == "GET":
            return 200, [], {"result": self.render(table, row, query)}
        if method in ("PATCH", "PUT"):
            fields = self.json_object(request["body"])
            if fields is None:
                return 400, [], error_body("Unreadable request", "The body is not a JSON object")
            self.update_row(table, row, fields)
            return 200, [], {"result": self.render(table, row, query)}
        if method == "DELETE":
            del rows[sys_id]
            if table == "sys_attachment":
                gone = data.files.pop(sys_id, None)
                if isinstance(gone, SpooledBody):
                    gone.discard()
            return 204, [], b""
        return 405, [], error_body("Method not allowed")

    @staticmethod
    def json_object(body):
        try:
            value = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None
        return value if isinstance(value, dict) else None

    @staticmethod
    def text(value):
        if value is None:
            return ""
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, (dict, list)):
            return json.dumps(value)
        return str(value)

    def new_row(self, table, fields):
        now = stamp(time.time())
        user = self.current_user()
        row = {"sys_id": uuid.uuid4().hex, "sys_created_on": now, "sys_created_by": user["user_name"],
               "sys_updated_on": now, "sys_updated_by": user["user_name"]}
        if table == "incident":
            row.update({"number": STATE.data.next_number(), "state": "1", "impact": "3",
                        "urgency": "3", "priority": "5", "active": "true", "category": "inquiry",
                        "opened_at": now, "opened_by": user["sys_id"], "caller_id": user["sys_id"],
                        "assigned_to": "", "assignment_group": "", "short_description": "",
                        "description": "", "close_code": "", "close_notes": "", "work_notes": "",
                        "comments": ""})
        self.update_row(table, row, fields, created=True)
        STATE.data.tables[table][row["sys_id"]] = row
        return row

    def update_row(self, table, row, fields, created=False):
        user = self.current_user()
        now = stamp(time.time())
        for name, value in fields.items():
            if name in ("work_notes", "comments") and table == "incident":
                if self.text(value):
                    STATE.data.put("sys_journal_field", {
                        "sys_id": uuid.uuid4().hex, "name": "incident", "element_id": row["sys_id"],
                        "element": name, "value": self.text(value), "sys_created_on": now,
                        "sys_created_by": user["user_name"]})
                continue
            if name == "sys_id":
                continue
            row[name] = self.text(value)
        if table == "incident":
            if row.get("state") in ("7", "8"):
                row["active"] = "false"
            if row.get("state") == "6" and not row.get("resolved_at"):
                row["resolved_at"] = now
                row["resolved_by"] = user["sys_id"]
            impact, urgency = as_number(row.get("impact", "3")), as_number(row.get("urgency", "3"))
            if impact and urgency:
                row["priority"] = str(min(5, impact + urgency - 1))
        if not created:
            row["sys_updated_on"] = now
            row["sys_updated_by"] = user["user_name"]

    def metadata(self, row):
        base = "%s://127.0.0.1:%d" % ("https" if STATE.tls else "http", STATE.port)
        out = dict(row)
        out["download_link"] = "%s/api/now/attachment/%s/file" % (base, row["sys_id"])
        return out

    def attachment_api(self, request, rest):
        data = STATE.data
        rows = data.tables["sys_attachment"]
        method = request["method"]
        q = dict(request["query"])
        parts = [p for p in rest.split("/") if p]
        if not parts and method == "GET":
            selected = select_rows(data, "sys_attachment", q.get("sysparm_query"), self.context())
            offset = int(q.get("sysparm_offset") or 0)
            limit = int(q.get("sysparm_limit") or 10000)
            return 200, [], {"result": [self.metadata(r) for r in selected[offset: offset + limit]]}
        if parts == ["file"] and method == "POST":
            table, record = q.get("table_name", ""), q.get("table_sys_id", "")
            name = q.get("file_name", "")
            if table not in data.tables or record not in data.tables[table] or not name:
                return 400, [], error_body("Unknown table or record", "The attachment was not stored")
            sys_id = uuid.uuid4().hex
            content_type = self.headers.get("Content-Type", "application/octet-stream")
            user = self.current_user()["user_name"]
            data._attach(sys_id, table, record, name, content_type, request["body"], user,
                         stamp(time.time()))
            return 201, [("Location", "/api/now/attachment/%s" % sys_id)], \
                {"result": self.metadata(rows[sys_id])}
        if not parts:
            return 405, [], error_body("Method not allowed")
        row = rows.get(parts[0])
        if row is None:
            return 404, [], error_body("Attachment not found")
        if len(parts) == 1 and method == "GET":
            return 200, [], {"result": self.metadata(row)}
        if len(parts) == 1 and method == "DELETE":
            del rows[parts[0]]
            gone = data.files.pop(parts[0], None)
            if isinstance(gone, SpooledBody):
                gone.discard()
            return 204, [], b""
        if parts[1:] == ["file"] and method == "GET":
            return 200, [("Content-Type", row["content_type"])], data.files.get(parts[0], b"")
        return 405, [], error_body("Method not allowed")

    # --- control -------------------------------------------------------------------------------

    def control(self, path, body):
        try:
            payload = json.loads(body.decode("utf-8")) if body.strip() else None
        except ValueError:
            return self.respond(400, [], {"error": "body is not JSON"})
        with STATE.lock:
            if path == "/__control/rules":
                STATE.add_rules(payload or [])
            elif path == "/__control/reset":
                OAUTH.__init__()
                STATE.rules = []
                STATE.auth = {"mode": "credentials"}
                STATE.counts = {}
                STATE.browser_login = None
                STATE.data.rebuild()
            elif path == "/__control/clear-log":
                STATE.clear_log()
            elif path == "/__control/count":
                STATE.counts[payload["table"]] = int(payload["count"])
                STATE.data.rebuild(STATE.counts)
            elif path == "/__control/auth":
                STATE.auth = dict(payload)
            elif path == "/__control/records":
                for record in payload["records"]:
                    row = {k: Handler.text(v) for k, v in record.items()}
                    row.setdefault("sys_id", uuid.uuid4().hex)
                    STATE.data.put(payload["table"], row)
            elif path == "/__control/browser-login":
                STATE.browser_login = None if payload is None else BrowserLogin(payload)
                for pair, token in (payload or {}).get("sessions", {}).items():
                    STATE.browser_login.tokens[pair] = token
                    STATE.auth.setdefault("cookies", {})[pair] = STATE.browser_login.get(
                        "user", "bruno.castro")
            elif path == "/__control/oauth":
                OAUTH.configure(payload)
            elif path == "/__control/state":
                pass
            elif path == "/__control/shutdown":
                self.respond(200, [], {"ok": True})
                threading.Thread(target=lambda: os._exit(0), daemon=True).start()
                return None
            else:
                return self.respond(404, [], {"error": "unknown control path"})
            state = {"port": STATE.port, "control_port": STATE.control_port, "tls": STATE.tls,
                     "rules": [{k: v for k, v in r.items()} for r in STATE.rules]}
        return self.respond(200, [], state)


class ControlHandler(Handler):
    control_only = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-answer is part of the tests


def make_certificates(directory):
    os.makedirs(directory, exist_ok=True)
    ca, key, cert = (os.path.join(directory, n) for n in ("ca.pem", "server.key", "server.pem"))
    if all(os.path.exists(p) for p in (ca, key, cert)):
        return cert, key
    ca_key = os.path.join(directory, "ca.key")
    csr = os.path.join(directory, "server.csr")
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    subprocess.run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Korvane Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-new", *curve, "-keyout", key, "-out", csr,
                    "-subj", "/CN=localhost"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return cert, key


def watch_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    global STATE
    parser = argparse.ArgumentParser(description="Fake Korvane platform instance")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--incidents", type=int, default=300)
    parser.add_argument("--tls-dir")
    parser.add_argument("--rules")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    random.seed(args.seed)
    STATE = State(args)

    api = Server(("127.0.0.1", 0), Handler)
    if args.tls_dir:
        cert, key = make_certificates(args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the connection's own thread, so a refused handshake cannot
        # block the accept loop.
        api.socket = context.wrap_socket(api.socket, server_side=True, do_handshake_on_connect=False)
    control = Server(("127.0.0.1", 0), ControlHandler)
    STATE.port = api.server_address[1]
    STATE.control_port = control.server_address[1]

    threading.Thread(target=control.serve_forever, daemon=True).start()
    threading.Thread(target=watch_parent, daemon=True).start()
    text = "%d\n%d\n" % (STATE.port, STATE.control_port)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, args.port_file)
    else:
        sys.stdout.write(text)
        sys.stdout.flush()
    try:
        api.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
