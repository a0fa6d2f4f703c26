"""Reading the head of an HTTP request, for the tests' own peers (plain sockets and TLS ones
alike: both are read with recv)."""


def read_head(connection):
    """The bytes of a request up to the end of its head (and whatever came with them), or None
    when the client closed first."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        head += chunk
    return head
