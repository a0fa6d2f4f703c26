"""Request bodies kept in files (see "Attachment API" in fake_instance.py).

A request body over SPOOL_THRESHOLD is streamed to a file in the spool directory and hashed on
the way, never held in memory; an attachment made from it is served from that file.
"""

import hashlib
import os
import tempfile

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


def spool_body(rfile, length, directory):
    """The next length bytes of rfile, streamed to a new file in directory. IncompleteBody when
    the client closes the connection first (the partial file is removed then)."""
    digest = hashlib.sha256()
    fd, path = tempfile.mkstemp(prefix="body-", dir=directory)
    left = length
    with os.fdopen(fd, "wb") as f:
        while left:
            chunk = rfile.read1(min(left, SPOOL_CHUNK))
            if not chunk:
                f.close()
                os.unlink(path)
                raise IncompleteBody()
            digest.update(chunk)
            f.write(chunk)
            left -= len(chunk)
    return SpooledBody(path, length, digest.hexdigest())
