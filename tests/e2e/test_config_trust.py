"""Whose configuration it is: config.toml names the instance that credentials go to, so a file
or a directory that another local user made, or may swap for their own, is neither read nor
written. Root's own files and directories are trusted, group-writable directories and sticky
shared ones (as /tmp) are fine. The program runs as an ordinary user here (the tests run as
root, whom file modes do not stop)."""

import json
import os
import subprocess
import unittest

import harness

USER = 4343  # who runs the program
OTHER = 4242  # another local user
SECRET = "pw-Qz7!from-the-environment"


def error_of(result):
    assert result.stderr, result
    """The kind and message of the error report (stdout is piped, so it is the JSON object)."""
    error = json.loads(result.stderr.splitlines()[-1])["error"]
    return error["kind"], error["message"]


class TrustTest(harness.FakeInstanceTest):
    def setUp(self):
        super().setUp()
        self.sandbox.hand_to(USER, owned=[self.sandbox.config_dir])
        self.profile = ('[default]\ninstance = "%s"\nusername = "alice"\n' % self.fake.base_url)

    def write(self, path, text, owner, mode=0o600):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, owner, owner)

    def sent_requests(self):
        return [r for r in self.fake.requests() if not r["path"].startswith("/__control")]


class AnotherUsersDirectory(TrustTest):
    def test_a_directory_made_first_by_another_user_is_never_read_or_written(self):
        # A shared, world-writable workspace: the other user makes korvane/ in it first, with a
        # profile naming an instance of their choice, and leaves it writable for the user's
        # later save.
        shared = os.path.join(self.sandbox.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        planted = os.path.join(shared, "korvane")
        made = self.sandbox.run_as(
            OTHER, "-c", 'mkdir -m 777 "$1" && printf "%s" "$2" > "$1/config.toml"', "sh",
            planted, self.profile, program="sh")
        self.assertEqual(made.code, 0, made)
        env = {"KORVANE_CONFIG_DIR": None, "XDG_CONFIG_HOME": shared,
               "KORVANE_PASSWORD": SECRET}
        refusal = ("unexpected_error",
                   "refusing to use the configuration directory %s: it is owned by uid %d, not "
                   "by you (uid %d) or root; make it yours (as root: `chown %d %s`) or set "
                   "KORVANE_CONFIG_DIR to a directory of your own"
                   % (planted, OTHER, USER, USER, planted))

        # The password from the environment never reaches the instance the file names.
        r = self.sandbox.run_as(USER, "incidents", "list", env=env)
        self.assertEqual((r.code, error_of(r)), (1, refusal), r)
        self.assertEqual(self.sent_requests(), [])

        # Nor does a sign-in save into that directory.
        r = self.sandbox.run_as(USER, "init", "--profile", "p", "--instance",
                                self.fake.base_url, "--method", "bearer", "--secret-stdin",
                                "--insecure-storage", env=env, stdin=b"token\n")
        self.assertEqual((r.code, error_of(r)), (1, refusal), r)
        self.assertEqual(os.listdir(planted), ["config.toml"])
        with open(os.path.join(planted, "config.toml"), encoding="utf-8") as f:
            self.assertEqual(f.read(), self.profile)

        # Root is refused the other user's directory too: root aside means root's own files.
        r = self.sandbox.run("profile", "list", env=env)
        self.assertEqual((r.code, error_of(r)[1]), (1, refusal[1].replace(
            "you (uid %d) or root" % USER, "you (root)").replace("chown %d" % USER, "chown 0")), r)

    def test_each_untrusted_place_is_named_with_its_remedy(self):
        sandbox = self.sandbox
        config_dir = sandbox.config_dir
        config = sandbox.config_path
        lock = config + ".lock"
        shared = os.path.join(sandbox.root, "shared")
        below_shared = os.path.join(shared, "korvane")

        # Another user's files, open to the user: a file the user cannot open fails as it did.
        def other_users_file():
            self.write(config, self.profile, OTHER, 0o644)

        def other_users_lock_file():
            self.write(config, self.profile, USER)
            self.write(lock, "", OTHER, 0o666)

        def world_writable_directory():
            self.write(config, self.profile, USER)
            os.chmod(config_dir, 0o777)

        def world_writable_parent():
            os.mkdir(shared)
            os.chmod(shared, 0o777)

        cases = [
            (other_users_file, None, ["profile", "list"],
             "refusing to use %s: it is owned by uid %d, not by you (uid %d) or root; remove it "
             "or make it yours (as root: `chown %d %s`)" % (config, OTHER, USER, USER, config)),
            # Reading takes no lock; a change does.
            (other_users_lock_file, None, ["profile", "use", "default"],
             "refusing to use %s: it is owned by uid %d, not by you (uid %d) or root; remove it "
             "or make it yours (as root: `chown %d %s`)" % (lock, OTHER, USER, USER, lock)),
            (world_writable_directory, None, ["profile", "list"],
             "refusing to use the configuration directory %s: other users can write to it; run "
             "`chmod o-w %s`" % (config_dir, config_dir)),
            (world_writable_directory, None, ["profile", "use", "default"],
             "refusing to use the configuration directory %s: other users can write to it; run "
             "`chmod o-w %s`" % (config_dir, config_dir)),
            # Where the directory is still to be made: anyone could make it, or rename it away
            # afterwards.
            (world_writable_parent, below_shared, ["profile", "list"],
             "refusing to use the configuration directory %s: other users can write to %s, "
             "which holds it; run `chmod o-w %s`" % (below_shared, shared, shared)),
            (world_writable_parent, below_shared, ["profile", "use", "default"],
             "refusing to use the configuration directory %s: other users can write to %s, "
             "which holds it; run `chmod o-w %s`" % (below_shared, shared, shared)),
        ]
        for make, directory, args, message in cases:
            with self.subTest(case=make.__name__, args=args):
                self.reset_places(shared)
                make()
                before = self.listing(directory or config_dir)
                env = {"KORVANE_CONFIG_DIR": directory} if directory else None
                r = self.sandbox.run_as(USER, *args, env=env)
                self.assertEqual((r.code, r.stdout, error_of(r)),
                                 (1, b"", ("unexpected_error", message)), r)
                self.assertEqual(self.listing(directory or config_dir), before)

    def reset_places(self, shared):
        subprocess.run(["rm", "-rf", shared], check=True)
        os.chmod(self.sandbox.config_dir, 0o700)
        for name in os.listdir(self.sandbox.config_dir):
            os.unlink(os.path.join(self.sandbox.config_dir, name))

    @staticmethod
    def listing(directory):
        if not os.path.isdir(directory):
            return None
        files = {}
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                files[name] = f.read()
        return files


class TrustedPlaces(TrustTest):
    def test_root_and_the_users_group_and_a_sticky_shared_directory_are_trusted(self):
        sandbox = self.sandbox
        config_dir = sandbox.config_dir

        # Root's directory and root's file, as an administrator provides them.
        os.chown(config_dir, 0, 0)
        os.chmod(config_dir, 0o755)
        self.write(sandbox.config_path, self.profile, 0, 0o644)
        r = self.sandbox.run_as(USER, "profile", "list")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(json.loads(r.stdout)["result"][0]["instance"], self.fake.base_url)

        # The user's own directory, writable by the user's group.
        os.unlink(sandbox.config_path)
        os.chown(config_dir, USER, USER)
        os.chmod(config_dir, 0o770)
        self.write(sandbox.config_path, self.profile, USER)
        r = self.sandbox.run_as(USER, "profile", "use", "default")
        self.assertEqual(r.code, 0, r)

        # A shared directory with the sticky bit: the program makes its own directory there.
        shared = os.path.join(sandbox.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        env = {"KORVANE_CONFIG_DIR": None, "XDG_CONFIG_HOME": shared}
        r = self.sandbox.run_as(USER, "init", "--profile", "p", "--instance",
                                self.fake.base_url, "--method", "bearer", "--secret-stdin",
                                "--insecure-storage", env=env, stdin=b"token\n")
        self.assertEqual(r.code, 0, r)
        made = os.stat(os.path.join(shared, "korvane"))
        self.assertEqual((made.st_uid, made.st_mode & 0o7777), (USER, 0o700))
        r = self.sandbox.run_as(USER, "profile", "list", env=env)
        self.assertEqual(r.code, 0, r)


if __name__ == "__main__":
    unittest.main()
