"""The server's shared state: the data, the rules, the authentication mode, the request log.

STATE is the one instance; main() opens it from the command line before the servers start, and
every piece of the fake reaches it as `from .state import STATE`. The lock guards everything but
the log, which has its own.
"""

import json
import os
import tempfile
import threading
import time

from .seed import Data


def error_body(message, detail=None):
    """The platform's JSON error body."""
    return {"error": {"message": message, "detail": detail}, "status": "failure"}


class State:
    """Made empty at import; open() fills it once the command line is read."""

    def open(self, args):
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
        self.gates = {}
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

    def gate(self, name):
        """The gate that answers held under `name` wait at (see "hold"), closed until it is
        released."""
        with self.lock:
            return self.gates.setdefault(name, threading.Event())

    def open_gates(self):
        """Lets every held answer go and forgets the gates, so that a hold after this waits
        again."""
        with self.lock:
            for gate in self.gates.values():
                gate.set()
            self.gates = {}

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


STATE = State()
