"""What the stand-in self-tests share: the control server and material that
with-standins hands over, and plain clients for the listeners."""

import http.client
import json
import os
import ssl
import time
import unittest

PROJECT_PATH = "/v1/projects/quendara/"
CONFIG_PATH = PROJECT_PATH + "api/v1/guest/comm/config"


def control_address():
    address = os.environ.get("CORVENT_STANDIN_CONTROL")
    if not address:
        raise unittest.SkipTest("not inside with-standins (CORVENT_STANDIN_CONTROL is not set)")
    host, port = address.rsplit(":", 1)
    return host, int(port)


def material(name):
    return os.path.join(os.environ["CORVENT_STANDIN_MATERIAL"], name)


def read_material(name):
    with open(material(name), "rb") as f:
        return f.read()


def control(method, path, document=None):
    connection = http.client.HTTPConnection(*control_address(), timeout=10)
    try:
        body = None if document is None else json.dumps(document)
        connection.request(method, path, body=body)
        response = connection.getresponse()
        return response.status, json.loads(response.read())
    finally:
        connection.close()


def add_fault(rule):
    status, answer = control("POST", "/__fault", rule)
    if status != 200:
        raise AssertionError(f"fault {rule} refused: {answer}")
    return answer["id"]


def log_entries():
    return control("GET", "/__log")[1]["entries"]


def listeners():
    return control("GET", "/__listeners")[1]["listeners"]


def tls_context():
    return ssl.create_default_context(cafile=material("ca.pem"))


def connect(listener, timeout=10):
    """An HTTP connection to a listener (by its control description), by name."""
    host, port = listener["name"].rsplit(":", 1)
    if listener["tls"]:
        return http.client.HTTPSConnection(host, int(port), timeout=timeout, context=tls_context())
    return http.client.HTTPConnection(host, int(port), timeout=timeout)


def control_ok(method, path, document=None):
    """The control server's answer to a request it must take."""
    status, answer = control(method, path, document)
    if status != 200:
        raise AssertionError(f"{method} {path} refused: {answer}")
    return answer


def exchange(listener, method, target, body=None, headers=None, timeout=10):
    """(status, headers, body) of one request on a new connection."""
    connection = connect(listener, timeout)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


def json_exchange(listener, method, target, document=None, headers=None):
    """(status, headers, parsed JSON body) of one request with a JSON body."""
    body = None if document is None else json.dumps(document).encode("utf-8")
    headers = {"Content-Type": "application/json", **(headers or {})}
    status, reply_headers, reply = exchange(listener, method, target, body, headers)
    return status, reply_headers, json.loads(reply) if reply else None


def by_name(name):
    return next(listener for listener in listeners() if listener["name"] == name)


def wait_for_log(predicate, seconds=10):
    """The log once predicate(entries) holds (a handler may still be writing)."""
    deadline = time.monotonic() + seconds
    while True:
        entries = log_entries()
        if predicate(entries) or time.monotonic() > deadline:
            return entries
        time.sleep(0.05)


class StandinTestCase(unittest.TestCase):
    def setUp(self):
        control("POST", "/__reset")
        self.addCleanup(control, "POST", "/__reset")
        self.primary = by_name(_deployment()["primary_host"] + ":443")
        self.backup = by_name(_deployment()["backup_host"] + ":443")
        self.fallbacks = [l for l in listeners() if l["sealed_only"]]
        self.adapter = by_name("adapter.test:443")
        self.subs = by_name("subs.test:443")


def _deployment():
    return json.loads(read_material("deployment.json"))
