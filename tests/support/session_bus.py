"""A private D-Bus session bus for end-to-end tests, optionally with a real gnome-keyring on it.

    with SessionBus(keyring=True) as bus:
        run_korvane(..., env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        bus.lookup("korvane-cli", "profile:p")    # the stored secret, or None
        bus.count("korvane-cli", "profile:p")     # how many items have those attributes

    with SessionBus(keyring=True, login=False) as bus:   # no login, so no default, collection

Everything lives in a throwaway directory and is stopped on exit, so nothing touches the user's
own keyring. Without a keyring the bus has no service directories: no Secret Service provider
can be started on demand, which is what a desktop without one looks like.

Two buses that never answer, for the keychain's time limit:

    with SessionBus(keyring=True) as bus, bus.paused():   # the daemon stopped with SIGSTOP
    with SilentBus() as bus:                               # a socket that accepts, then nothing
"""

import contextlib
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# Run by the system's interpreter, the one with the GObject bindings of libsecret.
_FOREIGN_SECRET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "foreign_secret.py")


class SessionBus:
    def __init__(self, keyring=False, login=True):
        self.keyring = keyring
        self.login = login
        self.directory = None
        self.address = None
        self._bus = None
        self._daemon = None

    def __enter__(self):
        self.directory = tempfile.mkdtemp(prefix="korvane-bus-")
        config = os.path.join(self.directory, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(_BUS_CONFIG.format(path=os.path.join(self.directory, "bus")))
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self._bus.stdout.readline().decode().strip()
        if not self.address:
            self.__exit__()
            raise RuntimeError("dbus-daemon gave no address")
        if self.keyring:
            self._start_keyring()
        return self

    def __exit__(self, *exc):
        for process in (self._daemon, self._bus):
            if process is None:
                continue
            if process.stdout:
                process.stdout.close()
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self._daemon = self._bus = None
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    @contextlib.contextmanager
    def paused(self):
        """The bus daemon stopped (SIGSTOP) for the block: connections to it are still taken
        by the kernel, and nothing ever answers them."""
        self._bus.send_signal(signal.SIGSTOP)
        try:
            yield self
        finally:
            self._bus.send_signal(signal.SIGCONT)

    def _start_keyring(self):
        env = dict(os.environ)
        for sub in ("home", "run", "data", "config", "cache"):
            os.makedirs(os.path.join(self.directory, sub))
        os.chmod(os.path.join(self.directory, "run"), 0o700)
        env.update({
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "HOME": os.path.join(self.directory, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.directory, "run"),
            "XDG_DATA_HOME": os.path.join(self.directory, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.directory, "config"),
            "XDG_CACHE_HOME": os.path.join(self.directory, "cache"),
        })
        self._daemon = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        # The unlock password comes on stdin; an empty line makes an unlocked login collection
        # (no input at all leaves none).
        if self.login:
            self._daemon.stdin.write(b"\n")
        self._daemon.stdin.close()
        expected = b"/collection/" if self.login else b'object path "/"'
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            probe = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                 "string:default"], env=self.env_for_tools(), capture_output=True)
            if probe.returncode == 0 and expected in probe.stdout:
                return
            time.sleep(0.02)
        raise RuntimeError("gnome-keyring did not come up on the private bus")

    def env_for_tools(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    def lookup(self, service, account):
        """The secret stored for (service, account), or None when there is none."""
        found = subprocess.run(["secret-tool", "lookup", "service", service, "username", account],
                               env=self.env_for_tools(), capture_output=True)
        return found.stdout.decode("utf-8") if found.returncode == 0 else None

    def store(self, service, account, secret):
        subprocess.run(["secret-tool", "store", "--label=korvane test", "service", service,
                        "username", account], input=secret.encode("utf-8"),
                       env=self.env_for_tools(), check=True, capture_output=True)

    def store_foreign(self, service, account, secret, schema="org.example.OtherClient"):
        """An item with the same two attributes, stored by another client under a schema of its
        own: libsecret adds the schema's name as an attribute, so the keyring keeps the item
        beside any stored without it (and beside those of other schemas)."""
        subprocess.run(["/usr/bin/python3", _FOREIGN_SECRET, service, account, schema],
                       input=secret.encode("utf-8"), env=self.env_for_tools(), check=True,
                       capture_output=True)

    def count(self, service, account):
        """How many items have the two attributes, whatever else they have."""
        found = subprocess.run(["secret-tool", "search", "--all", "service", service, "username",
                                account], env=self.env_for_tools(), capture_output=True)
        return sum(1 for line in found.stdout.decode().splitlines() if line.startswith("["))


class SilentBus:
    """A Unix socket that takes every connection and never says a word, at a bus address."""

    def __init__(self):
        self.directory = None
        self.address = None
        self._listener = None
        self._connections = []
        self._thread = None

    def __enter__(self):
        self.directory = tempfile.mkdtemp(prefix="korvane-silent-bus-")
        path = os.path.join(self.directory, "bus")
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(16)
        self.address = "unix:path=" + path
        self._thread = threading.Thread(target=self._take, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        # Shutting the listener down wakes the accepting thread, which then ends.
        self._listener.shutdown(socket.SHUT_RDWR)
        self._thread.join(timeout=5)
        self._listener.close()
        for connection in self._connections:
            connection.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def callers(self):
        """How many connections the bus has taken so far."""
        return len(self._connections)

    def wait_for_caller(self, after=0, timeout=30):
        """Whether a client that connected after the first `after` connections began to talk
        (a D-Bus client opens with its authentication) within `timeout` seconds: it then waits
        for an answer that never comes. What it sent is left unread."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            connections = self._connections[after:]
            if connections and select.select(connections, [], [], 0.02)[0]:
                return True
            time.sleep(0.02)
        return False

    def _take(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            self._connections.append(connection)
