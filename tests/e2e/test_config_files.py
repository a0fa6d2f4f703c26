"""config.toml as processes share it: changes made at the same time are all kept, a change waits
a bounded time for another one, and only a regular file of sensible size is ever read."""

import fcntl
import json
import os
import random
import stat
import subprocess
import threading
import time
import tomllib
import unittest

import harness
from sign_in_support import SECRET, SignInTest

LOCK_WAIT = 5  # seconds a change waits for the lock
AT_ONCE = 5  # seconds: a refused file fails well within this, whatever the machine's load


def lock_path(sandbox):
    return sandbox.config_path + ".lock"


def error_of(result):
    """The kind and message of the error report (stdout is piped, so it is the JSON object)."""
    error = json.loads(result.stderr)["error"]
    return error["kind"], error["message"]


class ConcurrentChanges(SignInTest):
    def test_every_profile_saved_at_the_same_time_is_kept(self):
        # Profiles whose credentials are in the file are signed out while others sign in: both
        # kinds of change rewrite the same file.
        seeded = ["q%d" % i for i in range(10)]
        self.sandbox.write_config("".join(
            '[profiles.%s]\ninstance = "%s"\ncredential_store = "file"\n\n'
            '[profiles.%s.credential]\nkind = "bearer"\naccess_token = "t-%s"\n\n'
            % (name, self.url, name, name) for name in seeded))
        secret_file = os.path.join(self.sandbox.tmp, "secret")
        with open(secret_file, "w", encoding="utf-8") as f:
            f.write(SECRET + "\n")
        commands = [["init", "--profile", "p%d" % i, "--instance", self.url, "--method",
                     "basic", "--username", "alice", "--secret-stdin", "--insecure-storage"]
                    for i in range(20)]
        commands += [["auth", "logout", "--profile", name] for name in seeded]
        processes = []
        for args in commands:
            with open(secret_file, "rb") as stdin:
                processes.append(subprocess.Popen(
                    [harness.KORVANE, *args], stdin=stdin, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=self.sandbox.env, cwd=self.sandbox.root))
        outcomes = []
        for process in processes:
            out, err = process.communicate(timeout=120)
            outcomes.append(harness.Result(process.returncode, out, err))
        for args, result in zip(commands, outcomes):
            self.assertEqual(result.code, 0, (args, result))

        profiles = self.config()["profiles"]
        signed_in = ["p%d" % i for i in range(20)]
        self.assertEqual(sorted(profiles), sorted(signed_in + seeded))
        for name in signed_in:
            self.assertEqual(profiles[name]["credential"], {"kind": "basic", "password": SECRET},
                             name)
        for name in seeded:
            self.assertEqual(profiles[name], {"instance": self.url}, name)
        self.assertIn(self.config()["active_profile"], signed_in)
        # The lock files stay (removing one would let two processes hold "the" lock at once; a
        # sign-in holds off the profile's refresh through the other); no temporary file is left.
        self.assertEqual(sorted(os.listdir(self.sandbox.config_dir)),
                         ["config.toml", "config.toml.lock", "config.toml.oauth-refresh.lock"])
        self.assertEqual(stat.S_IMODE(os.stat(lock_path(self.sandbox)).st_mode), 0o600)


class HeldLock(harness.SandboxTest):
    ORIGINAL = ('[default]\ninstance = "acme"\ncredential_store = "file"\n\n'
                '[default.credential]\nkind = "bearer"\naccess_token = "t"\n')

    def setUp(self):
        super().setUp()
        self.sandbox.write_config(self.ORIGINAL)

    def hold_lock(self):
        fd = os.open(lock_path(self.sandbox), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def config_bytes(self):
        with open(self.sandbox.config_path, "rb") as f:
            return f.read()

    def test_a_change_fails_once_the_lock_has_been_held_too_long(self):
        self.hold_lock()
        # A profile change, and a change of the credential stored in the file.
        cases = [["profile", "use", "default"], ["auth", "logout", "--profile", "default"]]
        for args in cases:
            with self.subTest(args=args):
                started = time.monotonic()
                r = self.run_korvane(*args)
                waited = time.monotonic() - started
                self.assertEqual(r.code, 1, r)
                self.assertEqual(error_of(r), (
                    "unexpected_error", "failed to lock %s: another process has held it for "
                    "over 5 seconds" % lock_path(self.sandbox)))
                self.assertGreaterEqual(waited, LOCK_WAIT)
                self.assertEqual(self.config_bytes(), self.ORIGINAL.encode())
        # Reading needs no lock.
        r = self.run_korvane("profile", "list")
        self.assertEqual(r.code, 0, r)

    def test_a_change_waits_for_a_lock_released_in_time(self):
        fd = self.hold_lock()
        timer = threading.Timer(1.0, fcntl.flock, (fd, fcntl.LOCK_UN))
        timer.start()
        self.addCleanup(timer.cancel)
        started = time.monotonic()
        r = self.run_korvane("profile", "use", "default")
        self.assertEqual((r.code, json.loads(r.stdout)), (0, {"activeProfile": "default"}), r)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertEqual(tomllib.loads(self.config_bytes().decode())["active_profile"],
                         "default")


class KilledSaves(harness.SandboxTest):
    """A save killed between its write and its rename must leave no copy of config.toml (every
    secret in it) beside the file: the file being written has no name, and what older versions
    left is removed by the next save."""

    PASSWORD = "hunter2-left-behind"

    def setUp(self):
        super().setUp()
        # Large enough that a save's write and sync take a while.
        self.sandbox.write_config("".join(
            '[profiles.p%03d]\ninstance = "https://acme-%03d.example"\nusername = "u"\n'
            'credential_store = "file"\n\n[profiles.p%03d.credential]\nkind = "basic"\n'
            'password = "%s"\n\n' % (i, i, i, self.PASSWORD) for i in range(300)))

    def leftovers(self):
        return sorted(n for n in os.listdir(self.sandbox.config_dir) if n.startswith(".tmp"))

    def files_holding_the_password(self):
        found = []
        for name in os.listdir(self.sandbox.config_dir):
            with open(os.path.join(self.sandbox.config_dir, name), "rb") as f:
                if self.PASSWORD.encode() in f.read():
                    found.append(name)
        return sorted(found)

    def test_saves_killed_at_random_moments_leave_no_copy(self):
        started = time.monotonic()
        r = self.run_korvane("profile", "use", "p000")
        self.assertEqual(r.code, 0, r)
        duration = time.monotonic() - started
        rng = random.Random(44)
        # A hundred kills, four saves at a time, each killed at a moment of its own.
        for round in range(25):
            procs = []
            for i in range(4):
                n = 4 * round + i
                args = (["profile", "use", "p%03d" % n] if n % 2 else
                        ["auth", "logout", "--profile", "p%03d" % n])
                procs.append((rng.uniform(0, 1.5 * duration), subprocess.Popen(
                    [harness.KORVANE, *args], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=self.sandbox.env, cwd=self.sandbox.root)))
            begun = time.monotonic()
            for at, proc in sorted(procs, key=lambda p: p[0]):
                time.sleep(max(0, begun + at - time.monotonic()))
                proc.kill()
            for _, proc in procs:
                proc.wait(timeout=30)
        # A save that is not killed clears what a kill between naming and renaming left.
        r = self.run_korvane("auth", "logout", "--profile", "p299")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.leftovers(), [])
        # Signed out of every profile but the first hundred, the password is only where the
        # others keep it.
        self.assertEqual(self.files_holding_the_password(), ["config.toml"])

    def test_a_leftover_is_removed_by_the_next_save(self):
        directory = self.sandbox.config_dir
        planted = {".tmpAb3dE9": os.getuid(), ".tmpAb3dE": os.getuid(), ".tmpXy7zQ1": 4242}
        for name, owner in planted.items():
            path = os.path.join(directory, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write('password = "%s"\n' % self.PASSWORD)
            os.chmod(path, 0o600)
            os.chown(path, owner, owner)
        # Reading saves nothing, so it removes nothing.
        r = self.run_korvane("profile", "list")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.leftovers(), sorted(planted))
        r = self.run_korvane("profile", "use", "p001")
        self.assertEqual(r.code, 0, r)
        # Only this user's files of the save's own pattern are its leftovers.
        self.assertEqual(self.leftovers(), [".tmpAb3dE", ".tmpXy7zQ1"])


class UnwritableDirectory(harness.SandboxTest):
    """The configuration directory belongs to root and the program runs as another user, who
    owns config.toml."""

    UID = 4242
    ORIGINAL = '[default]\ninstance = "acme"\n'

    def setUp(self):
        super().setUp()
        self.sandbox.write_config(self.ORIGINAL)
        self.sandbox.hand_to(self.UID, opened=[self.sandbox.config_dir],
                             owned=[self.sandbox.config_path])

    def test_changes_fail_as_they_did_and_nothing_is_created(self):
        cases = [
            (["profile", "use", "default"], 1,
             ("unexpected_error", "failed to create config file: Permission denied (os error 13)")),
            # Nothing to write: the lock file that cannot be created is not needed.
            (["profile", "remove", "gone", "--yes"], 4,
             ("not_found", "not found: config profile 'gone'")),
        ]
        for args, code, error in cases:
            with self.subTest(args=args):
                r = self.sandbox.run_as(self.UID, *args)
                self.assertEqual((r.code, error_of(r)), (code, error), r)
                self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.toml"])

    def test_a_lock_file_the_user_cannot_open_is_reported(self):
        # The directory is the user's; the lock file root's, as a change run with sudo leaves it.
        os.chown(self.sandbox.config_dir, self.UID, self.UID)
        fd = os.open(lock_path(self.sandbox), os.O_RDWR | os.O_CREAT, 0o600)
        os.close(fd)
        r = self.sandbox.run_as(self.UID, "profile", "use", "default")
        self.assertEqual((r.code, error_of(r)), (1, (
            "unexpected_error",
            "failed to lock %s: Permission denied (os error 13)" % lock_path(self.sandbox))), r)
        with open(self.sandbox.config_path, "rb") as f:
            self.assertEqual(f.read(), self.ORIGINAL.encode())


class NotARegularFile(harness.SandboxTest):
    """What stands at config.toml's path is checked before a byte of it is read."""

    def test_only_a_regular_file_of_sensible_size_is_read(self):
        path = self.sandbox.config_path

        def fifo():
            os.mkfifo(path, 0o600)

        def device():
            os.symlink("/dev/zero", path)

        def huge():
            # Valid TOML: read whole, it would load.
            line = b"# " + b"x" * 1021 + b"\n"
            with open(path, "wb") as f:
                f.write(b'[default]\ninstance = "acme"\n' + line * (17 * 1024))

        def directory():
            os.mkdir(path)

        cases = [
            (fifo, "not a regular file"),
            (device, "not a regular file"),
            (huge, "file is larger than 16 MiB"),
            (directory, "Is a directory (os error 21)"),
        ]
        for make, cause in cases:
            for args in (["profile", "list"], ["profile", "use", "default"]):
                with self.subTest(case=make.__name__, args=args):
                    self.remove(path)
                    make()
                    started = time.monotonic()
                    r = self.run_korvane(*args, timeout=30)
                    self.assertEqual((r.code, error_of(r)), (1, (
                        "unexpected_error", "failed to read %s: %s" % (path, cause))), r)
                    self.assertLess(time.monotonic() - started, AT_ONCE)

    @staticmethod
    def remove(path):
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.unlink(path)


class DeepNesting(harness.SandboxTest):
    """Table headers and dotted keys open one table per segment; the reader built and walked them
    by recursion, so a key of 30,000 segments (60 KB) ended every command with SIGSEGV."""

    def test_tables_nested_past_the_bound_are_refused_before_the_reader_runs(self):
        deep = "a" + ".a" * 29999
        profile = '[profiles.work]\ninstance = "https://acme.example"\n'
        cases = [
            # (text, line, column of the segment past the bound)
            (deep + " = 1\n", 1, 513),
            ("[" + deep + "]\n", 1, 512),
            ("[[" + deep + "]]\n", 1, 513),
            ("x = {" + deep + " = 1}\n", 1, 518),
            # Below a header of three levels (the root counts as one).
            (profile + deep + " = 1\n", 3, 509),
        ]
        path = self.sandbox.config_path
        for text, line, column in cases:
            self.sandbox.write_config(text)
            for args in (["profile", "list"], ["profile", "use", "work"]):
                with self.subTest(text=text[:24], args=args):
                    started = time.monotonic()
                    r = self.run_korvane(*args, timeout=30)
                    self.assertEqual(r.code, 2, r)
                    kind, message = error_of(r)
                    self.assertEqual(kind, "invalid_input")
                    self.assertTrue(message.startswith(
                        "failed to parse %s: TOML parse error at line %d, column %d\n"
                        % (path, line, column)), message[:200])
                    self.assertTrue(message.endswith("\ntables nest deeper than 256 levels"),
                                    message[-200:])
                    self.assertLess(time.monotonic() - started, AT_ONCE)
                    with open(path, encoding="utf-8") as f:
                        self.assertEqual(f.read(), text)


class CreatedDirectories(harness.FakeInstanceTest):
    """The directories the program makes for its files are the user's alone whatever the umask,
    so that nobody else can put a config.toml or a cache file of their own in them; those that
    are there already are left as they are."""

    incidents = 3
    maxDiff = None

    def modes(self, top):
        found = {}
        for path, _, files in os.walk(top):
            for name in [None, *files]:
                full = path if name is None else os.path.join(path, name)
                found[os.path.relpath(full, top)] = stat.S_IMODE(os.stat(full).st_mode)
        return found

    def test_under_umask_000_every_directory_made_is_owner_only(self):
        home = self.sandbox.home
        os.chmod(home, 0o751)
        os.mkdir(os.path.join(home, ".config"))
        os.chmod(os.path.join(home, ".config"), 0o775)
        # The places the user's home gives, so that the program makes whole chains of them.
        env = {"KORVANE_CONFIG_DIR": None, "KORVANE_CACHE_DIR": None, "XDG_CONFIG_HOME": None,
               "XDG_CACHE_HOME": None}
        r = self.sandbox.run("init", "--instance", self.fake.base_url, "--method", "basic",
                             "--username", "admin", "--secret-stdin", "--insecure-storage",
                             env=env, stdin=b"pw\n", umask=0)
        self.assertEqual(r.code, 0, r)
        r = self.sandbox.run("choices", "incident", "state", env=env, umask=0)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.modes(home), {
            ".": 0o751,
            ".config": 0o775,
            ".config/korvane": 0o700,
            ".config/korvane/config.toml": 0o600,
            ".config/korvane/config.toml.lock": 0o600,
            ".cache": 0o700,
            ".cache/korvane": 0o700,
            ".cache/korvane/metadata": 0o700,
            ".cache/korvane/metadata/default": 0o700,
            ".cache/korvane/metadata/default/incident.json": 0o600,
        })


if __name__ == "__main__":
    unittest.main()
