"""The control server on 127.0.0.1 (plain HTTP, port in the ready file);
every body is JSON, every refusal 400 {"message": why}:

  POST /__fault     a fault (see faults.py)        -> 200 {"id": n}
  POST /__reset     drop every fault and the log, let hung connections go, and
                    put the account panel and the adapter back to their
                    defaults (no accounts, default guest configuration, no
                    invite or e-mail codes, default new-account profile) and
                    drop every subscription fixture (hung and dripping
                    subs.test connections let go too) -> 200 {}
  GET  /__log       -> 200 {"entries": [...]}, see requestlog.py
  GET  /__listeners -> 200 {"listeners": [{"name", "address", "port", "tls", "sealed_only", "routes"}]}
  POST /__accounts  {"accounts": [account...]} replaces the account table -> 200 {}
                    account: "email", "password", "token", "auth_data" (texts);
                    optional "profile" (text), "profile_b64", "plan_name" and
                    "userinfo" (text or null), "u", "d", "transfer_enable",
                    "expired_at" (any JSON), "login_variant" (accounts.py)
  GET  /__accounts  -> 200 {"accounts": [...]} as held now (with sign-ups and new passwords)
  POST /__options   any of {"guest": object (replaced whole), "invite_codes": [texts],
                    "new_account_profile": text} -> 200 {}
  GET  /__codes     -> 200 {"codes": {email: code}}, the e-mail codes sent
  POST /__adapter   any of the adapter settings (adapter.py) -> 200 {}
  GET  /__adapter   -> 200 the adapter settings as they are now
  POST /__subs      {name: fixture, ...} adds or replaces those subs.test
                    fixtures (subs.py), all or none -> 200 {}
  GET  /__subs      -> 200 {name: fixture, ...}, the fixtures held
  POST /__panel/authorize, /__panel/order, /__panel/user, GET /__panel:
                    the panel user API's state, see panel_state.py
  POST|GET /__kx    the second panel back end's switch and state, see kxboard.py
  POST|GET /__bundles  the UI-bundle documents and packages, see bundles.py
  POST|GET /__update   the client's release manifest and installer, see updates.py
  POST|GET /__vendor   the browser runtime vendor's link and installer, see vendor.py"""

import json

import http1
import listeners
from accounts import AccountError
from adapter import AdapterError
from faults import FaultError
from panel_state import PanelError
from subs import SubsError


class ControlServer:
    def __init__(self, address, faults, log, specs, panel, adapter, subs, services, kx):
        self.faults = faults
        self.log = log
        self.specs = specs
        self.panel = panel
        self.adapter = adapter
        self.subs = subs
        self.services = services
        self.kx = kx
        self.extra_resets = []
        self.sock = listeners.bind(address, 0)
        self.port = self.sock.getsockname()[1]
        self.routes = {
            ("POST", "/__fault"): lambda body: {"id": self.faults.add(body())},
            ("POST", "/__reset"): lambda _: self.reset(),
            ("GET", "/__log"): lambda _: {"entries": self.log.snapshot()},
            ("GET", "/__listeners"): lambda _: {"listeners": [_describe(s) for s in self.specs]},
            ("POST", "/__accounts"): lambda body: self.panel.replace_accounts(_member(body(), "accounts")),
            ("GET", "/__accounts"): lambda _: {"accounts": self.panel.snapshot()},
            ("POST", "/__options"): lambda body: self.panel.set_options(body()),
            ("GET", "/__codes"): lambda _: {"codes": self.panel.code_snapshot()},
            ("POST", "/__adapter"): lambda body: self.adapter.update(body()),
            ("GET", "/__adapter"): lambda _: self.adapter.snapshot(),
            ("POST", "/__subs"): lambda body: self.subs.update(body()),
            ("GET", "/__subs"): lambda _: self.subs.snapshot(),
            ("POST", "/__panel/authorize"): lambda body: self.services.authorize(body()),
            ("POST", "/__panel/order"): lambda body: self.services.set_order_status(body()),
            ("POST", "/__panel/user"): lambda body: self.services.set_user(body()),
            ("GET", "/__panel"): lambda _: self.services.snapshot(),
            ("POST", "/__kx"): lambda body: self.kx.set_enabled(body()),
            ("GET", "/__kx"): lambda _: self.kx.snapshot(),
        }

    def add_part(self, routes, reset):
        """More control routes and what /__reset also resets (bundles.py)."""
        self.routes.update(routes)
        self.extra_resets.append(reset)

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

    def reset(self):
        self.faults.reset()
        self.log.clear()
        self.panel.reset()
        self.adapter.reset()
        self.subs.reset()
        self.services.reset()
        self.kx.reset()
        for reset in self.extra_resets:
            reset()

    def answer(self, request):
        handler = self.routes.get((request.method, request.path))
        if handler is None:
            return _json(404, {"message": "no such control route"})
        try:
            answer = handler(lambda: json.loads(request.body.decode("utf-8")))
        except (ValueError, FaultError, AccountError, AdapterError, SubsError, PanelError) as error:
            return _json(400, {"message": str(error)})
        return _json(200, {} if answer is None else answer)


def _member(document, name):
    if not isinstance(document, dict) or name not in document:
        raise ValueError(f"an object with \"{name}\" is wanted")
    return document[name]


def _describe(spec):
    return {"name": spec.name, "address": spec.address, "port": spec.port, "tls": spec.tls_host is not None,
            "sealed_only": spec.sealed_only, "routes": spec.routes}


def _json(status, document):
    return http1.json_response(status, json.dumps(document))
