"""The Attachment API (see "Attachment API" in fake_instance.py): attachment metadata over
sys_attachment, uploads (a large one stays in its spool file) and downloads.
"""

import time
import uuid

from .query import select_rows
from .seed import stamp
from .state import STATE, error_body


class AttachmentApi:
    """The handler's Attachment API part."""

    def metadata(self, row):
        base = "%s://127.0.0.1:%d" % ("https" if STATE.tls else "http", STATE.port)
        out = dict(row)
        out["download_link"] = "%s/api/now/attachment/%s/file" % (base, row["sys_id"])
        return out

    def attachment_api(self, request, rest):
        data = STATE.data
        rows = data.tables["sys_attachment"]
        method = request["method"]
        q = dict(request["query"])
        parts = [p for p in rest.split("/") if p]
        if not parts and method == "GET":
            selected = select_rows(data, "sys_attachment", q.get("sysparm_query"), self.context())
            offset = int(q.get("sysparm_offset") or 0)
            limit = int(q.get("sysparm_limit") or 10000)
            return 200, [], {"result": [self.metadata(r) for r in selected[offset: offset + limit]]}
        if parts == ["file"] and method == "POST":
            table, record = q.get("table_name", ""), q.get("table_sys_id", "")
            name = q.get("file_name", "")
            if table not in data.tables or record not in data.tables[table] or not name:
                return 400, [], error_body("Unknown table or record", "The attachment was not stored")
            sys_id = uuid.uuid4().hex
            content_type = self.headers.get("Content-Type", "application/octet-stream")
            user = self.current_user()["user_name"]
            data._attach(sys_id, table, record, name, content_type, request["body"], user,
                         stamp(time.time()))
            return 201, [("Location", "/api/now/attachment/%s" % sys_id)], \
                {"result": self.metadata(rows[sys_id])}
        if not parts:
            return 405, [], error_body("Method not allowed")
        row = rows.get(parts[0])
        if row is None:
            return 404, [], error_body("Attachment not found")
        if len(parts) == 1 and method == "GET":
            return 200, [], {"result": self.metadata(row)}
        if len(parts) == 1 and method == "DELETE":
            del rows[parts[0]]
            data.discard_file(parts[0])
            return 204, [], b""
        if parts[1:] == ["file"] and method == "GET":
            return 200, [("Content-Type", row["content_type"])], data.files.get(parts[0], b"")
        return 405, [], error_body("Method not allowed")
