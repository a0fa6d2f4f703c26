"""Stores an item as another client of the Secret Service would: under a schema of its own,
with the same two attributes as the program's. libsecret adds the schema's name as an
attribute, so the keyring keeps the item beside any stored without it (and beside those of
other schemas).

  /usr/bin/python3 foreign_secret.py SERVICE ACCOUNT SCHEMA < SECRET

Run by the system's interpreter, the one with the GObject bindings of libsecret, with the bus
to store on in DBUS_SESSION_BUS_ADDRESS.
"""

import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

service, account, name = sys.argv[1:4]
schema = Secret.Schema.new(name, Secret.SchemaFlags.NONE, {
    "service": Secret.SchemaAttributeType.STRING, "username": Secret.SchemaAttributeType.STRING})
Secret.password_store_sync(schema, {"service": service, "username": account},
                           Secret.COLLECTION_DEFAULT, "other client", sys.stdin.read(), None)
