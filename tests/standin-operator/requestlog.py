"""The request log the control server hands out: one entry per request (or
per connection a fault ended at accept), in arrival order."""

import base64
import hashlib
import threading

PLAINTEXT_KEPT = 1024 * 1024


def body_facts(body):
    return {"body_size": len(body), "body_sha256": hashlib.sha256(body).hexdigest()}


class RequestLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def _add(self, entry):
        with self.lock:
            entry["seq"] = len(self.entries) + 1
            self.entries.append(entry)
        return entry

    def connection(self, listener, fault):
        return self._add({"listener": listener, "method": None, "target": None, "headers": [],
                          "body_size": 0, "body_sha256": None, "fault": fault.describe()})

    def request(self, listener, request):
        """A new entry; the caller fills in "status", "fault" and "inner" as it goes."""
        return self._add({"listener": listener, "method": request.method, "target": request.target,
                          "headers": [list(pair) for pair in request.headers], **body_facts(request.body),
                          "status": None, "fault": None, "inner": None, "sealed_error": None})

    def snapshot(self):
        with self.lock:
            return [dict(entry) for entry in self.entries]

    def clear(self):
        with self.lock:
            self.entries.clear()


def inner_entry(plaintext, method, path, headers, body):
    """What the log keeps of an opened sealed request."""
    entry = {"plaintext_size": len(plaintext), "plaintext_sha256": hashlib.sha256(plaintext).hexdigest(),
             "plaintext_b64": None, "method": method, "path": path, "headers": headers, **body_facts(body)}
    if len(plaintext) <= PLAINTEXT_KEPT:
        entry["plaintext_b64"] = base64.b64encode(plaintext).decode("ascii")
    return entry
