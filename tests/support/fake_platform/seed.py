"""The seeded data (see "Seeded data" in fake_instance.py): every table the fake serves, built
deterministically, and the field types, choices and display fields the rendering uses.

A new seeded table wants its rows in Data.rebuild, its fields in FIELD_TYPES (which also makes
its sys_dictionary rows) and, for a reference target, its display field in DISPLAY_FIELD.
"""

import time
import zlib

from .spool import SpooledBody, file_sha256, file_size

FIRST_NAMES = ["Alma", "Bruno", "Chiara", "Dmitri", "Elif", "Farid", "Greta", "Hana", "Ivo",
               "Jonas", "Kaia", "Lior", "Maren", "Nadia", "Oskar", "Priya", "Rafael", "Sanna",
               "Tomas", "Uma"]
LAST_NAMES = ["Berger", "Castro", "Dijkstra", "Eriksen", "Fontaine", "Gallo", "Horvat", "Ibsen",
              "Jansen", "Kowalski", "Lindqvist", "Moreno", "Nakamura", "Okafor", "Petrov", "Quist",
              "Rossi", "Silva", "Tanaka", "Varga"]
GROUPS = [("Service Desk", "First line support"), ("Network", "Routers, switches and links"),
          ("Database", "Database administration"), ("Hardware", "Desktops and laptops"),
          ("Software", "Business applications"), ("Security", "Security operations"),
          ("Cloud Ops", "Cloud platform"), ("Field Services", "On-site support")]
SHORT_DESCRIPTIONS = [
    "Email not syncing on mobile", "VPN drops every few minutes", "Printer on 3rd floor jammed",
    "Cannot log in to the HR portal", "Laptop battery swelling", "Database backup failed",
    "Wi-Fi slow in building B", "Password reset required", "Request for new monitor",
    "Application crashes on start", "Disk space low on file server", "Phone has no dial tone",
    "Expense report stuck in approval", "Shared drive not mapped", "Teams calls drop audio",
    "Outlook keeps asking for password", "Keyboard keys unresponsive", "Server CPU at 100%",
    "SSL certificate expiring soon", "Badge reader at door 4 offline"]
STATES = [("1", "New"), ("2", "In Progress"), ("3", "On Hold"), ("6", "Resolved"),
          ("7", "Closed"), ("8", "Canceled")]
IMPACTS = [("1", "1 - High"), ("2", "2 - Medium"), ("3", "3 - Low")]
PRIORITIES = [("1", "1 - Critical"), ("2", "2 - High"), ("3", "3 - Moderate"), ("4", "4 - Low"),
              ("5", "5 - Planning")]
CATEGORIES = [("inquiry", "General question"), ("software", "Software"), ("hardware", "Hardware"),
              ("network", "Network"), ("database", "Database")]
CLOSE_CODES = ["Fixed", "Workaround provided", "Duplicate", "Not reproducible",
               "Cancelled by caller", "Known error"]
CHANNELS = [("email", "Email"), ("phone", "Phone"), ("self-service", "Self-service"),
                 ("walk-in", "Walk-in")]
SLAS = ["Resolve P1 within 4 hours", "Resolve P2 within 8 hours", "Resolve P3 within 3 days",
        "Respond to P1 within 1 hour", "Standard resolution"]

# field -> (label, internal type, reference table)
FIELD_TYPES = {
    "incident": {
        "number": ("Number", "string", ""), "short_description": ("Short description", "string", ""),
        "description": ("Description", "string", ""), "state": ("State", "integer", ""),
        "impact": ("Impact", "integer", ""), "urgency": ("Urgency", "integer", ""),
        "priority": ("Priority", "integer", ""), "category": ("Category", "string", ""),
        "channel": ("Channel", "string", ""),
        "assigned_to": ("Assigned to", "reference", "sys_user"),
        "assignment_group": ("Assignment group", "reference", "sys_user_group"),
        "caller_id": ("Caller", "reference", "sys_user"),
        "opened_by": ("Opened by", "reference", "sys_user"),
        "opened_at": ("Opened", "date_time", ""),
        "resolved_by": ("Resolved by", "reference", "sys_user"),
        "resolved_at": ("Resolved", "date_time", ""),
        "close_code": ("Resolution code", "string", ""),
        "close_notes": ("Resolution notes", "string", ""), "active": ("Active", "boolean", ""),
        "work_notes": ("Work notes", "journal", ""),
        "comments": ("Additional comments", "journal", ""),
        "sys_id": ("Sys ID", "GUID", ""), "sys_created_on": ("Created", "date_time", ""),
        "sys_created_by": ("Created by", "string", ""),
        "sys_updated_on": ("Updated", "date_time", ""),
        "sys_updated_by": ("Updated by", "string", ""),
    },
    "sys_user": {
        "user_name": ("User ID", "string", ""), "name": ("Name", "string", ""),
        "first_name": ("First name", "string", ""), "last_name": ("Last name", "string", ""),
        "email": ("Email", "email", ""), "title": ("Title", "string", ""),
        "active": ("Active", "boolean", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "sys_user_group": {
        "name": ("Name", "string", ""), "description": ("Description", "string", ""),
        "manager": ("Manager", "reference", "sys_user"), "email": ("Group email", "email", ""),
        "active": ("Active", "boolean", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "group_member": {
        "user": ("User", "reference", "sys_user"), "group": ("Group", "reference", "sys_user_group"),
        "sys_id": ("Sys ID", "GUID", ""),
    },
    "sys_journal_field": {
        "name": ("Table name", "string", ""), "element_id": ("Element ID", "GUID", ""),
        "element": ("Element", "string", ""), "value": ("Value", "string", ""),
        "sys_created_on": ("Created", "date_time", ""),
        "sys_created_by": ("Created by", "string", ""), "sys_id": ("Sys ID", "GUID", ""),
    },
    "sla_definition": {"name": ("Name", "string", ""), "sys_id": ("Sys ID", "GUID", "")},
    "task_sla": {
        "task": ("Task", "reference", "incident"), "sla": ("SLA definition", "reference", "sla_definition"),
        "stage": ("Stage", "string", ""), "has_breached": ("Has breached", "boolean", ""),
        "percentage": ("Actual elapsed percentage", "percent", ""),
        "business_percentage": ("Business elapsed percentage", "percent", ""),
        "start_time": ("Start time", "date_time", ""),
        "planned_end_time": ("Breach time", "date_time", ""),
        "end_time": ("Stop time", "date_time", ""),
        "duration": ("Actual elapsed time", "duration", ""),
        "pause_duration": ("Actual pause duration", "duration", ""),
        "active": ("Active", "boolean", ""), "sys_created_on": ("Created", "date_time", ""),
        "sys_id": ("Sys ID", "GUID", ""),
    },
}
MANDATORY = {("incident", "short_description"), ("incident", "caller_id"), ("incident", "number"),
             ("sys_user", "user_name")}
READ_ONLY = {("incident", "number"), ("incident", "sys_created_on"), ("incident", "sys_updated_on"),
             ("incident", "sys_created_by"), ("incident", "sys_updated_by"), ("incident", "sys_id"),
             ("incident", "priority")}
CHOICES = {
    ("incident", "state"): STATES + [("9", "Retired")],  # the last one is inactive
    ("incident", "impact"): IMPACTS, ("incident", "urgency"): IMPACTS,
    ("incident", "priority"): PRIORITIES, ("incident", "category"): CATEGORIES,
    ("incident", "channel"): CHANNELS,
    ("incident", "close_code"): [(c, c) for c in CLOSE_CODES],
    ("task_sla", "stage"): [("in_progress", "In progress"), ("paused", "Paused"),
                            ("completed", "Completed"), ("cancelled", "Cancelled")],
}
INACTIVE_CHOICES = {("incident", "state", "9")}
DISPLAY_FIELD = {"sys_user": "name", "sys_user_group": "name", "incident": "number",
                 "sla_definition": "name", "sys_attachment": "file_name"}

EPOCH = 1_700_000_000  # 2023-11-14 22:13:20 UTC, the seed clock


def stamp(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


def seeded_sys_id(table, index):
    return "%08x%024x" % (zlib.crc32(table.encode()), index)


class Data:
    """All tables, built from the seed; every access holds the server's lock."""

    def __init__(self, incidents):
        self.incident_count = incidents
        self.tables = {}
        self.files = {}  # attachment sys_id -> bytes or SpooledBody
        self.rebuild()

    def rebuild(self, counts=None):
        counts = counts or {}
        self.tables = {name: {} for name in
                       ["incident", "sys_user", "sys_user_group", "group_member",
                        "sys_journal_field", "sla_definition", "task_sla", "sys_dictionary",
                        "sys_choice", "sys_attachment"]}
        self.files = {}
        users = self._users(counts.get("sys_user", 40))
        groups = self._groups(users, counts.get("sys_user_group", len(GROUPS)))
        self._members(users, groups)
        slas = self._slas()
        self._incidents(users, groups, slas, counts.get("incident", self.incident_count))
        self._dictionary()
        self._choices()

    def put(self, table, row):
        self.tables[table][row["sys_id"]] = row

    def _users(self, count):
        users = []
        for i in range(count):
            if i == 0:
                first, last, user_name = "System", "Administrator", "admin"
            else:
                first = FIRST_NAMES[i % len(FIRST_NAMES)]
                last = LAST_NAMES[((i - 1) * 7 + 1) % len(LAST_NAMES)]
                user_name = "%s.%s" % (first.lower(), last.lower())
                if i >= len(FIRST_NAMES):
                    user_name += str(i)
            row = {"sys_id": seeded_sys_id("sys_user", i), "user_name": user_name,
                   "name": "%s %s" % (first, last), "first_name": first, "last_name": last,
                   "email": "%s@example.com" % user_name, "title": "Analyst" if i else "Administrator",
                   "active": "true" if i % 13 != 12 else "false",
                   "sys_created_on": stamp(EPOCH - 86400 * 400 + i * 3600),
                   "sys_updated_on": stamp(EPOCH - 86400 * 30 + i * 60), "sys_created_by": "admin"}
            self.put("sys_user", row)
            users.append(row)
        return users

    def _groups(self, users, count):
        groups = []
        for i in range(count):
            name, description = GROUPS[i % len(GROUPS)]
            if i >= len(GROUPS):
                name += " %d" % i
            row = {"sys_id": seeded_sys_id("sys_user_group", i), "name": name,
                   "description": description, "manager": users[(i * 3 + 1) % len(users)]["sys_id"],
                   "email": "%s@example.com" % name.lower().replace(" ", "-"), "active": "true",
                   "sys_created_on": stamp(EPOCH - 86400 * 300), "sys_updated_on": stamp(EPOCH - 86400)}
            self.put("sys_user_group", row)
            groups.append(row)
        return groups

    def _members(self, users, groups):
        index = 0
        for u, user in enumerate(users):
            # admin is in the first two groups, everyone else in one or two.
            picks = [0, 1] if u == 0 else sorted({u % len(groups), (u * 5) % len(groups)})
            for g in picks:
                self.put("group_member", {
                    "sys_id": seeded_sys_id("group_member", index), "user": user["sys_id"],
                    "group": groups[g]["sys_id"], "sys_created_on": stamp(EPOCH - 86400 * 200)})
                index += 1

    def _slas(self):
        slas = []
        for i, name in enumerate(SLAS):
            row = {"sys_id": seeded_sys_id("sla_definition", i), "name": name,
                   "sys_created_on": stamp(EPOCH - 86400 * 500)}
            self.put("sla_definition", row)
            slas.append(row)
        return slas

    def _incidents(self, users, groups, slas, count):
        journal = 0
        task_sla = 0
        attachment = 0
        template = {"description": "", "close_code": "", "close_notes": "", "resolved_by": "",
                    "resolved_at": "", "work_notes": "", "comments": ""}
        table = self.tables["incident"]
        for i in range(count):
            state, _ = STATES[(i * 7) % len(STATES)]
            impact = IMPACTS[i % 3][0]
            urgency = IMPACTS[(i // 3) % 3][0]
            priority = str(min(5, int(impact) + int(urgency) - 1))
            created = EPOCH - (count - i) * 600
            updated = created + (i % 97) * 60
            caller = users[(i * 11 + 3) % len(users)]
            assignee = users[(i * 3 + 1) % len(users)] if i % 5 != 4 else None
            row = dict(template)
            row.update({
                "sys_id": seeded_sys_id("incident", i), "number": "INC%07d" % (10001 + i),
                "short_description": SHORT_DESCRIPTIONS[i % len(SHORT_DESCRIPTIONS)],
                "state": state, "impact": impact, "urgency": urgency, "priority": priority,
                "category": CATEGORIES[i % len(CATEGORIES)][0],
                "channel": CHANNELS[i % len(CHANNELS)][0],
                "assigned_to": assignee["sys_id"] if assignee else "",
                "assignment_group": groups[i % len(groups)]["sys_id"],
                "caller_id": caller["sys_id"], "opened_by": caller["sys_id"],
                "opened_at": stamp(created), "active": "false" if state in ("7", "8") else "true",
                "sys_created_on": stamp(created), "sys_created_by": caller["user_name"],
                "sys_updated_on": stamp(updated), "sys_updated_by": "admin",
            })
            if i % 4 == 0:
                row["description"] = "Reported by %s.\nSteps tried: restart, re-login." % caller["name"]
            if state in ("6", "7"):
                row["close_code"] = CLOSE_CODES[i % len(CLOSE_CODES)]
                row["close_notes"] = "Fixed after investigation."
                row["resolved_by"] = assignee["sys_id"] if assignee else users[0]["sys_id"]
                row["resolved_at"] = stamp(updated)
            table[row["sys_id"]] = row
            # Activity, SLAs and files only for the first few hundred incidents: a benchmark
            # with 100,000 incidents should start quickly.
            if i < 300:
                for k in range(i % 4):
                    element = "work_notes" if k % 2 else "comments"
                    self.put("sys_journal_field", {
                        "sys_id": seeded_sys_id("sys_journal_field", journal), "name": "incident",
                        "element_id": row["sys_id"], "element": element,
                        "value": "%s %d on %s" % ("Work note" if k % 2 else "Comment", k + 1,
                                                   row["number"]),
                        "sys_created_on": stamp(created + 300 * (k + 1)),
                        "sys_created_by": users[(i + k) % len(users)]["user_name"]})
                    journal += 1
                if i % 2 == 0:
                    sla = slas[int(priority) % len(slas)]
                    done = state in ("6", "7", "8")
                    self.put("task_sla", {
                        "sys_id": seeded_sys_id("task_sla", task_sla), "task": row["sys_id"],
                        "sla": sla["sys_id"], "stage": "completed" if done else "in_progress",
                        "has_breached": "true" if i % 6 == 0 else "false",
                        "percentage": "%.2f" % ((i * 17) % 150), "business_percentage": "%.2f" % ((i * 13) % 150),
                        "start_time": stamp(created), "planned_end_time": stamp(created + 4 * 3600),
                        "end_time": stamp(updated) if done else "", "duration": "",
                        "pause_duration": "", "active": "false" if done else "true",
                        "sys_created_on": stamp(created)})
                    task_sla += 1
                if i % 3 == 0:
                    for k in range(1 + (i % 2)):
                        content = ("Log file %d of %s\n" % (k + 1, row["number"])).encode() * (k + 1)
                        self._attach(seeded_sys_id("sys_attachment", attachment), "incident",
                                     row["sys_id"], "log-%d.txt" % (k + 1), "text/plain", content,
                                     caller["user_name"], stamp(created + 60 * (k + 1)))
                        attachment += 1

    def _attach(self, sys_id, table, table_sys_id, file_name, content_type, content, by, on):
        self.files[sys_id] = content
        self.put("sys_attachment", {
            "sys_id": sys_id, "file_name": file_name, "content_type": content_type,
            "size_bytes": str(file_size(content)), "table_name": table, "table_sys_id": table_sys_id,
            "download_link": "", "hash": file_sha256(content),
            "sys_created_by": by, "sys_created_on": on, "sys_updated_by": by, "sys_updated_on": on})

    def discard_file(self, sys_id):
        """Forgets an attachment's contents, removing its spool file if it has one."""
        gone = self.files.pop(sys_id, None)
        if isinstance(gone, SpooledBody):
            gone.discard()

    def _dictionary(self):
        index = 0
        for table, fields in FIELD_TYPES.items():
            rows = [("", "", "collection", "")] + [(f, label, t, ref) for f, (label, t, ref) in fields.items()]
            for element, label, internal_type, reference in rows:
                self.put("sys_dictionary", {
                    "sys_id": seeded_sys_id("sys_dictionary", index), "name": table,
                    "element": element, "column_label": label, "internal_type": internal_type,
                    "reference": reference,
                    "mandatory": "true" if (table, element) in MANDATORY else "false",
                    "read_only": "true" if (table, element) in READ_ONLY else "false",
                    "active": "true", "max_length": "40" if internal_type != "string" else "160"})
                index += 1

    def _choices(self):
        index = 0
        for (table, element), choices in CHOICES.items():
            for sequence, (value, label) in enumerate(choices):
                self.put("sys_choice", {
                    "sys_id": seeded_sys_id("sys_choice", index), "name": table,
                    "element": element, "value": value, "label": label,
                    "sequence": str(sequence * 10 if element != "close_code" else 0),
                    "language": "en",
                    "inactive": "true" if (table, element, value) in INACTIVE_CHOICES else "false"})
                index += 1

    def reference_table(self, table, field):
        return FIELD_TYPES.get(table, {}).get(field, ("", "", ""))[2]

    def display_of(self, table, field, value):
        if value == "" or value is None:
            return ""
        ref = self.reference_table(table, field)
        if ref:
            target = self.tables.get(ref, {}).get(value)
            if target is None:
                return value
            return target.get(DISPLAY_FIELD.get(ref, "name"), value)
        for row in self.tables["sys_choice"].values():
            if row["name"] == table and row["element"] == field and row["value"] == value:
                return row["label"]
        return value

    def next_number(self):
        highest = 10000
        for row in self.tables["incident"].values():
            number = row.get("number", "")
            if number.startswith("INC") and number[3:].isdigit():
                highest = max(highest, int(number[3:]))
        return "INC%07d" % (highest + 1)
