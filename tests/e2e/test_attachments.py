"""`attachments list`, `upload`, `download` and `delete` against the fake instance: what reaches
the platform, what reaches the disk, and what is left when something goes wrong."""

import base64
import hashlib
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import stat
import subprocess
import termios
import time
import unittest
import urllib.parse
import urllib.request

import harness
from harness import KORVANE, FakeInstanceTest
from fake import header
from hostile_peer import HostilePeer, LoopbackPeer, reply
from http_head import read_head

CANCEL = "attachment deletion cancelled; use --yes for non-interactive deletion"
BASIC = "Basic " + base64.b64encode(b"admin:pw").decode()


def pattern(size):
    return bytes((i * 131 + 7) % 256 for i in range(size))


class AttachmentTest(FakeInstanceTest):
    incidents = 12

    def setUp(self):
        super().setUp()
        self.sandbox.env.update({"KORVANE_INSTANCE": self.fake.base_url,
                                 "KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "pw"})
        self.work = os.path.join(self.sandbox.root, "work")
        os.makedirs(self.work)

    # --- helpers -------------------------------------------------------------------------------

    def korvane(self, *args, **kw):
        kw.setdefault("cwd", self.work)
        return self.run_korvane(*args, **kw)

    def error_of(self, result, code):
        self.assertEqual(result.code, code, result)
        return json.loads(result.err)["error"]

    def record_sys_id(self, number="INC0010001"):
        result = self.korvane("tables", "list", "incident", "-q", "number=" + number,
                              "--fields", "sys_id")
        return json.loads(result.stdout)["result"][0]["sys_id"]

    def attach(self, name, content=b"", number="INC0010002"):
        """Stores an attachment through the platform's own API; returns its sys_id."""
        query = urllib.parse.urlencode({"table_name": "incident",
                                        "table_sys_id": self.record_sys_id(number),
                                        "file_name": name})
        request = urllib.request.Request(
            f"{self.fake.base_url}/api/now/attachment/file?{query}", data=content, method="POST",
            headers={"Authorization": BASIC, "Content-Type": "application/octet-stream"})
        with urllib.request.urlopen(request, timeout=10) as response:
            sys_id = json.loads(response.read())["result"]["sys_id"]
        self.fake.clear_log()
        return sys_id

    def listing(self, directory=None):
        return sorted(os.listdir(directory or self.work))

    def write(self, name, content):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def posts(self):
        return [r for r in self.fake.requests() if r["method"] == "POST"]

    def file_being_written(self, pid):
        """What /proc shows of the file a running download writes in the work directory: its
        name there (ending in " (deleted)" for one that has none) and its size; or None."""
        fds = f"/proc/{pid}/fd"
        try:
            for fd in os.listdir(fds):
                try:
                    name = os.readlink(os.path.join(fds, fd))
                    st = os.stat(os.path.join(fds, fd))
                except OSError:
                    continue
                if name.startswith(self.work + "/") and stat.S_ISREG(st.st_mode):
                    return name, st.st_size
        except OSError:
            pass
        return None

    def wait_for_download_file(self, proc, at_least=0, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            found = self.file_being_written(proc.pid)
            if found and found[1] >= at_least:
                return found
            time.sleep(0.005)
        self.fail(f"no download file of {at_least} bytes or more appeared")


class UploadTest(AttachmentTest):
    def test_binary_files_and_awkward_names_arrive_intact(self):
        record = self.record_sys_id()
        for name, content in [("capture.bin", os.urandom(300_000)),
                              ("a +&=%#b ü.txt", b"plain text\n"),
                              ("empty", b"")]:
            self.fake.clear_log()
            path = self.write(name, content)
            result = self.korvane("attachments", "upload", "incident", "INC0010001", path,
                                  "-o", "json")
            self.assertEqual(result.code, 0, result)
            size = {300_000: "293.0 KiB", 11: "11 B", 0: "0 B"}[len(content)]
            self.assertEqual(result.err, f"✓ Uploaded {name} ({size}) to incident/INC0010001.\n")
            meta = json.loads(result.stdout)["result"]
            self.assertEqual((meta["file_name"], meta["size_bytes"], meta["table_sys_id"]),
                             (name, str(len(content)), record))

            [post] = self.posts()
            self.assertEqual(post["path"], "/api/now/attachment/file")
            self.assertEqual(post["raw_query"],
                             f"table_name=incident&table_sys_id={record}&file_name="
                             + urllib.parse.quote_plus(name, safe="*"))
            self.assertEqual(post["query"], [["table_name", "incident"],
                                             ["table_sys_id", record], ["file_name", name]])
            self.assertEqual((post["body_size"], post["body_sha256"]),
                             (len(content), hashlib.sha256(content).hexdigest()))
            self.assertEqual(header(post, "content-length"), str(len(content)))
            self.assertIsNone(header(post, "transfer-encoding"))
            expected_type = "text/plain" if name.endswith(".txt") else "application/octet-stream"
            self.assertEqual(header(post, "content-type"), expected_type)
            # What the platform stored is what the file held.
            back = self.korvane("attachments", "download", meta["sys_id"], "-")
            self.assertEqual(back.code, 0, back)
            self.assertEqual(back.stdout, content)

    def test_a_kernel_file_is_sent_as_it_reads_whatever_size_it_reports(self):
        # proc reports 0 bytes for what it holds, sysfs a page for a few bytes. What they hold may
        # change from one read to the next: what is sent is what one read gave.
        for path in ("/proc/cpuinfo", "/sys/devices/system/cpu/online"):
            with self.subTest(path=path):
                if not os.path.isfile(path):
                    self.skipTest(f"{path} is not on this machine")
                with open(path, "rb") as f:
                    before = f.read()
                self.assertNotEqual(os.stat(path).st_size, len(before), "a misreported size")
                self.fake.clear_log()
                result = self.korvane("attachments", "upload", "incident", "INC0010001", path,
                                      "-o", "json")
                with open(path, "rb") as f:
                    after = f.read()
                self.assertEqual(result.code, 0, result)
                [post] = self.posts()
                sent = next((c for c in (before, after)
                             if hashlib.sha256(c).hexdigest() == post["body_sha256"]), None)
                self.assertIsNotNone(sent, (post["body_size"], len(before), len(after)))
                self.assertGreater(len(sent), 0)
                self.assertEqual(header(post, "content-length"), str(len(sent)))
                meta = json.loads(result.stdout)["result"]
                self.assertEqual(meta["size_bytes"], str(len(sent)))
                self.assertTrue(result.err.startswith(
                    f"✓ Uploaded {os.path.basename(path)} ("), result.err)
                self.assertNotIn("(0 B)", result.err)

    def test_a_kernel_file_past_the_bound_is_refused_before_it_is_sent(self):
        # 8 bytes for every page of the reading process's address space, which is vast.
        path = "/proc/self/pagemap"
        if not os.path.isfile(path):
            self.skipTest(f"{path} is not on this machine")
        result = self.korvane("attachments", "upload", "incident", "INC0010001", path)
        self.assertEqual(self.error_of(result, 1)["message"],
                         f"failed to read attachment {path}: file is larger than 16 MiB, and its "
                         "size cannot be known before it is read")
        self.assertEqual(self.posts(), [])

    def test_refusals_before_anything_is_sent(self):
        fifo = os.path.join(self.work, "pipe")
        os.mkfifo(fifo)
        os.makedirs(os.path.join(self.work, "folder"))
        missing = os.path.join(self.work, "missing.txt")
        for path, code, message in [
                (fifo, 2, f"attachment source is not a regular file: {fifo}"),
                (os.path.join(self.work, "folder"), 2,
                 f"attachment source is not a regular file: {self.work}/folder"),
                (missing, 2, f"cannot read attachment {missing}: No such file or directory "
                             "(os error 2)")]:
            result = self.korvane("attachments", "upload", "incident", "INC0010001", path,
                                  timeout=20)
            self.assertEqual(self.error_of(result, code)["message"], message)
        # A read-only profile stops before the file is even looked at.
        blocked = self.korvane("attachments", "upload", "incident", "INC0010001", missing,
                               env={"KORVANE_READ_ONLY": "1"})
        self.assertEqual(self.error_of(blocked, 2)["message"],
                         "write operation blocked: profile 'default' is read-only")
        self.assertEqual(self.fake.requests(), [])

    def test_what_another_user_may_not_read_is_refused_before_anything_is_sent(self):
        # Root reads everything, so the upload runs as a user who owns none of these.
        uid = 4242
        self.sandbox.hand_to(uid, opened=[self.work])
        private = self.write("private.txt", b"not yours")
        os.chmod(private, 0o600)
        closed = os.path.join(self.work, "closed")
        os.makedirs(closed, mode=0o700)
        inside = os.path.join(closed, "inside.txt")
        with open(inside, "wb") as f:
            f.write(b"out of reach")
        fifo = os.path.join(self.work, "pipe")
        os.mkfifo(fifo, 0o600)
        folder = os.path.join(self.work, "folder")
        os.makedirs(folder, mode=0o700)
        denied = "Permission denied (os error 13)"
        # A path that is no regular file is refused as such even where the user could not open
        # it; only a regular file is tried.
        for path, message in [
                (private, f"cannot open attachment {private}: {denied}"),
                (inside, f"cannot read attachment {inside}: {denied}"),
                (fifo, f"attachment source is not a regular file: {fifo}"),
                (folder, f"attachment source is not a regular file: {folder}")]:
            with self.subTest(path=path):
                result = self.sandbox.run_as(uid, "attachments", "upload", "incident",
                                             "INC0010001", path, cwd=self.work, timeout=20)
                error = self.error_of(result, 2)
                self.assertEqual((error["kind"], error["message"]), ("invalid_input", message))
        self.assertEqual(self.fake.requests(), [])

    def test_the_file_sent_is_the_one_that_was_checked(self):
        # Another file takes the path while the record is looked up, after the file was checked.
        path = self.write("report.txt", b"the checked file\n")
        self.fake.script({"method": "GET", "path": "/api/now/table/incident", "hold": "lookup",
                          "pass": True, "times": 1})
        proc = subprocess.Popen([KORVANE, "attachments", "upload", "incident", "INC0010001", path,
                                 "-o", "json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(self.sandbox.env), cwd=self.work)
        try:
            self.assertIsNotNone(self.fake.wait_for(
                lambda e: e.get("event") == "held" and e["name"] == "lookup", timeout=20))
            replacement = self.write("replacement.txt", b"a file swapped in afterwards, longer\n")
            os.replace(replacement, path)
        finally:
            self.fake.release("lookup")
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        [post] = self.posts()
        self.assertEqual((post["body_size"], post["body_sha256"]),
                         (17, hashlib.sha256(b"the checked file\n").hexdigest()))

    def test_dry_run_reads_but_sends_nothing(self):
        path = self.write("notes.md", b"# notes\n")
        link = os.path.join(self.work, "link.md")
        os.symlink(path, link)
        record = self.record_sys_id()
        self.fake.clear_log()
        preview = self.korvane("attachments", "upload", "incident", "INC0010001", link,
                               "--name", "  shown.md ", "--dry-run", "-o", "json",
                               env={"KORVANE_READ_ONLY": "true"})
        self.assertEqual(preview.code, 0, preview)
        self.assertEqual(json.loads(preview.stdout), {
            "dryRun": True, "operation": "upload_attachment", "table": "incident",
            "record": "INC0010001", "tableSysId": record, "file": link, "fileName": "shown.md",
            "contentType": "text/markdown", "sizeBytes": 8})
        human = self.korvane("attachments", "upload", "incident", "INC0010001", path,
                             "--name", " ", "--content-type", "word", "--dry-run",
                             "-o", "table")
        self.assertTrue(human.out.startswith(
            "Dry run: upload notes.md to incident/INC0010001\n\n"), human)
        self.assertIn("word", human.out)
        self.assertEqual(self.posts(), [])
        # The header check lets a single word pass; the real upload refuses it.
        real = self.korvane("attachments", "upload", "incident", "INC0010001", path,
                            "--content-type", "word")
        self.assertEqual(self.error_of(real, 2)["message"], "invalid content type 'word'")
        self.assertEqual(self.posts(), [])

    def upload_while_the_file_changes(self, change):
        """Starts an upload of a 64 MiB file that the platform does not read for a while, changes
        the file meanwhile, and returns the finished run."""
        path = self.write("big.log", pattern(1 << 16) * 1024)
        self.fake.script({"method": "POST", "path": "/api/now/attachment/file",
                          "hold_body_ms": 2000, "pass": True})
        env = dict(self.sandbox.env)
        proc = subprocess.Popen([KORVANE, "attachments", "upload", "incident", "INC0010001", path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                cwd=self.work)
        # Once the platform holds the body, the file is open and its size taken; the change
        # comes once part of the body has arrived and the socket buffers are full, so that the
        # upload is stalled midway.
        held = self.fake.wait_for(lambda e: e.get("event") == "hold_body", timeout=20)
        self.assertIsNotNone(held)

        def stalled_upload(client_port):
            """Whether the upload's connection (from the program's `client_port`) has bytes
            waiting to be sent and the platform's end bytes it has not read."""
            queues = {}
            with open("/proc/net/tcp", encoding="ascii") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    local, remote = (int(a.split(":")[1], 16) for a in fields[1:3])
                    sent, received = (int(q, 16) for q in fields[4].split(":"))
                    if local == client_port:
                        queues["program"] = sent
                    elif remote == client_port:
                        queues["platform"] = received
            return queues.get("program", 0) > 0 and queues.get("platform", 0) > 0

        deadline = time.monotonic() + 20
        while not stalled_upload(held["client_port"]) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(stalled_upload(held["client_port"]), "the upload never stalled")
        change(path)
        out, err = proc.communicate(timeout=60)
        return proc.returncode, out, err.decode()

    def test_a_file_that_changes_during_the_upload_is_an_error(self):
        def shrink(path):
            os.truncate(path, 1 << 20)

        def grow(path):
            with open(path, "ab") as f:
                f.write(b"appended while uploading")

        for change in (shrink, grow):
            self.fake.reset()
            self.fake.clear_log()
            code, out, err = self.upload_while_the_file_changes(change)
            self.assertEqual(code, 1, (change.__name__, err))
            self.assertIn("changed size while it was being uploaded", err)
            self.assertNotIn("✓", err)
            self.assertEqual(out, b"")
            self.assertEqual(self.posts(), [], "the platform never got a whole request")
            listed = self.korvane("attachments", "list", "incident", "INC0010001")
            self.assertNotIn("big.log", listed.out)


class DownloadTest(AttachmentTest):
    def setUp(self):
        super().setUp()
        self.content = pattern(50_000)
        self.sys_id = self.attach("report.pdf", self.content)

    def test_targets(self):
        saved = self.korvane("attachments", "download", self.sys_id, "-o", "json")
        self.assertEqual(saved.code, 0, saved)
        self.assertEqual(json.loads(saved.stdout), {
            "downloaded": True, "attachment": self.sys_id, "fileName": "report.pdf",
            "contentType": "application/octet-stream", "path": "report.pdf", "sizeBytes": 50_000})
        self.assertEqual(saved.err, "✓ Downloaded report.pdf (48.8 KiB) to report.pdf.\n")
        self.assertEqual(self.read("report.pdf"), self.content)
        [get] = [r for r in self.fake.requests() if r["path"].endswith("/file")]
        self.assertEqual(header(get, "accept"), "*/*")

        # A second run never touches the file, whatever it now holds.
        self.write("report.pdf", b"edited locally")
        again = self.korvane("attachments", "download", self.sys_id)
        self.assertEqual(self.error_of(again, 7)["message"],
                         "conflict: report.pdf already exists; use --force to replace it")
        self.assertEqual(self.read("report.pdf"), b"edited locally")
        forced = self.korvane("attachments", "download", self.sys_id, "--force")
        self.assertEqual(forced.code, 0, forced)
        self.assertEqual(self.read("report.pdf"), self.content)

        os.makedirs(os.path.join(self.work, "inbox"))
        into = self.korvane("attachments", "download", self.sys_id, "inbox", "-o", "table")
        self.assertEqual((into.code, into.out), (0, "inbox/report.pdf\n"), into)
        self.assertEqual(self.read("inbox/report.pdf"), self.content)
        named = self.korvane("attachments", "download", self.sys_id, "copy.bin", "--quiet")
        self.assertEqual((named.code, named.err), (0, ""), named)
        self.assertEqual(self.read("copy.bin"), self.content)
        self.assertEqual(self.listing(), ["copy.bin", "inbox", "report.pdf"])

        missing = self.korvane("attachments", "download", self.sys_id, "nowhere/file.pdf")
        self.assertEqual(self.error_of(missing, 2)["message"],
                         "destination directory does not exist: nowhere")
        os.symlink("nowhere", os.path.join(self.work, "dangling"))
        dangling = self.korvane("attachments", "download", self.sys_id, "dangling")
        self.assertEqual(self.error_of(dangling, 7)["message"],
                         "conflict: could not save dangling without replacing a file: "
                         "File exists (os error 17)")
        self.assertEqual(os.readlink(os.path.join(self.work, "dangling")), "nowhere")

    def special_nodes(self):
        """Names in the work directory for what is not a regular file: a character device with
        /dev/null's numbers, links to it and to the real /dev/null (which is only pointed at), a
        Unix socket, a FIFO, and a directory where the file would go."""
        made = {}
        device = os.path.join(self.work, "null")
        try:
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            made["null"] = "null"
            os.symlink("null", os.path.join(self.work, "to-device"))
            made["to-device"] = "to-device"
        except PermissionError:  # not root, or no right to make devices
            pass
        os.symlink("/dev/null", os.path.join(self.work, "to-dev-null"))
        made["to-dev-null"] = "to-dev-null"
        with socket.socket(socket.AF_UNIX) as server:
            server.bind(os.path.join(self.work, "sock"))
        made["sock"] = "sock"
        os.mkfifo(os.path.join(self.work, "fifo"))
        made["fifo"] = "fifo"
        os.makedirs(os.path.join(self.work, "box", "report.pdf", "inside"))
        made["box"] = "box/report.pdf"
        return made

    def node(self, name):
        """What a name is, without following it: its type and device numbers, or its link."""
        path = os.path.join(self.work, name)
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            return ("link", os.readlink(path))
        return (stat.S_IFMT(st.st_mode), st.st_rdev)

    def test_force_replaces_nothing_but_a_regular_file(self):
        nodes = self.special_nodes()
        if os.geteuid() == 0:
            self.assertIn("null", nodes, "root makes a device node")
        before = {name: self.node(target) for name, target in nodes.items()}
        listing = self.listing()
        for name, target in nodes.items():
            self.fake.clear_log()
            result = self.korvane("attachments", "download", self.sys_id, name, "--force")
            self.assertEqual(self.error_of(result, 2)["message"],
                             f"destination is not a regular file: {target}", name)
            self.assertEqual(result.stdout, b"")
            # Refused before the download, and nothing changed.
            self.assertEqual([r for r in self.fake.requests() if r["path"].endswith("/file")],
                             [], name)
            self.assertEqual(self.node(target), before[name], name)
            self.assertEqual(self.listing(), listing, name)
            self.assertEqual(self.listing(os.path.join(self.work, "box")), ["report.pdf"])
            # Without --force such a name is an existing file as before.
            kept = self.korvane("attachments", "download", self.sys_id, name)
            self.assertEqual(self.error_of(kept, 7)["message"],
                             f"conflict: {target} already exists; use --force to replace it")

        # A link to a regular file is itself replaced, as an editor saving the name would; the
        # file it pointed to is left alone.
        self.write("original.pdf", b"original")
        os.symlink("original.pdf", os.path.join(self.work, "link.pdf"))
        forced = self.korvane("attachments", "download", self.sys_id, "link.pdf", "--force")
        self.assertEqual(forced.code, 0, forced)
        self.assertFalse(os.path.islink(os.path.join(self.work, "link.pdf")))
        self.assertEqual(self.read("link.pdf"), self.content)
        self.assertEqual(self.read("original.pdf"), b"original")

    def test_force_checks_the_target_again_before_the_file_is_moved_into_place(self):
        # A node put in place of the target while the download runs is refused as well.
        swaps = {"fifo": lambda path: os.mkfifo(path),
                 "link to /dev/null": lambda path: os.symlink("/dev/null", path)}
        for kind, swap in swaps.items():
            self.fake.reset()
            self.fake.clear_log()
            sys_id = self.attach("report.pdf", self.content)
            self.write("report.pdf", b"local")
            self.fake.script({"path": f"/api/now/attachment/{sys_id}/file", "delay_ms": 1500,
                              "pass": True})
            proc = subprocess.Popen([KORVANE, "attachments", "download", sys_id, "--force"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=self.sandbox.env, cwd=self.work)
            self.assertIsNotNone(self.fake.wait_for(
                lambda e: e.get("path", "").endswith("/file"), timeout=20), kind)
            target = os.path.join(self.work, "report.pdf")
            os.unlink(target)
            swap(target)
            swapped = self.node("report.pdf")
            out, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 2, (kind, err))
            self.assertEqual(json.loads(err)["error"]["message"],
                             "destination is not a regular file: report.pdf", kind)
            self.assertEqual(out, b"")
            self.assertEqual(self.node("report.pdf"), swapped, kind)
            self.assertEqual(self.listing(), ["report.pdf"], "no temporary file is left")
            os.unlink(target)

    def test_stdout_gets_only_the_file(self):
        for extra in ([], ["--json"], ["-o", "yaml"]):
            result = self.korvane("attachments", "download", self.sys_id, "-", *extra)
            self.assertEqual(result.code, 0, result)
            self.assertEqual(result.stdout, self.content)
            self.assertEqual(result.err, "Downloaded report.pdf (48.8 KiB) to stdout.\n")
        quiet = self.korvane("--quiet", "attachments", "download", self.sys_id, "-")
        self.assertEqual((quiet.stdout, quiet.err), (self.content, ""))
        self.assertEqual(self.listing(), [])

    def test_stdout_on_a_terminal_is_refused(self):
        self.fake.clear_log()
        for target in ("-",):
            result = self.run_tty("attachments", "download", self.sys_id, target,
                                  stderr_tty=False, cwd=self.work)
            self.assertEqual(result.code, 2, result)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.err,
                             "error: refusing to write an attachment to a terminal; give a file "
                             "path as DESTINATION instead of -, or pipe standard output to "
                             "another program\n")
        # Refused before anything is asked of the instance.
        self.assertEqual(self.fake.requests(), [])
        self.assertEqual(self.listing(), [])

    def test_failures_leave_the_directory_as_it_was(self):
        self.write("report.pdf", b"keep me")
        before = self.listing()
        cases = [
            ({"drop": "midbody", "body": "x" * 40_000}, 1, "request or response body error"),
            ({"drop": "before"}, 1, "error sending request"),
            ({"status": 500, "error": {"message": "disk on fire"}}, 5,
             "Korvane API error (500): disk on fire"),
        ]
        for rule, code, message in cases:
            for args in (["copy.pdf"], ["--force"], ["-"]):
                self.fake.reset()
                sys_id = self.attach("report.pdf", self.content)
                self.fake.script(dict(rule, path=f"/api/now/attachment/{sys_id}/file"))
                result = self.korvane("attachments", "download", sys_id, *args)
                self.assertIn(message, self.error_of(result, code)["message"], (rule, args))
                self.assertEqual(self.listing(), before, (rule, args))
                self.assertEqual(self.read("report.pdf"), b"keep me")
                if args == ["-"] and code != 1:
                    self.assertEqual(result.stdout, b"", "an error body never reaches stdout")

    def test_platform_names_are_reduced_to_a_safe_last_component(self):
        os.makedirs(os.path.join(self.work, "dest"))
        for name, saved in [("../escape.txt", "escape.txt"), ("a\\b", "b"),
                            ("  padded.txt ", "padded.txt")]:
            sys_id = self.attach(name, b"inside")
            result = self.korvane("attachments", "download", sys_id, "dest")
            self.assertEqual(result.code, 0, result)
            self.assertEqual(self.read(os.path.join("dest", saved)), b"inside")
        self.assertEqual(self.listing(), ["dest"])
        self.assertEqual(self.listing(self.sandbox.root), ["cache", "config", "home", "tmp", "work"])

        for name in ["..", ".", "", "x/..", "bell\x07name", "esc\x1b[31m"]:
            if name:
                sys_id = self.attach(name, b"never saved")
            else:
                self.fake.add_records("sys_attachment", [{
                    "sys_id": "f" * 32, "file_name": "", "content_type": "text/plain",
                    "size_bytes": "0", "table_name": "incident",
                    "table_sys_id": self.record_sys_id()}])
                sys_id = "f" * 32
            for target in ([], ["dest"], ["dest/explicit.txt"], ["-"]):
                result = self.korvane("attachments", "download", sys_id, *target)
                error = self.error_of(result, 2)
                self.assertTrue(error["message"].startswith("invalid attachment file name '"),
                                (name, target, error))
                self.assertEqual(result.stdout, b"")
            human = self.korvane("attachments", "download", sys_id, "-o", "table")
            self.assertNotIn("\x1b", human.err)
            self.assertNotIn("\x07", human.err)
        self.assertEqual(self.listing(), ["dest"])
        self.assertEqual(self.listing(os.path.join(self.work, "dest")), ["b", "escape.txt",
                                                                          "padded.txt"])
        self.assertEqual([r for r in self.fake.requests() if r["path"].endswith("/file")], [])

    @unittest.skipIf(shutil.which("unshare") is None, "unshare is not installed")
    def test_a_full_disk_reports_its_real_cause(self):
        sys_id = self.attach("large.bin", pattern(256 * 1024))
        small = os.path.join(self.work, "small")
        os.makedirs(small)
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" || exit 99; '
                  '"$2" attachments download "$3" "$1"; rc=$?; ls -A "$1"; exit $rc')
        proc = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", small, KORVANE, sys_id],
                              capture_output=True, env=self.sandbox.env, timeout=60)
        if proc.returncode == 99:
            self.skipTest("cannot mount a small file system here")
        self.assertEqual(proc.returncode, 1, proc)
        self.assertEqual(json.loads(proc.stderr)["error"]["message"],
                         "failed to write downloaded attachment: No space left on device "
                         "(os error 28)")
        self.assertEqual(proc.stdout, b"", "no temporary file is left in the directory")

    def test_ctrl_c_removes_the_temporary_file(self):
        self.fake.script({"path": f"/api/now/attachment/{self.sys_id}/file", "delay_ms": 20_000})
        proc = subprocess.Popen([KORVANE, "attachments", "download", self.sys_id],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.sandbox.env, cwd=self.work)
        self.assertIsNotNone(self.fake.wait_for(
            lambda e: e.get("path", "").endswith("/file"), timeout=20))
        name, _ = self.wait_for_download_file(proc)
        self.assertTrue(name.endswith(" (deleted)"), "the download is under way in a file "
                        f"without a name: {name}")
        self.assertEqual(self.listing(), [])
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, -signal.SIGINT, "the process ends as Ctrl-C ends it")
        self.assertEqual(self.listing(), [])
        self.assertIsNotNone(self.fake.wait_for(lambda e: e.get("event") == "abandoned"))


    def test_the_end_of_the_session_removes_the_temporary_file_too(self):
        self.fake.script({"path": f"/api/now/attachment/{self.sys_id}/file", "delay_ms": 20_000})
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                self.fake.clear_log()
                proc = subprocess.Popen([KORVANE, "attachments", "download", self.sys_id],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.sandbox.env, cwd=self.work)
                self.assertIsNotNone(self.fake.wait_for(
                    lambda e: e.get("path", "").endswith("/file"), timeout=20))
                self.wait_for_download_file(proc)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(err, b"", "an interruption is not reported as an error")
                self.assertEqual(self.listing(), [])

    def test_force_keeps_the_permissions_of_what_it_replaces(self):
        def mode(name):
            return stat.S_IMODE(os.lstat(os.path.join(self.work, name)).st_mode)

        self.write("shared.txt", b"shared")
        os.chmod(os.path.join(self.work, "shared.txt"), 0o666)
        self.write("secret.txt", b"secret")
        os.chmod(os.path.join(self.work, "secret.txt"), 0o600)
        os.symlink("secret.txt", os.path.join(self.work, "to-secret"))
        os.symlink("shared.txt", os.path.join(self.work, "to-shared"))
        os.symlink("nowhere", os.path.join(self.work, "dangling"))
        # (target, its mode before or None, umask, the mode after)
        cases = [
            ("own.txt", 0o600, 0o022, 0o600),
            ("group.txt", 0o664, 0o022, 0o664),
            ("run.sh", 0o755, 0o077, 0o755),
            ("new.txt", None, 0o022, 0o644),
            ("new-private.txt", None, 0o077, 0o600),
            # A link is replaced itself; the file takes no more than the one it led to allowed,
            # and no more than a new file gets.
            ("to-secret", None, 0o022, 0o600),
            ("to-shared", None, 0o022, 0o644),
            ("dangling", None, 0o022, 0o644),
        ]
        for name, before, mask, after in cases:
            if before is not None:
                self.write(name, b"local")
                os.chmod(os.path.join(self.work, name), before)
            result = self.korvane("attachments", "download", self.sys_id, name, "--force",
                                  umask=mask)
            self.assertEqual(result.code, 0, (name, result))
            self.assertFalse(os.path.islink(os.path.join(self.work, name)), name)
            self.assertEqual(self.read(name), self.content, name)
            self.assertEqual(oct(mode(name)), oct(after), name)
        # What the links led to is untouched.
        self.assertEqual((self.read("secret.txt"), mode("secret.txt")), (b"secret", 0o600))
        self.assertEqual((self.read("shared.txt"), mode("shared.txt")), (b"shared", 0o666))

    def test_a_file_size_limit_fails_the_write_and_leaves_nothing(self):
        # Under a limit the write fails with EFBIG instead of the process dying mid-write, so the
        # temporary file goes with its owner.
        sys_id = self.attach("large.bin", pattern(2 * 1024 * 1024))
        script = 'ulimit -f 512 && exec "$@"'
        proc = subprocess.run(["sh", "-c", script, "sh", KORVANE, "attachments", "download",
                               sys_id], capture_output=True, env=self.sandbox.env, cwd=self.work,
                              timeout=60)
        self.assertEqual(proc.returncode, 1, proc)
        self.assertEqual(json.loads(proc.stderr)["error"]["message"],
                         "failed to write downloaded attachment: File too large (os error 27)")
        self.assertEqual(self.listing(), [], "no temporary file is left in the directory")


FRAMED_SYS_ID = "c" * 32
FRAMED_METADATA = f"/api/now/attachment/{FRAMED_SYS_ID}"
FRAMED_FILE = FRAMED_METADATA + "/file"
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def framed_metadata(size_bytes):
    """The reply to the attachment's metadata: the file report.bin with the recorded size
    `size_bytes`."""
    meta = {"sys_id": FRAMED_SYS_ID, "file_name": "report.bin",
            "content_type": "application/octet-stream", "size_bytes": size_bytes}
    body = json.dumps({"result": meta}).encode()
    return reply("HTTP/1.1 200 OK", [("Content-Type", "application/json"),
                                     ("Content-Length", str(len(body))),
                                     ("Connection", "close")], body)


def framed_file(framing, body, announced):
    """The reply to the file's request: `body` in the framing `framing`, "length" (a
    Content-Length of what is sent), "cut" (a Content-Length of `announced`, then the bytes and a
    close), "chunked" (two chunks) or "close" (no length: the bytes, then the connection
    closes)."""
    headers = [("Content-Type", "application/octet-stream")]
    if framing == "length":
        headers.append(("Content-Length", str(len(body))))
    elif framing == "cut":
        headers.append(("Content-Length", str(announced)))
    elif framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
        half = len(body) // 2
        body = b"".join(b"%x\r\n%s\r\n" % (len(part), part)
                        for part in (body[:half], body[half:]) if part) + b"0\r\n\r\n"
    return reply("HTTP/1.1 200 OK", headers + [("Connection", "close")], body)


class TricklingPeer(LoopbackPeer):
    """The attachment's metadata with the recorded size `size_bytes`, and its file with a
    Content-Length of `announced`, then `body` again and again, 100 times a second, until the
    client goes away."""

    def __init__(self, body, size_bytes, announced):
        super().__init__()
        self.body, self.metadata = body, framed_metadata(size_bytes)
        self.head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % announced)

    def _answer(self, connection, number):
        del number  # every reply ends its connection
        with connection:
            try:
                head = read_head(connection)
                if head is None:
                    return
                path = head.split(b" ", 2)[1].decode("latin-1").split("?", 1)[0]
                if path != FRAMED_FILE:
                    connection.sendall(self.metadata if path == FRAMED_METADATA else NOT_FOUND)
                    return
                connection.sendall(self.head)
                while True:
                    connection.sendall(self.body)
                    time.sleep(0.01)
            except OSError:
                pass


class FramedDownloadTest(AttachmentTest):
    """Downloads from an instance of the test's own, which frames and paces the file as each test
    needs. A reply that gives no length ends with its connection: the attachment's recorded size
    is all that tells a whole body from a cut one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = HostilePeer().start()
        cls.peer.default = NOT_FOUND

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        super().tearDownClass()

    def download(self, framing, sent, size_bytes, *args, announced=0):
        """Downloads with the file `sent` bytes long in the framing `framing` (see
        `framed_file`) and recorded as `size_bytes` long."""
        self.peer.route(FRAMED_METADATA, framed_metadata(size_bytes))
        self.peer.route(FRAMED_FILE, framed_file(framing, pattern(sent), announced))
        return self.korvane("attachments", "download", FRAMED_SYS_ID, *args,
                            env={"KORVANE_INSTANCE": self.peer.base_url})

    def test_a_killed_download_leaves_nothing_in_the_directory(self):
        # A kill runs no clean-up: whatever the download wrote must never have had a name. The
        # kills land after the first write, in the first few MiB (past the first early
        # write-back at 8 MiB now and then).
        self.write("report.bin", b"keep me")
        peer = TricklingPeer(pattern(256 * 1024), str(1 << 30), 1 << 30).start()
        self.addCleanup(peer.stop)
        env = dict(self.sandbox.env, KORVANE_INSTANCE=peer.base_url)
        seed = random.randrange(1 << 32)
        rng = random.Random(seed)
        for attempt in range(10):
            args = ["--force"] if attempt % 2 else ["copy.bin"]
            proc = subprocess.Popen(
                [KORVANE, "attachments", "download", FRAMED_SYS_ID, *args],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=self.work)
            try:
                self.wait_for_download_file(proc, at_least=1)
                time.sleep(rng.uniform(0, 0.4))
            finally:
                proc.kill()
                proc.wait(timeout=20)
            context = (seed, attempt, args)
            self.assertEqual(proc.returncode, -signal.SIGKILL, context)
            self.assertEqual(self.listing(), ["report.bin"], context)
            self.assertEqual(self.read("report.bin"), b"keep me", context)

    def test_a_reply_without_length_that_ends_short_or_long_is_a_cut_transfer(self):
        self.write("report.bin", b"keep me")
        # The failure a reply cut short of its Content-Length ends with today.
        cut = self.download("cut", 400, "1000", "copy.bin", announced=1000)
        expected = self.error_of(cut, 1)
        self.assertEqual(expected["message"],
                         "HTTP error: request or response body error for url ("
                         f"{self.peer.base_url}{FRAMED_FILE})")
        for sent in (400, 1200, 0):
            for args in (["copy.bin"], ["--force"], ["-"]):
                result = self.download("close", sent, "1000", *args)
                self.assertEqual(self.error_of(result, 1), expected, (sent, args))
                self.assertNotIn("✓", result.err)
                self.assertEqual(self.listing(), ["report.bin"], (sent, args))
                self.assertEqual(self.read("report.bin"), b"keep me")
                if args == ["-"]:
                    self.assertEqual(result.stdout, pattern(sent), "what arrived is passed on")

    def test_a_reply_with_its_own_end_or_no_usable_size_keeps_todays_rule(self):
        # (framing, bytes sent, recorded size)
        cases = [
            ("close", 1000, "1000"),
            ("close", 0, "0"),
            ("close", 400, None),
            ("close", 400, ""),
            ("close", 400, "about 1 KB"),
            ("close", 400, "-600"),
            ("close", 400, "1e3"),
            ("close", 400, "99999999999999999999999"),
            ("chunked", 400, "1000"),
            ("length", 400, "1000"),
        ]
        for framing, sent, size_bytes in cases:
            case = (framing, sent, size_bytes)
            for args in (["saved.bin", "--force"], ["-"]):
                result = self.download(framing, sent, size_bytes, *args, "-o", "json")
                self.assertEqual(result.code, 0, (case, result))
                if args == ["-"]:
                    self.assertEqual(result.stdout, pattern(sent), case)
                else:
                    self.assertEqual(json.loads(result.stdout)["sizeBytes"], sent, case)
                    self.assertEqual(self.read("saved.bin"), pattern(sent), case)
        self.assertEqual(self.listing(), ["saved.bin"])


class ListAndDeleteTest(AttachmentTest):
    def test_list(self):
        empty = self.korvane("attachments", "list", "incident", "INC0010002", "-o", "table")
        self.assertEqual((empty.code, empty.out), (0, "No records found.\n"), empty)
        self.assertEqual(json.loads(self.korvane("attachments", "list", "incident",
                                                 "INC0010002").stdout),
                         {"count": 0, "result": []})
        record = self.record_sys_id("INC0010002")
        rows = [{"sys_id": f"{i:032x}", "file_name": name, "size_bytes": size,
                 "table_name": "incident", "table_sys_id": record,
                 "sys_created_on": f"2024-01-0{i} 10:00:00", "sys_created_by": "admin",
                 "content_type": "text/plain"}
                for i, (name, size) in enumerate([("half.txt", "512"), ("kib.txt", "1536"),
                                                  ("mib.txt", str(1 << 20)),
                                                  ("odd\x1b[2Jname", "about 3 MB")], start=1)]
        self.fake.add_records("sys_attachment", rows)
        self.fake.clear_log()
        human = self.korvane("attachments", "list", "incident", "INC0010002", "-o", "table",
                             env={"COLUMNS": "160"})
        self.assertEqual(human.code, 0, human)
        lines = human.out.splitlines()
        self.assertEqual([c.strip() for c in lines[1].split("┆")][:3], ["│ FILE", "TYPE", "SIZE"])
        sizes = [line.split("┆")[2].strip() for line in lines[3:-1]]
        self.assertEqual(sizes, ["about 3 MB", "1.0 MiB", "1.5 KiB", "512 B"])
        self.assertNotIn("\x1b", human.out)
        query = dict(self.fake.requests()[-1]["query"])
        self.assertEqual(query["sysparm_query"],
                         f"table_name=incident^table_sys_id={record}^ORDERBYDESCsys_created_on")
        self.assertEqual(query["sysparm_limit"], "100")
        listed = json.loads(self.korvane("attachments", "list", "incident", "INC0010002",
                                         "-n", "2").stdout)
        self.assertEqual([r["file_name"] for r in listed["result"]],
                         ["odd\x1b[2Jname", "mib.txt"], "newest first, raw in JSON")

    def test_delete_confirmation_and_result(self):
        sys_id = self.attach("old.log", b"x" * 1536)
        refused = self.korvane("attachments", "delete", sys_id)
        self.assertEqual(self.error_of(refused, 2)["message"], CANCEL)
        self.assertEqual([r["method"] for r in self.fake.requests()], ["GET"],
                         "the metadata is read first; nothing is deleted")
        blocked = self.korvane("attachments", "delete", sys_id, "--yes",
                               env={"KORVANE_READ_ONLY": "on"})
        self.assertEqual(self.error_of(blocked, 2)["message"],
                         "write operation blocked: profile 'default' is read-only")

        preview = self.korvane("attachments", "delete", sys_id, "--dry-run", "-o", "json",
                               env={"KORVANE_READ_ONLY": "on"})
        self.assertEqual(json.loads(preview.stdout), {
            "dryRun": True, "operation": "delete_attachment", "attachment": sys_id,
            "fileName": "old.log", "table": "incident",
            "tableSysId": self.record_sys_id("INC0010002"), "sizeBytes": "1536"})
        human = self.korvane("attachments", "delete", sys_id, "--dry-run", "-o", "table")
        self.assertTrue(human.out.startswith("Dry run: permanently delete old.log\n\n"), human)

        declined = self.run_tty("attachments", "delete", sys_id, keys=b"\r", cwd=self.work)
        self.assertEqual(declined.code, 2, declined)
        self.assertIn("Permanently delete 'old.log' (1.5 KiB)? [y/N]", declined.out)
        self.assertNotIn("DELETE", [r["method"] for r in self.fake.requests()])

        done = self.run_tty("attachments", "delete", sys_id, keys=b"y", cwd=self.work)
        self.assertEqual(done.code, 0, done)
        self.assertIn("✓\x1b[0m Deleted attachment old.log.\r\n", done.out)
        self.assertIn("Deleted old.log.\r\n", done.out)
        deletes = [r for r in self.fake.requests() if r["method"] == "DELETE"]
        self.assertEqual([r["path"] for r in deletes], [f"/api/now/attachment/{sys_id}"])
        gone = self.korvane("attachments", "delete", sys_id, "--yes")
        self.assertEqual(self.error_of(gone, 4)["kind"], "not_found")

    def confirm_then(self, sys_id, act):
        """Runs a delete on a pseudo-terminal up to its question, then `act(proc)`; returns the
        exit status, the terminal's text and its local modes before and after the run."""
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)[3]
        proc = subprocess.Popen([KORVANE, "attachments", "delete", sys_id], stdin=slave,
                                stdout=slave, stderr=slave, env=self.sandbox.env, cwd=self.work)
        seen = bytearray()
        deadline = time.monotonic() + 20
        while b"[y/N] " not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                seen += os.read(master, 4096)
        self.assertIn(b"[y/N] ", seen)
        act(proc, master)
        code = proc.wait(timeout=20)
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        after = termios.tcgetattr(slave)[3]
        os.close(slave)
        os.close(master)
        return code, seen.decode("utf-8", "replace"), before, after

    def test_ctrl_c_at_the_confirmation_ends_by_sigint_with_the_terminal_restored(self):
        sys_id = self.attach("keep.log", b"x" * 10)
        for name, act in [("the key", lambda proc, master: os.write(master, b"\x03")),
                          ("the signal", lambda proc, master: proc.send_signal(signal.SIGINT))]:
            with self.subTest(name):
                self.fake.clear_log()
                code, text, before, after = self.confirm_then(sys_id, act)
                self.assertEqual(code, -signal.SIGINT, text)
                self.assertEqual(after, before, "the terminal's modes are restored")
                self.assertTrue(before & termios.ICANON and before & termios.ECHO)
                self.assertNotIn("error", text)
                self.assertNotIn("DELETE", [r["method"] for r in self.fake.requests()])

    def test_delete_names_from_the_platform(self):
        record = self.record_sys_id("INC0010002")
        self.fake.add_records("sys_attachment", [
            {"sys_id": "a" * 32, "table_name": "incident", "table_sys_id": record},
            {"sys_id": "b" * 32, "file_name": "red\x1b[31malert", "size_bytes": "9",
             "table_name": "incident", "table_sys_id": record}])
        unnamed = self.run_tty("attachments", "delete", "a" * 32, keys=b"y", cwd=self.work)
        self.assertEqual(unnamed.code, 0, unnamed)
        self.assertIn("Permanently delete 'n/a' (n/a)?", unnamed.out)
        self.assertIn("Deleted attachment attachment.", unnamed.out)
        result = self.korvane("attachments", "delete", "b" * 32, "--yes", "-o", "json")
        self.assertEqual(json.loads(result.stdout), {
            "deleted": True, "attachment": "b" * 32, "fileName": "red\x1b[31malert",
            "table": "incident", "tableSysId": record})
        self.assertEqual(result.err, "✓ Deleted attachment red [31malert.\n")


if __name__ == "__main__":
    unittest.main()
