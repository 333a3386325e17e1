"""The subscription server on subs.test and its fixtures (set through the
control server's POST /__subs), and the trap that nothing may ever reach.

A fixture, as posted to /__subs under its name (every member optional):
  "body"        the profile text (default DEFAULT_PROFILE), or
  "body_b64"    the raw bytes of the body (standard base64)
  "size"        N: the text body padded with one YAML comment line
                ("# xxx...\\n") to exactly N bytes, so it stays a valid profile
  "etag"        sent as ETag; a GET whose If-None-Match equals it exactly
                gets 304 with the ETag, userinfo and disposition headers and
                no body (a POST is always answered in full; its
                If-None-Match, which it must never carry, is only logged)
  "userinfo"    sent as subscription-userinfo, as its UTF-8 bytes
  "disposition" sent as Content-Disposition, as its UTF-8 bytes
  "mode"        one of MODES:
     "normal"            GET and POST serve the fixture
     "get_405"           GET gets 405, POST is served
     "always_405"        every method gets 405
     "status"            every request gets "status" with {"message":"status N"}
     "declare_oversize"  the head declares Content-Length 9000000, a few bytes
                         of the body follow, then the connection closes
     "drip"              the head at once, then the body "drip_bytes" bytes
                         (default 16) every "drip_interval_ms" (default 200)
     "hang"              the request is read and never answered (until /__reset)
Header texts may not hold CR or LF. Names are [A-Za-z0-9._~-]+.

Routes on subs.test:443; every reply carries Content-Length, never chunked:
  GET|POST /s/<name>           the fixture (404 {"message":"no such fixture"})
  GET|POST /chain/<n>/<name>   n > 0: 302 to /chain/<n-1>/<name> (query kept);
                               n = 0: as /s/<name>
  GET|POST /to?url=U&status=S  status S (302 when absent) with Location U
                               (U percent-encoded in the query)
  anything else                404 {"message":"not found"}; other methods 405

The trap (listeners "trap:443" and "trap:80" on 127.0.0.10, plain TCP): each
connection is logged (method and target null) and closed at once, nothing
read and nothing answered."""

import base64
import binascii
import copy
import json
import re
import threading

from accounts import header_text
from http1 import Response, json_response

DEFAULT_PROFILE = """proxies:
  - name: Sub
    type: ss
    server: 127.0.0.1
    port: 8388
    cipher: aes-128-gcm
    password: p
proxy-groups:
  - name: Pick
    type: select
    proxies:
      - Sub
rules:
  - MATCH,Pick
"""

MODES = ("normal", "get_405", "always_405", "status", "declare_oversize", "drip", "hang")
DECLARED_OVERSIZE = 9000000
OVERSIZE_SENT_BYTES = 64
DRIP_DEFAULTS = {"drip_bytes": 16, "drip_interval_ms": 200}
NAME = re.compile(r"^[A-Za-z0-9._~-]+$")
PROFILE_TYPE = "text/plain; charset=utf-8"


class SubsError(ValueError):
    pass


def _header_text(value):
    return isinstance(value, str) and "\r" not in value and "\n" not in value


def _whole(value, least):
    return isinstance(value, int) and not isinstance(value, bool) and value >= least


CHECKS = {  # member -> (accepts, what it must be)
    "body": (lambda v: isinstance(v, str), "a text"),
    "body_b64": (lambda v: isinstance(v, str), "standard base64"),
    "size": (lambda v: _whole(v, 0), "a non-negative integer"),
    "etag": (_header_text, "a text without CR or LF"),
    "userinfo": (_header_text, "a text without CR or LF"),
    "disposition": (_header_text, "a text without CR or LF"),
    "mode": (lambda v: v in MODES, f"one of {MODES}"),
    "status": (lambda v: _whole(v, 100) and v <= 599, "a status from 100 to 599"),
    "drip_bytes": (lambda v: _whole(v, 1), "a positive integer"),
    "drip_interval_ms": (lambda v: _whole(v, 0), "a non-negative integer"),
}


def padded(text, size):
    """text with one YAML comment line appended so that it is exactly size bytes."""
    head = text.encode("utf-8")
    if head and not head.endswith(b"\n"):
        head += b"\n"
    filler = size - len(head) - len(b"# \n")
    if filler < 0:
        raise SubsError(f"\"size\" {size} is below the {len(head) + 3} bytes of the body and its comment")
    return head + b"# " + b"x" * filler + b"\n"


def _check_fixture(name, fixture):
    if not isinstance(name, str) or not NAME.match(name):
        raise SubsError(f"fixture name {name!r} must match {NAME.pattern}")
    if not isinstance(fixture, dict):
        raise SubsError(f"fixture {name!r} must be an object")
    for member, value in fixture.items():
        if member not in CHECKS:
            raise SubsError(f"{name}: unknown member {member!r}; there are {sorted(CHECKS)}")
        accepts, wanted = CHECKS[member]
        if not accepts(value):
            raise SubsError(f"{name}: \"{member}\" must be {wanted}")
    if "body" in fixture and "body_b64" in fixture:
        raise SubsError(f"{name}: \"body\" or \"body_b64\", not both")
    if "body_b64" in fixture:
        try:
            base64.b64decode(fixture["body_b64"], validate=True)
        except (binascii.Error, ValueError):
            raise SubsError(f"{name}: \"body_b64\" must be standard base64") from None
        if "size" in fixture:
            raise SubsError(f"{name}: \"size\" pads a text body, not \"body_b64\"")
    if "size" in fixture:
        padded(fixture.get("body", DEFAULT_PROFILE), fixture["size"])
    mode = fixture.get("mode", "normal")
    if (mode == "status") != ("status" in fixture):
        raise SubsError(f"{name}: \"status\" goes with mode \"status\" and only with it")
    if mode != "drip" and set(DRIP_DEFAULTS) & set(fixture):
        raise SubsError(f"{name}: \"drip_bytes\" and \"drip_interval_ms\" go with mode \"drip\" only")


def fixture_body(fixture):
    if "body_b64" in fixture:
        return base64.b64decode(fixture["body_b64"], validate=True)
    text = fixture.get("body", DEFAULT_PROFILE)
    return padded(text, fixture["size"]) if "size" in fixture else text.encode("utf-8")


class SubsFixtures:
    def __init__(self):
        self.lock = threading.Lock()
        self.fixtures = {}

    def update(self, fixtures):
        """Adds or replaces every fixture of the object, or none when one is bad."""
        if not isinstance(fixtures, dict):
            raise SubsError("fixtures are an object of name -> fixture")
        for name, fixture in fixtures.items():
            _check_fixture(name, fixture)
        with self.lock:
            self.fixtures.update(copy.deepcopy(fixtures))

    def get(self, name):
        with self.lock:
            fixture = self.fixtures.get(name)
            return None if fixture is None else copy.deepcopy(fixture)

    def remove(self, name):
        """Drops a fixture, so its link answers 404 from then on."""
        with self.lock:
            self.fixtures.pop(name, None)

    def snapshot(self):
        with self.lock:
            return copy.deepcopy(self.fixtures)

    def reset(self):
        with self.lock:
            self.fixtures.clear()


def _message(status, text):
    return json_response(status, json.dumps({"message": text}, separators=(",", ":")))


def _moved(status, location):
    return Response(status, [("Location", header_text(location)), ("Content-Type", "text/plain")], b"moved")


class SubsRoutes:
    """The table of subs.test:443."""

    def __init__(self, fixtures):
        self.fixtures = fixtures

    def answer(self, request):
        path = request.path
        if request.method not in ("GET", "POST"):
            known = path == "/to" or re.match(r"^/(s|chain/\d+)/[^/]+$", path)
            return _message(405 if known else 404, "method not allowed" if known else "not found")
        if path == "/to":
            return self.to(request)
        served = re.match(r"^/s/([^/]+)$", path)
        if served:
            return self.serve(request, served.group(1))
        chain = re.match(r"^/chain/(\d+)/([^/]+)$", path)
        if chain:
            return self.chain(request, int(chain.group(1)), chain.group(2))
        return _message(404, "not found")

    def serve(self, request, name):
        fixture = self.fixtures.get(name)
        if fixture is None:
            return _message(404, "no such fixture")
        mode = fixture.get("mode", "normal")
        if mode == "always_405" or (mode == "get_405" and request.method == "GET"):
            return _message(405, "method not allowed")
        if mode == "status":
            return _message(fixture["status"], f"status {fixture['status']}")
        headers = [(name, header_text(fixture[member])) for member, name in
                   (("etag", "ETag"), ("userinfo", "subscription-userinfo"), ("disposition", "Content-Disposition"))
                   if member in fixture]
        if request.method == "GET" and "etag" in fixture and request.header("If-None-Match") == fixture["etag"]:
            return Response(304, headers)
        body = fixture_body(fixture)
        headers.append(("Content-Type", PROFILE_TYPE))
        if mode == "declare_oversize":
            return Response(200, headers + [("Content-Length", str(DECLARED_OVERSIZE))], body[:OVERSIZE_SENT_BYTES])
        response = Response(200, headers, body)
        if mode == "drip":
            settings = {**DRIP_DEFAULTS, **fixture}
            response.drip = (settings["drip_bytes"], settings["drip_interval_ms"] / 1000)
        response.withheld = mode == "hang"
        return response

    def chain(self, request, remaining, name):
        if remaining == 0:
            return self.serve(request, name)
        query = request.target.split("?", 1)[1] if "?" in request.target else ""
        return _moved(302, f"/chain/{remaining - 1}/{name}" + (f"?{query}" if query else ""))

    def to(self, request):
        query = request.query
        try:
            status = int(query.get("status", "302"))
        except ValueError:
            return _message(400, "status must be a number")
        url = query.get("url")
        if not url or not _header_text(url):
            return _message(400, "url required, without CR or LF")
        return _moved(status, url)
