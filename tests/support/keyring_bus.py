"""A private D-Bus session bus with a real gnome-keyring on it, for end-to-end tests that store
credentials in the OS keychain. Everything lives in a throwaway directory; nothing reaches the
user's own keyring.

    with PrivateKeyring() as keyring:
        run_korvane(..., env=keyring.env)
        keyring.lookup("profile:work")        # the stored secret text, or None
"""

import os
import shutil
import subprocess
import tempfile
import time

SERVICE = "korvane-cli"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateKeyring:
    def __init__(self):
        self.directory = None
        self.bus = None
        self.keyring = None
        self.address = None

    def start(self, timeout=10.0):
        self.directory = tempfile.mkdtemp(prefix="korvane-keyring-")
        config = os.path.join(self.directory, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_CONFIG.format(socket=os.path.join(self.directory, "bus")))
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                     "--print-address=1"], stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = self.bus.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon gave no address")
        dirs = {name: os.path.join(self.directory, name)
                for name in ("home", "run", "data", "config", "cache")}
        for path in dirs.values():
            os.makedirs(path, mode=0o700)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=dirs["home"],
                   XDG_RUNTIME_DIR=dirs["run"], XDG_DATA_HOME=dirs["data"],
                   XDG_CONFIG_HOME=dirs["config"], XDG_CACHE_HOME=dirs["cache"])
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        # An empty unlock password gives an unlocked login collection; no input gives none.
        self.keyring.stdin.write(b"\n")
        self.keyring.stdin.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            probe = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                 "string:default"], env=self.env_for_tools(), capture_output=True)
            if probe.returncode == 0 and b"/collection/" in probe.stdout:
                return self
            time.sleep(0.02)
        self.stop()
        raise RuntimeError("gnome-keyring did not come up on the private bus")

    def stop(self):
        for process in (self.keyring, self.bus):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.bus is not None and self.bus.stdout:
            self.bus.stdout.close()
        self.keyring = self.bus = None
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def env(self):
        """The variables a program needs to reach this keyring."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def env_for_tools(self):
        return dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def store(self, account, secret):
        """Creates or replaces the item the program reads for `account` ("profile:NAME")."""
        subprocess.run(["secret-tool", "store", "--label=" + account, "service", SERVICE,
                        "username", account], input=secret.encode("utf-8"), check=True,
                       env=self.env_for_tools(), capture_output=True)

    def lookup(self, account):
        """The item's secret text, or None when there is none."""
        r = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "username", account],
                           env=self.env_for_tools(), capture_output=True)
        return r.stdout.decode("utf-8") if r.returncode == 0 else None
