"""How the demo's stand-in backend prints what arrives: one line per report and per row."""

import base64
import json


def describe(record, reply):
    if record.get("method") != "PUT":
        return None
    try:
        body = json.loads(base64.b64decode(record.get("body_base64", "")).decode("utf-8"))
    except ValueError:
        return "backend: %s %s (body is not JSON)" % (record.get("method"), record.get("path"))
    path = record.get("path", "")
    status = reply.get("status", 200) if isinstance(reply, dict) else 200
    if path.endswith("/hollwick/tasks"):
        if body.get("STATUS_ID") == 1:
            return "backend: task started   %-22s %s" % (body.get("TASK_NAME"), body.get("TASK_UUID"))
        return ("backend: task finished  %s  rows %s, failed %s, next run %s" % (
            body.get("TASK_UUID"), body.get("PROCESSED_RECORDS_ALL"),
            body.get("PROCESSED_RECORDS_ERRORS"), body.get("NEXT_RUN")))
    kind = path.rsplit("/", 1)[-1]
    name = body.get("SAMACCOUNTNAME") or body.get("NAME") or "?"
    detail = body.get("MAIL") or body.get("DNSHOSTNAME") or ""
    return "backend: %-9s row  %-24s %-40s -> %s" % (kind, name, detail, status)
