"""`cmake --install` into a throwaway prefix: the programs land in bin/, the modules in
lib/korvane/, and the installed programs find their modules from there, with no build tree
beside them."""

import json
import os
import shutil
import subprocess
import unittest

import harness
from fake import FakeInstance

BUILD_DIR = os.environ.get("KORVANE_BUILD_DIR")
CMAKE = os.environ.get("KORVANE_CMAKE", "cmake")


@unittest.skipUnless(BUILD_DIR, "KORVANE_BUILD_DIR names the build tree to install")
class Install(harness.SandboxTest):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeInstance(incidents=3).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def install(self):
        prefix = os.path.join(self.sandbox.root, "prefix")
        done = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done)
        return prefix

    def test_a_program_without_its_modules_names_what_it_looked_for(self):
        lonely = os.path.join(self.sandbox.root, "lonely", "bin")
        os.makedirs(lonely)
        korvane = os.path.join(lonely, "korvane")
        shutil.copy2(harness.KORVANE, korvane)
        env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
               "KORVANE_PASSWORD": "pw"}
        listed = self.sandbox.run("incidents", "list", env=env, program=korvane)
        self.assertEqual(listed.code, 1, listed)
        root = os.path.dirname(lonely)
        self.assertEqual(json.loads(listed.stderr)["error"]["message"],
                         "failed to load the network module: missing module korvane-net.so: "
                         f"looked for {lonely}/korvane-net.so and "
                         f"{root}/lib/korvane/korvane-net.so")

    def test_installed_programs_run_from_the_prefix(self):
        prefix = self.install()
        files = sorted(os.path.relpath(os.path.join(d, f), prefix)
                       for d, _, names in os.walk(prefix) for f in names)
        self.assertEqual(files, ["bin/korvane", "bin/korvane-cli", "lib/korvane/korvane-keychain.so",
                                 "lib/korvane/korvane-net.so", "lib/korvane/korvane-pages.so"])
        # Moved as a whole, the tree still works: nothing points back into the build.
        moved = os.path.join(self.sandbox.root, "elsewhere")
        shutil.move(prefix, moved)
        korvane = os.path.join(moved, "bin", "korvane")
        version = self.sandbox.run("--version", program=korvane)
        self.assertEqual((version.code, version.err), (0, ""), version)
        self.assertTrue(version.out.startswith("korvane "), version)
        launched = self.sandbox.run("--version", program=os.path.join(moved, "bin", "korvane-cli"))
        self.assertEqual((launched.code, launched.stdout), (0, version.stdout), launched)

        env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
               "KORVANE_PASSWORD": "pw"}
        listed = self.sandbox.run("incidents", "list", "--json", env=env, program=korvane)
        self.assertEqual(listed.code, 0, listed)
        self.assertEqual(json.loads(listed.stdout)["count"], 3)
        # The keychain module loads from the prefix too: with no Secret Service running the
        # failure is the keychain's own, not the loader's.
        self.sandbox.write_config('active_profile = "work"\n[profiles.work]\n'
                                  'instance = "%s"\nusername = "admin"\n'
                                  'credential_store = "keyring"\n' % self.fake.base_url)
        status = self.sandbox.run("auth", "status", program=korvane)
        message = json.loads(status.stderr)["error"]["message"]
        self.assertTrue(message.startswith("failed to open OS-keychain credential: "), status)
        self.assertNotIn("korvane-keychain.so", message)

if __name__ == "__main__":
    unittest.main()
