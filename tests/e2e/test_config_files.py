"""config.toml as the program finds it: only a regular file of sensible size is ever read."""

import json
import os
import time
import unittest

import harness

AT_ONCE = 5  # seconds: a refused file fails well within this, whatever the machine's load


def error_of(result):
    """The kind and message of the error report (stdout is piped, so it is the JSON object)."""
    error = json.loads(result.stderr)["error"]
    return error["kind"], error["message"]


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


if __name__ == "__main__":
    unittest.main()
