"""One request on a listener: the fault that hits it, the sealed wrapping,
the route that answers, and its log entry. Only listeners of the operator
table open sealed requests."""

import dataclasses

import requestlog
import sealed
from http1 import Request, Response, json_response
from routes import filler

SEALED_PATH = "/v1/sealed"


@dataclasses.dataclass
class Outcome:
    action: str                    # "respond", "reset", "hang", "stall" or "drip"
    response: Response = None
    stall_after: int = 0


def _delivery(response):
    """How the listener sends an answer no fault changed: a route may withhold it or drip it."""
    if response.withheld:
        return "hang"
    return "drip" if response.drip else "respond"


def apply_overrides(response, spec):
    """The response with the parts a fault names replaced."""
    response = dataclasses.replace(response, headers=list(response.headers))
    if "status" in spec:
        response.status = spec["status"]
    if "headers" in spec:
        names = {name.lower() for name, _ in spec["headers"]}
        response.headers = [h for h in response.headers if h[0].lower() not in names] + list(spec["headers"])
    if "body" in spec:
        response.body = spec["body"].encode("utf-8")
    if "body_size" in spec:
        response.body = filler(spec["body_size"])
    if "chunked" in spec:
        response.chunked = bool(spec["chunked"])
    return response


class Exchange:
    def __init__(self, faults, log, seal_key, route_tables):
        self.faults = faults
        self.log = log
        self.seal_key = seal_key
        self.route_tables = route_tables

    def handle(self, spec, request):
        carrier = spec.routes == "operator" and request.method == "POST" and request.path == SEALED_PATH
        entry = self.log.request(spec.name, request, sealed_carrier=carrier)
        if carrier:
            response, fault = self._sealed(spec, request, entry)
        else:
            fault = self._take(entry, spec.name, request.method, request.path)
            if spec.sealed_only:
                response = json_response(404, '{"message":"not found"}')
            else:
                response = self.route_tables[spec.routes].answer(request)
            if fault:
                response = apply_overrides(response, fault.spec)
        action = fault.spec.get("action", "respond") if fault else _delivery(response)
        if action != "hang" and action != "reset":
            entry["status"] = response.status
        return Outcome(action, response, fault.spec.get("stall_after", 0) if fault else 0)

    def _take(self, entry, listener, method, path, **kinds):
        fault = self.faults.take_for_request(listener, method, path, **kinds)
        if fault:
            entry["fault"] = fault.describe()
        return fault

    def _sealed(self, spec, request, entry):
        """The answer to a POST of a sealed request, and the fault that acts."""
        outer = self._take(entry, spec.name, request.method, request.path, sealed_context=True, carrier=True)
        try:
            opened = self.seal_key.open_request(request.body)
            method, path, headers, body = sealed.parse_inner_request(opened.plaintext)
        except sealed.SealedRequestError as error:
            entry["sealed_error"] = str(error)
            response = json_response(400, '{"message":"bad sealed request"}')
            return (apply_overrides(response, outer.spec) if outer else response), outer
        entry["inner"] = requestlog.inner_entry(opened.plaintext, method, path, headers, body)
        inner_request = Request(method, path, list(headers.items()), body)
        inner = None if outer else self._take(entry, spec.name, method, inner_request.path, sealed_context=True)
        inner_response = self.route_tables[spec.routes].answer(inner_request)
        if inner:
            inner_response = apply_overrides(inner_response, inner.spec)
        entry["inner"]["status"] = inner_response.status
        breaking = (outer or inner).spec.get("sealed") if (outer or inner) else None
        text = sealed.inner_reply_text(inner_response.status, inner_response.headers, inner_response.body, breaking)
        reply = sealed.seal_reply(opened, text, breaking)
        response = Response(200, [("Content-Type", "application/octet-stream")], reply)
        if outer:
            response = apply_overrides(response, outer.spec)
        return response, outer or inner
