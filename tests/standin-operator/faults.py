"""The fault table: what the control server asked the listeners to do wrong.

A fault, as posted to /__fault:
  {"listener": "primary.test:443",   any listener when absent
   "route": "/v1/release/",          a path prefix; any path when absent
   "method": "GET",                  any method when absent
   "count": 1,                       how many requests it hits; every one when absent
   "fault": {...}}                   what happens, below (a bare action text is short for {"action": ...})

"fault" members:
  "action": "refuse"   close the connection right at accept, with a reset
            "reset"    read the request, then close with a reset
            "hang"     read the request, never answer
            "stall"    send the head (and "stall_after" body bytes), then nothing more
  "status", "headers" ({name: value} or [[name, value]]), "body" (text) or
  "body_size" (that many bytes), "chunked": replace those parts of the answer;
      headers naming Content-Length or Transfer-Encoding replace the framing
  "certificate": "other-name" | "foreign-ca"   the TLS handshake presents that certificate
  "sealed": one of sealed.BREAKS                the sealed reply is broken that way

"refuse" and "certificate" act at accept, before any request: such faults
take no "route" or "method". A sealed request is matched by its opened method
and path, as the caller meant it; only a fault whose "route" is "/v1/sealed"
matches the POST that carries it (its status then is the outer one). A fault
with "sealed" matches sealed requests only. One fault at most acts on a
request."""

import dataclasses
import threading

import sealed

CONNECTION_ACTIONS = ("refuse",)
REQUEST_ACTIONS = ("reset", "hang", "stall")
CERTIFICATES = ("other-name", "foreign-ca")
RULE_MEMBERS = {"listener", "route", "method", "count", "fault"}
FAULT_MEMBERS = {"action", "status", "headers", "body", "body_size", "chunked", "stall_after",
                 "certificate", "sealed"}


class FaultError(ValueError):
    pass


@dataclasses.dataclass
class Fault:
    id: int
    listener: str
    route: str
    method: str
    remaining: int           # None: every time
    spec: dict

    @property
    def at_accept(self):
        return self.spec.get("action") in CONNECTION_ACTIONS or "certificate" in self.spec

    def describe(self):
        return {"id": self.id, **self.spec}


def _check_headers(headers):
    if isinstance(headers, dict):
        headers = list(headers.items())
    if not isinstance(headers, list) or not all(
            isinstance(pair, (list, tuple)) and len(pair) == 2 and all(isinstance(x, str) for x in pair)
            for pair in headers):
        raise FaultError("\"headers\" must be an object of texts or a list of [name, value]")
    return [tuple(pair) for pair in headers]


def _check_spec(spec):
    if isinstance(spec, str):
        spec = {"action": spec}
    if not isinstance(spec, dict):
        raise FaultError("\"fault\" must be an object or an action text")
    unknown = set(spec) - FAULT_MEMBERS
    if unknown:
        raise FaultError(f"unknown fault members {sorted(unknown)}")
    spec = dict(spec)
    if "action" in spec and spec["action"] not in CONNECTION_ACTIONS + REQUEST_ACTIONS:
        raise FaultError(f"unknown action {spec['action']!r}")
    if "certificate" in spec and spec["certificate"] not in CERTIFICATES:
        raise FaultError(f"unknown certificate {spec['certificate']!r}")
    if "sealed" in spec and spec["sealed"] not in sealed.BREAKS:
        raise FaultError(f"unknown sealed break {spec['sealed']!r}")
    for member in ("status", "body_size", "stall_after"):
        if member in spec and (not isinstance(spec[member], int) or spec[member] < 0):
            raise FaultError(f"\"{member}\" must be a non-negative integer")
    if "body" in spec and not isinstance(spec["body"], str):
        raise FaultError("\"body\" must be a text")
    if "headers" in spec:
        spec["headers"] = _check_headers(spec["headers"])
    return spec


class FaultTable:
    def __init__(self, listener_names, tls_listener_names):
        self.listener_names = set(listener_names)
        self.tls_listener_names = set(tls_listener_names)
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1
        self.release = threading.Event()   # set on reset: hung connections let go

    def add(self, rule):
        if not isinstance(rule, dict) or set(rule) - RULE_MEMBERS or "fault" not in rule:
            raise FaultError(f"a fault is an object of {sorted(RULE_MEMBERS)} with \"fault\"")
        spec = _check_spec(rule["fault"])
        listener, route, method = rule.get("listener"), rule.get("route"), rule.get("method")
        count = rule.get("count")
        if listener is not None and listener not in self.listener_names:
            raise FaultError(f"no listener {listener!r}; there are {sorted(self.listener_names)}")
        if count is not None and (not isinstance(count, int) or count < 1):
            raise FaultError("\"count\" must be a positive integer")
        with self.lock:
            fault = Fault(self.next_id, listener, route, method, count, spec)
            if fault.at_accept and (route is not None or method is not None):
                raise FaultError("a fault acting at accept cannot name a route or method")
            if "certificate" in spec and listener is not None and listener not in self.tls_listener_names:
                raise FaultError(f"{listener} speaks no TLS")
            self.next_id += 1
            self.faults.append(fault)
            return fault.id

    def reset(self):
        with self.lock:
            self.faults.clear()
            self.release.set()
            self.release = threading.Event()

    def _take(self, predicate):
        with self.lock:
            for fault in self.faults:
                if predicate(fault):
                    if fault.remaining is not None:
                        fault.remaining -= 1
                        if fault.remaining == 0:
                            self.faults.remove(fault)
                    return fault
        return None

    def take_at_accept(self, listener, tls):
        return self._take(lambda f: f.at_accept and f.listener in (None, listener)
                          and (tls or "certificate" not in f.spec))

    def take_for_request(self, listener, method, path, sealed_context=False, carrier=False):
        """The first fault for this request, used up by one. sealed_context:
        the request is sealed (the carrying POST or the opened request);
        carrier: it is the carrying POST, which only its own route matches."""
        return self._take(lambda f: not f.at_accept and f.listener in (None, listener)
                          and (f.method is None or f.method == method)
                          and (f.route == path if carrier else f.route is None or path.startswith(f.route))
                          and (sealed_context or "sealed" not in f.spec))
