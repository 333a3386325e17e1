"""The request log the control server hands out: one entry per request (or
per connection a fault ended at accept or the trap took), in arrival order.

An entry: "seq", "listener", "method", "target", "headers" ([[name, value]]),
"body_size", "body_sha256", "body_text" (a JSON body whole, any other body's first BODY_TEXT_BYTES,
as UTF-8, bad bytes replaced; null for the POST that carries a sealed request
and for connections ended at accept or by the trap), "status", "fault", "sealed_error", and
"inner" for a sealed request: what it opened to ("plaintext_size",
"plaintext_sha256", "plaintext_b64", "method", "path", "headers", "body_size",
"body_sha256", "body_text", "status")."""

import base64
import hashlib
import json
import threading

PLAINTEXT_KEPT = 1024 * 1024
BODY_TEXT_BYTES = 4096


def _is_json(body):
    try:
        json.loads(body.decode("utf-8"))
    except ValueError:
        return False
    return True


def body_facts(body, with_text=True):
    kept = body if _is_json(body) else body[:BODY_TEXT_BYTES]   # JSON bodies are kept whole
    return {"body_size": len(body), "body_sha256": hashlib.sha256(body).hexdigest(),
            "body_text": kept.decode("utf-8", "replace") if with_text else None}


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
                          "body_size": 0, "body_sha256": None, "body_text": None, "fault": fault.describe()})

    def accepted(self, listener):
        """A connection taken and closed with nothing read (the trap)."""
        return self._add({"listener": listener, "method": None, "target": None, "headers": [],
                          "body_size": 0, "body_sha256": None, "body_text": None, "status": None, "fault": None})

    def request(self, listener, request, sealed_carrier=False):
        """A new entry; the caller fills in "status", "fault" and "inner" as it goes."""
        return self._add({"listener": listener, "method": request.method, "target": request.target,
                          "headers": [list(pair) for pair in request.headers],
                          **body_facts(request.body, with_text=not sealed_carrier),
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
