"""Encoded queries (see "Encoded queries" under "Table API" in fake_instance.py): the parser
and the matcher behind sysparm_query of the Table and Attachment APIs.
"""

OPERATORS = ["ISNOTEMPTY", "ISEMPTY", "ANYTHING", "NOT LIKE", "NOTLIKE", "NOT IN", "NOTIN",
             "STARTSWITH", "ENDSWITH", "LIKE", "IN", "!=", ">=", "<=", "=", ">", "<"]


def field_value(data, table, row, path):
    """The stored text of a field, walking references for "a.b"."""
    parts = path.split(".")
    current_table, current = table, row
    for k, part in enumerate(parts):
        value = current.get(part, "")
        if k == len(parts) - 1:
            return "" if value is None else str(value)
        ref = data.reference_table(current_table, part)
        current = data.tables.get(ref, {}).get(value) if ref else None
        if current is None:
            return ""
        current_table = ref
    return ""


def parse_condition(term):
    i = 0
    while i < len(term) and (term[i].islower() or term[i].isdigit() or term[i] in "_."):
        i += 1
    field, rest = term[:i], term[i:]
    for op in OPERATORS:
        if rest.startswith(op):
            return field, op, rest[len(op):]
    return field, "=", rest  # not understood: compares with the whole rest


def parse_query(text):
    """[[condition groups ORed inside, ANDed together], ...] per ^NQ part, and the ordering."""
    queries, order = [], []
    for part in text.split("^NQ") if text else []:
        groups = []
        for term in part.split("^"):
            if not term or term == "EQ":
                continue
            if term.startswith("ORDERBYDESC"):
                order.append((term[len("ORDERBYDESC"):], True))
            elif term.startswith("ORDERBY"):
                order.append((term[len("ORDERBY"):], False))
            elif term.startswith("OR") and groups:
                groups[-1].append(parse_condition(term[2:]))
            else:
                groups.append([parse_condition(term)])
        queries.append(groups)
    return queries, order


def as_number(text):
    try:
        return int(text)
    except ValueError:
        return None


def condition_holds(data, table, row, condition, context):
    field, op, value = condition
    actual = field_value(data, table, row, field)
    if value == "javascript:gs.getUserID()":
        value = context["user_id"]
    if value == "javascript:getMyGroups()":
        value = ",".join(context["group_ids"])
        if op == "=":
            op = "IN"
    if op == "ISNOTEMPTY":
        return actual != ""
    if op == "ISEMPTY":
        return actual == ""
    if op == "ANYTHING":
        return True
    if op in ("IN", "NOTIN", "NOT IN"):
        found = actual in value.split(",")
        return found if op == "IN" else not found
    if op in ("LIKE", "NOTLIKE", "NOT LIKE"):
        found = value.lower() in actual.lower()
        return found if op == "LIKE" else not found
    if op == "STARTSWITH":
        return actual.lower().startswith(value.lower())
    if op == "ENDSWITH":
        return actual.lower().endswith(value.lower())
    if op == "=":
        return actual == value
    if op == "!=":
        return actual != value
    a, b = as_number(actual), as_number(value)
    left, right = (a, b) if a is not None and b is not None else (actual, value)
    return {">": left > right, ">=": left >= right, "<": left < right, "<=": left <= right}[op]


def select_rows(data, table, query, context):
    rows = list(data.tables[table].values())
    queries, order = parse_query(query or "")
    if queries:
        def matches(row):
            return any(all(any(condition_holds(data, table, row, c, context) for c in group)
                           for group in groups) for groups in queries)
        rows = [row for row in rows if matches(row)]
    for field, descending in reversed(order):
        def key(row, field=field):
            text = field_value(data, table, row, field)
            number = as_number(text)
            return (0, number, "") if number is not None else (1, 0, text)
        rows.sort(key=key, reverse=descending)
    return rows
