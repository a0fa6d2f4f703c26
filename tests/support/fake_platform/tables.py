"""The Table API (see "Table API" in fake_instance.py): listing with encoded queries, reading,
creating, updating and deleting records, and rendering them with display values and links.
"""

import json
import time
import uuid

from .query import as_number, field_value, select_rows
from .seed import stamp
from .state import STATE, error_body


class TableApi:
    """The handler's Table API part."""

    def render(self, table, row, query):
        q = dict(query)
        display = q.get("sysparm_display_value", "false").lower()
        exclude_links = q.get("sysparm_exclude_reference_link", "false").lower() == "true"
        fields = [f for f in q.get("sysparm_fields", "").split(",") if f] or list(row.keys())
        data = STATE.data
        base = "%s://127.0.0.1:%d" % ("https" if STATE.tls else "http", STATE.port)
        out = {}
        for field in fields:
            if "." not in field and field not in row:
                continue
            value = field_value(data, table, row, field)
            owner_table, leaf = table, field
            if "." in field:
                # The display value of a dot-walked field belongs to the last table on the way.
                parts = field.split(".")
                for part in parts[:-1]:
                    owner_table = data.reference_table(owner_table, part) or owner_table
                leaf = parts[-1]
            ref = data.reference_table(owner_table, leaf)
            # Looked up only when asked for: a choice's label is found by a scan of every choice.
            shown = data.display_of(owner_table, leaf, value) if display != "false" else None
            link = "%s/api/now/table/%s/%s" % (base, ref, value) if ref and value else None
            if display == "true":
                out[field] = shown
            elif display == "all":
                cell = {"display_value": shown, "value": value}
                if link and not exclude_links:
                    cell["link"] = link
                out[field] = cell
            else:
                out[field] = {"link": link, "value": value} if link and not exclude_links else value
        return out

    def table_api(self, request, rest):
        data = STATE.data
        parts = rest.split("/")
        table = parts[0]
        if table not in data.tables:
            return 400, [], error_body("Unknown table %s" % table)
        rows = data.tables[table]
        method = request["method"]
        query = request["query"]
        if len(parts) == 1:
            if method == "GET":
                q = dict(query)
                selected = select_rows(data, table, q.get("sysparm_query"), self.context())
                offset = int(q.get("sysparm_offset") or 0)
                limit = int(q.get("sysparm_limit") or 10000)
                page = selected[offset: offset + limit]
                headers = []
                if q.get("sysparm_no_count", "false").lower() != "true":
                    headers.append(("X-Total-Count", str(len(selected))))
                return 200, headers, {"result": [self.render(table, row, query) for row in page]}
            if method == "POST":
                fields = self.json_object(request["body"])
                if fields is None:
                    return 400, [], error_body("Unreadable request", "The body is not a JSON object")
                row = self.new_row(table, fields)
                return 201, [("Location", "/api/now/table/%s/%s" % (table, row["sys_id"]))], \
                    {"result": self.render(table, row, query)}
            return 405, [], error_body("Method not allowed")
        sys_id = parts[1]
        row = rows.get(sys_id)
        if row is None:
            return 404, [], error_body("Record not found",
                                       "The record does not exist or is not visible to you")
        if method == "GET":
            return 200, [], {"result": self.render(table, row, query)}
        if method in ("PATCH", "PUT"):
            fields = self.json_object(request["body"])
            if fields is None:
                return 400, [], error_body("Unreadable request", "The body is not a JSON object")
            self.update_row(table, row, fields)
            return 200, [], {"result": self.render(table, row, query)}
        if method == "DELETE":
            del rows[sys_id]
            if table == "sys_attachment":
                data.discard_file(sys_id)
            return 204, [], b""
        return 405, [], error_body("Method not allowed")

    @staticmethod
    def json_object(body):
        try:
            value = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None
        return value if isinstance(value, dict) else None

    @staticmethod
    def text(value):
        if value is None:
            return ""
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, (dict, list)):
            return json.dumps(value)
        return str(value)

    def new_row(self, table, fields):
        now = stamp(time.time())
        user = self.current_user()
        row = {"sys_id": uuid.uuid4().hex, "sys_created_on": now, "sys_created_by": user["user_name"],
               "sys_updated_on": now, "sys_updated_by": user["user_name"]}
        if table == "incident":
            row.update({"number": STATE.data.next_number(), "state": "1", "impact": "3",
                        "urgency": "3", "priority": "5", "active": "true", "category": "inquiry",
                        "opened_at": now, "opened_by": user["sys_id"], "caller_id": user["sys_id"],
                        "assigned_to": "", "assignment_group": "", "short_description": "",
                        "description": "", "close_code": "", "close_notes": "", "work_notes": "",
                        "comments": ""})
        self.update_row(table, row, fields, created=True)
        STATE.data.tables[table][row["sys_id"]] = row
        return row

    def update_row(self, table, row, fields, created=False):
        user = self.current_user()
        now = stamp(time.time())
        for name, value in fields.items():
            if name in ("work_notes", "comments") and table == "incident":
                if self.text(value):
                    STATE.data.put("sys_journal_field", {
                        "sys_id": uuid.uuid4().hex, "name": "incident", "element_id": row["sys_id"],
                        "element": name, "value": self.text(value), "sys_created_on": now,
                        "sys_created_by": user["user_name"]})
                continue
            if name == "sys_id":
                continue
            row[name] = self.text(value)
        if table == "incident":
            if row.get("state") in ("7", "8"):
                row["active"] = "false"
            if row.get("state") == "6" and not row.get("resolved_at"):
                row["resolved_at"] = now
                row["resolved_by"] = user["sys_id"]
            impact, urgency = as_number(row.get("impact", "3")), as_number(row.get("urgency", "3"))
            if impact and urgency:
                row["priority"] = str(min(5, impact + urgency - 1))
        if not created:
            row["sys_updated_on"] = now
            row["sys_updated_by"] = user["user_name"]
