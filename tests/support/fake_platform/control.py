"""The control interface (see "Control interface" in fake_instance.py): POST /__control/...
on the control port, and under /__control/ on the API port.
"""

import json
import os
import threading
import uuid

from .browser_login import BrowserLogin
from .oauth import OAUTH
from .state import STATE


class Control:
    """The handler's control part."""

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
                STATE.open_gates()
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
                    row = {k: self.text(v) for k, v in record.items()}
                    row.setdefault("sys_id", uuid.uuid4().hex)
                    STATE.data.put(payload["table"], row)
            elif path == "/__control/browser-login":
                STATE.browser_login = None if payload is None else BrowserLogin(payload)
                for pair, token in (payload or {}).get("sessions", {}).items():
                    STATE.browser_login.tokens[pair] = token
                    STATE.auth.setdefault("cookies", {})[pair] = STATE.browser_login.get(
                        "user", "bruno.castro")
            elif path == "/__control/release":
                STATE.gate(payload["name"]).set()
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
