"""The control server on 127.0.0.1 (plain HTTP, port in the ready file):

  POST /__fault   a fault (see faults.py)        -> 200 {"id": n}, or 400 {"message": why}
  POST /__reset   drop every fault and the log, let hung connections go -> 200 {}
  GET  /__log     -> 200 {"entries": [...]}, see requestlog.py
  GET  /__listeners -> 200 {"listeners": [{"name", "address", "port", "tls", "sealed_only"}]}"""

import json

import http1
import listeners
from faults import FaultError


class ControlServer:
    def __init__(self, address, faults, log, specs):
        self.faults = faults
        self.log = log
        self.specs = specs
        self.sock = listeners.bind(address, 0)
        self.port = self.sock.getsockname()[1]

    def start(self):
        listeners.serve_connections(self.sock, "control", self._serve)

    def _serve(self, connection):
        with connection:
            reader = http1.Reader(connection)
            try:
                while (request := http1.read_request(reader, connection)) is not None:
                    http1.write_response(connection, self.answer(request))
                    if http1.wants_close(request):
                        return
            except (OSError, EOFError, http1.BadRequest):
                return

    def answer(self, request):
        route = (request.method, request.path)
        if route == ("POST", "/__fault"):
            try:
                fault_id = self.faults.add(json.loads(request.body.decode("utf-8")))
            except (ValueError, FaultError) as error:
                return _json(400, {"message": str(error)})
            return _json(200, {"id": fault_id})
        if route == ("POST", "/__reset"):
            self.faults.reset()
            self.log.clear()
            return _json(200, {})
        if route == ("GET", "/__log"):
            return _json(200, {"entries": self.log.snapshot()})
        if route == ("GET", "/__listeners"):
            return _json(200, {"listeners": [
                {"name": s.name, "address": s.address, "port": s.port, "tls": s.tls_host is not None,
                 "sealed_only": s.sealed_only} for s in self.specs]})
        return _json(404, {"message": "no such control route"})


def _json(status, document):
    return http1.json_response(status, json.dumps(document))
