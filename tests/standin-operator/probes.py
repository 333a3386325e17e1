"""The public services the client probes through its local proxy, stood in
for: the exit-address lookups (trace, geolocation, echo), the twelve unlock
targets and the delay-test address.

Names, paths and the reply formats come from the client's own probe table,
client/runtime/probe/endpoints.json, so the two never drift apart. Each name
has its own loopback address (a listener serves one certificate) with TLS on
443 from the test CA. The stand-in core reaches them through STANDIN_RESOLVE,
which with-standins exports from `standin.py resolve-table`.

Answers no fault changed, every one with a Content-Length:
  trace        <path>          "ip=192.0.2.10" and "loc=DE" among other lines
  geolocation  /               {"success": true, "ip": "192.0.2.10", "country_code": "DE"}
  echo         /?format=json   {"ip": "192.0.2.10"}
  delay test   its path        204
  unlock       its path        200, a small page
  anything else                404
Faults go through the control server as for every listener ("status",
"body_size", "body" for malformed, IPv6 or ip-less replies, "hang" for a
head that never comes, "refuse")."""

import json
import os
import urllib.parse

from http1 import Response, json_response
from listeners import ListenerSpec

TABLE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "runtime", "probe",
                          "endpoints.json")
FIRST_ADDRESS = 40   # 127.0.0.40 onwards, one per name
EXIT_ADDRESS = "192.0.2.10"
EXIT_COUNTRY = "DE"


def _load():
    with open(TABLE_FILE, encoding="utf-8") as f:
        document = json.load(f)
    services = [("trace", document["trace"]), ("geolocation", document["geolocation"]),
                ("echo", document["echo"]), ("delay", document["delayTest"])]
    services += [("unlock", url) for _id, url in document["unlock"]]
    return [(kind, urllib.parse.urlsplit(url)) for kind, url in services]


SERVICES = _load()
NAMES = sorted({url.hostname for _kind, url in SERVICES})
HOSTS = {name: f"127.0.0.{FIRST_ADDRESS + index}" for index, name in enumerate(NAMES)}
LISTENERS = tuple(ListenerSpec(f"{name}:443", HOSTS[name], 443, tls_host=name, routes=f"probe:{name}")
                  for name in NAMES)


def _text(status, body, content_type="text/plain"):
    return Response(status, [("Content-Type", content_type)], body.encode("utf-8"))


def _answer(kind):
    if kind == "trace":
        return _text(200, f"fl=1f1\nh=probe\nip={EXIT_ADDRESS}\nts=0\nvisit_scheme=https\nloc={EXIT_COUNTRY}\n")
    if kind == "geolocation":
        return json_response(200, json.dumps({"success": True, "ip": EXIT_ADDRESS, "country_code": EXIT_COUNTRY}))
    if kind == "echo":
        return json_response(200, json.dumps({"ip": EXIT_ADDRESS}))
    if kind == "delay":
        return Response(204, [], b"")
    return _text(200, "<!doctype html><title>entry</title>", "text/html")


class ProbeRoutes:
    """One name's routes: (path, query) -> the service's answer."""

    def __init__(self, name):
        self.routes = {(url.path or "/", url.query): kind for kind, url in SERVICES if url.hostname == name}

    def answer(self, request):
        query = request.target.split("?", 1)[1] if "?" in request.target else ""
        kind = self.routes.get((request.path, query))
        return _answer(kind) if kind else json_response(404, '{"message":"not found"}')


def route_tables():
    return {f"probe:{name}": ProbeRoutes(name) for name in NAMES}


def resolve_table():
    """STANDIN_RESOLVE for the stand-in core: "name=address;..."."""
    return ";".join(f"{name}={address}" for name, address in HOSTS.items())
