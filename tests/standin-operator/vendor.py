"""The browser-runtime vendor's stand-ins: the short link on "go.vendor.test",
the download host "dl.vendor.test" and "evilvendor.test", a host that merely
contains the vendor's domain. Each listens with TLS on 443 and plain on 80
(tables "vendor-link" and "vendor-file"); every request is in the log.

  GET /fwlink/p/?LinkId=2124703 on go.vendor.test
      302 to the installer address the "ending" setting names:
        "vendor"  https://dl.vendor.test/installer.exe (the default)
        "http"    http://dl.vendor.test/installer.exe
        "evil"    https://evilvendor.test/installer.exe
      any other path or link id: 404
  GET /installer.exe on dl.vendor.test and evilvendor.test
      the installer body with "status" (default 200): "size" bytes (default
      131072), beginning "MZ" unless "mz" is false ("01" then); Content-Length
      always

Control:
  POST /__vendor  any of "ending", "status", "size", "mz" -> 200 {}
  GET  /__vendor  -> 200 the settings
/__reset puts the defaults back."""

import json
import threading

from http1 import Response, json_response
from routes import RouteTable, filler

LINK_HOST = "go.vendor.test"
FILE_HOST = "dl.vendor.test"
EVIL_HOST = "evilvendor.test"
HOSTS = {LINK_HOST: "127.0.0.12", FILE_HOST: "127.0.0.13", EVIL_HOST: "127.0.0.14"}
LINK_PATH = "/fwlink/p/"
LINK_ID = "2124703"
FILE_PATH = "/installer.exe"
ENDINGS = {"vendor": f"https://{FILE_HOST}{FILE_PATH}", "http": f"http://{FILE_HOST}{FILE_PATH}",
           "evil": f"https://{EVIL_HOST}{FILE_PATH}"}
DEFAULTS = {"ending": "vendor", "status": 200, "size": 131072, "mz": True}
MAX_SIZE = 64 * 1024 * 1024


class VendorError(ValueError):
    pass


def listener_specs(spec_type):
    """TLS 443 and plain 80 for each vendor host."""
    specs = []
    for host, address in HOSTS.items():
        table = "vendor-link" if host == LINK_HOST else "vendor-file"
        specs.append(spec_type(f"{host}:443", address, 443, tls_host=host, routes=table))
        specs.append(spec_type(f"{host}:80", address, 80, routes=table))
    return specs


def _check(body):
    if not isinstance(body, dict) or not set(body) <= set(DEFAULTS):
        raise VendorError(f"an object with any of {sorted(DEFAULTS)} is wanted")
    if "ending" in body and body["ending"] not in ENDINGS:
        raise VendorError(f"ending must be one of {sorted(ENDINGS)}")
    for name, low, high in (("status", 100, 599), ("size", 0, MAX_SIZE)):
        value = body.get(name, low)
        if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
            raise VendorError(f"{name} must be a whole number from {low} to {high}")
    if "mz" in body and not isinstance(body["mz"], bool):
        raise VendorError("mz must be true or false")


class VendorStandins:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.settings = dict(DEFAULTS)

    def update(self, body):
        _check(body)
        with self.lock:
            self.settings.update(body)

    def snapshot(self):
        with self.lock:
            return dict(self.settings)

    def control_routes(self):
        return {("POST", "/__vendor"): lambda body: self.update(body()),
                ("GET", "/__vendor"): lambda _: self.snapshot()}

    def _link(self, request):
        if request.query.get("LinkId") != LINK_ID:
            return json_response(404, '{"message":"no such link"}')
        target = ENDINGS[self.snapshot()["ending"]]
        return Response(302, [("Location", target), ("Content-Type", "text/html")], b"moved")

    def _file(self, request):
        settings = self.snapshot()
        size = settings["size"]
        body = filler(size)
        if settings["mz"] and size >= 2:
            body = b"MZ" + body[2:]   # otherwise the filler's "01"
        return Response(settings["status"], [("Content-Type", "application/octet-stream")], body)

    def route_tables(self):
        link, file = RouteTable(), RouteTable()
        link.add("GET", LINK_PATH, self._link)
        file.add("GET", FILE_PATH, self._file)
        return {"vendor-link": link, "vendor-file": file}
