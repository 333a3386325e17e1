"""The project-configuration panel on adapter.test, its settings (changed
through the control server's POST /__adapter) and the two bystanders:
elsewhere.test, which a redirect must never reach, and adapter.test's plain
HTTP port.

Settings (defaults in DEFAULTS):
  "accept_form"   which sign-in body the panel takes, one of FORMS:
                  "json_account"  JSON object with "account", "email", "password"
                  "json_email"    JSON object with exactly "email", "password"
                  "form_email", "form_account", "form_username"
                                  application/x-www-form-urlencoded with exactly
                                  that name ("email", "account", "username") and "password"
                  JSON forms need Content-Type application/json, the others
                  application/x-www-form-urlencoded
  "reject_status" the status for any other body: {"message":"unsupported login body"}
  "account", "password"   the credentials; wrong ones in the accepted form
                  answer 401 {"message":"bad credentials"} (json_account needs
                  both "account" and "email" to be the account)
  "token", "auth_data"    texts handed out at sign-in; null: left out
  "token_in_root" token and auth_data at the reply's root instead of in "data"
  "login_extra"   members merged into the reply's "data" object
  "profile"       the profile text served by /sub, /open, /enc
  "userinfo"      the subscription-userinfo header on downloads (its UTF-8
                  bytes on the wire); null: no header
  "envelope"      {"key", "aad", "form"}: how /enc wraps the profile. The
                  AES-256-GCM key: "key" decoded when it is canonical padded
                  base64, else its UTF-8 bytes; 32 bytes are used as they are,
                  any other length is replaced by its SHA-256. Random 12-byte
                  nonce, the UTF-8 of "aad" as associated data (none when null).
                  "json": {"nonce","ciphertext","tag"}; "json_alt": {"iv","data",
                  "mac"} (base64 members); "compact": base64(nonce|ciphertext|tag)
                  broken into lines of 64 characters (no final line break).
                  An update merges its members into the current envelope.

Routes on adapter.test:443 (a path matches under any prefix, "/panel/sub" too):
  POST .../api/v1/passport/auth/login   200 {"data":{"token","auth_data",...login_extra}},
                                        or token/auth_data at the root with
                                        "data": login_extra; other methods 405
  GET|POST .../sub?token=T      the profile (403 {"message":"token is error"} for another T)
  GET|POST .../open             the profile, no token
  .../post-only                 POST: as /open; other methods 405
  .../always-405                405 for every method
  GET|POST .../enc?token=T      as /sub with the envelope as the body
  any .../redirect?status=S&to=U   status S (302 when absent) with Location U
  any .../chain/N               N > 0: 307 to .../chain/N-1 (query kept); N = 0: as /open
  GET|POST .../raw?b64=B        200 with the bytes B (standard or URL-safe base64)
  GET|POST .../big?size=N       200 with N ASCII filler bytes
elsewhere.test:443 answers 200 "elsewhere", adapter.test:80 answers 200
"plain", to every request."""

import base64
import binascii
import copy
import hashlib
import json
import os
import re
import threading
import urllib.parse

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from accounts import header_text
from http1 import Response, json_response
from routes import filler

FORMS = ("json_account", "json_email", "form_email", "form_account", "form_username")
ENVELOPE_FORMS = ("json", "json_alt", "compact")
LOGIN_SUFFIX = "/api/v1/passport/auth/login"

DEFAULT_PROFILE = """proxies:
  - name: Adapter
    type: ss
    server: 127.0.0.9
    port: 8389
    cipher: aes-256-gcm
    password: adapter-proxy-pass
proxy-groups:
  - name: Proxy
    type: select
    proxies:
      - Adapter
rules:
  - MATCH,Proxy
"""

DEFAULTS = {
    "accept_form": "json_account",
    "reject_status": 422,
    "account": "user@example.com",
    "password": "adapter-pass",
    "token": "adapter-token",
    "auth_data": "adapter-auth",
    "token_in_root": False,
    "login_extra": {},
    "profile": DEFAULT_PROFILE,
    "userinfo": None,
    "envelope": {"key": "adapter-envelope-key", "aad": None, "form": "json"},
}


class AdapterError(ValueError):
    pass


def _text(value, nullable=False):
    return isinstance(value, str) or (nullable and value is None)


CHECKS = {  # member -> (accepts, what it must be)
    "accept_form": (lambda v: v in FORMS, f"one of {FORMS}"),
    "reject_status": (lambda v: isinstance(v, int) and not isinstance(v, bool) and 100 <= v <= 599,
                      "a status from 100 to 599"),
    "account": (_text, "a text"),
    "password": (_text, "a text"),
    "token": (lambda v: _text(v, True), "a text or null"),
    "auth_data": (lambda v: _text(v, True), "a text or null"),
    "token_in_root": (lambda v: isinstance(v, bool), "true or false"),
    "login_extra": (lambda v: isinstance(v, dict), "an object"),
    "profile": (_text, "a text"),
    "userinfo": (lambda v: _text(v, True), "a text or null"),
    "envelope": (lambda v: isinstance(v, dict), "an object"),
}


def _check_envelope(envelope):
    if set(envelope) - {"key", "aad", "form"}:
        raise AdapterError("\"envelope\" holds \"key\", \"aad\" and \"form\" only")
    if not _text(envelope["key"]) or not _text(envelope["aad"], True) or envelope["form"] not in ENVELOPE_FORMS:
        raise AdapterError(f"\"envelope\": \"key\" a text, \"aad\" a text or null, \"form\" one of {ENVELOPE_FORMS}")


class AdapterSettings:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.values = copy.deepcopy(DEFAULTS)

    def update(self, partial):
        if not isinstance(partial, dict):
            raise AdapterError("adapter settings are an object")
        for member, value in partial.items():
            if member not in CHECKS:
                raise AdapterError(f"unknown adapter setting {member!r}; there are {sorted(CHECKS)}")
            accepts, wanted = CHECKS[member]
            if not accepts(value):
                raise AdapterError(f"\"{member}\" must be {wanted}")
        with self.lock:
            envelope = {**self.values["envelope"], **partial.get("envelope", {})}
            _check_envelope(envelope)
            self.values.update(copy.deepcopy(partial))
            self.values["envelope"] = envelope

    def snapshot(self):
        with self.lock:
            return copy.deepcopy(self.values)


def envelope_key(text):
    try:
        decoded = base64.b64decode(text, validate=True)
        key = decoded if base64.b64encode(decoded).decode("ascii") == text else text.encode("utf-8")
    except (binascii.Error, ValueError):
        key = text.encode("utf-8")
    return key if len(key) == 32 else hashlib.sha256(key).digest()


def seal_envelope(plaintext, envelope):
    """(content type, body) of plaintext wrapped as the envelope setting says."""
    nonce = os.urandom(12)
    aad = envelope["aad"].encode("utf-8") if envelope["aad"] is not None else None
    sealed = AESGCM(envelope_key(envelope["key"])).encrypt(nonce, plaintext, aad)
    ciphertext, tag = sealed[:-16], sealed[-16:]
    if envelope["form"] == "compact":
        text = base64.b64encode(nonce + sealed).decode("ascii")
        return "text/plain", "\n".join(text[i:i + 64] for i in range(0, len(text), 64)).encode("ascii")
    names = ("nonce", "ciphertext", "tag") if envelope["form"] == "json" else ("iv", "data", "mac")
    document = {name: base64.b64encode(part).decode("ascii") for name, part in zip(names, (nonce, ciphertext, tag))}
    return "application/json", json.dumps(document, separators=(",", ":")).encode("ascii")


def _message(status, text):
    return json_response(status, json.dumps({"message": text}, separators=(",", ":")))


def login_form(request):
    """(form name, {member: value}) of a sign-in body; form None when it is none of FORMS."""
    content_type = (request.header("Content-Type") or "").split(";", 1)[0].strip().lower()
    try:
        text = request.body.decode("utf-8")
        if content_type == "application/json":
            document = json.loads(text)
            if isinstance(document, dict):
                members = set(document)
                if members == {"email", "password"}:
                    return "json_email", document
                if {"account", "email", "password"} <= members:
                    return "json_account", document
        elif content_type == "application/x-www-form-urlencoded":
            pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=True)
            fields = dict(pairs)
            for name in ("email", "account", "username"):
                if len(pairs) == 2 and set(fields) == {name, "password"}:
                    return "form_" + name, fields
    except ValueError:
        pass
    return None, {}


def _query_bytes(text):
    text = text.replace(" ", "+").replace("-", "+").replace("_", "/")
    return base64.b64decode(text + "=" * (-len(text) % 4), validate=True)


class AdapterRoutes:
    """The table of adapter.test:443."""

    def __init__(self, settings):
        self.settings = settings
        self.routes = (  # (path suffix, methods or None for any, handler)
            ("/post-only", ("POST",), self.open),
            ("/always-405", (), None),
            ("/sub", ("GET", "POST"), self.sub),
            ("/open", ("GET", "POST"), self.open),
            ("/enc", ("GET", "POST"), self.enc),
            ("/redirect", None, self.redirect),
            ("/raw", ("GET", "POST"), self.raw),
            ("/big", ("GET", "POST"), self.big),
            (LOGIN_SUFFIX, ("POST",), self.login),
        )

    def answer(self, request):
        path = request.path
        chain = re.search(r"/chain/(\d+)$", path)
        if chain:
            return self.chain(request, path[:chain.start()], int(chain.group(1)))
        for suffix, methods, handler in self.routes:
            if path.endswith(suffix):
                if methods is not None and request.method not in methods:
                    return _message(405, "method not allowed")
                return handler(request)
        return _message(404, "not found")

    def login(self, request):
        values = self.settings.snapshot()
        form, fields = login_form(request)
        if form != values["accept_form"]:
            return _message(values["reject_status"], "unsupported login body")
        names = {"json_account": ("account", "email"), "json_email": ("email",), "form_email": ("email",),
                 "form_account": ("account",), "form_username": ("username",)}[form]
        if any(fields.get(name) != values["account"] for name in names) or fields.get("password") != values["password"]:
            return _message(401, "bad credentials")
        issued = {name: values[name] for name in ("token", "auth_data") if values[name] is not None}
        if values["token_in_root"]:
            document = {**issued, "data": values["login_extra"]}
        else:
            document = {"data": {**issued, **values["login_extra"]}}
        return json_response(200, json.dumps(document, separators=(",", ":"), ensure_ascii=False))

    def _download(self, body, content_type="text/plain; charset=utf-8"):
        headers = [("Content-Type", content_type)]
        userinfo = self.settings.snapshot()["userinfo"]
        if userinfo is not None:
            headers.append(("subscription-userinfo", header_text(userinfo)))
        return Response(200, headers, body)

    def _token_refused(self, request):
        token = self.settings.snapshot()["token"]
        return token is None or request.query.get("token") != token

    def sub(self, request):
        if self._token_refused(request):
            return _message(403, "token is error")
        return self.open(request)

    def open(self, _request):
        return self._download(self.settings.snapshot()["profile"].encode("utf-8"))

    def enc(self, request):
        if self._token_refused(request):
            return _message(403, "token is error")
        values = self.settings.snapshot()
        content_type, body = seal_envelope(values["profile"].encode("utf-8"), values["envelope"])
        return self._download(body, content_type)

    def redirect(self, request):
        query = request.query
        try:
            status = int(query.get("status", "302"))
        except ValueError:
            return _message(400, "status must be a number")
        if "to" not in query:
            return _message(400, "to required")
        return Response(status, [("Location", query["to"]), ("Content-Type", "text/plain")], b"moved")

    def chain(self, request, prefix, remaining):
        if remaining == 0:
            return self.open(request)
        query = request.target.split("?", 1)[1] if "?" in request.target else ""
        location = f"{prefix}/chain/{remaining - 1}" + (f"?{query}" if query else "")
        return Response(307, [("Location", location), ("Content-Type", "text/plain")], b"moved")

    def raw(self, request):
        try:
            body = _query_bytes(request.query.get("b64", ""))
        except (binascii.Error, ValueError):
            return _message(400, "b64 must be base64")
        return self._download(body, "application/octet-stream")

    def big(self, request):
        try:
            size = int(request.query.get("size", ""))
        except ValueError:
            size = -1
        if size < 0:
            return _message(400, "size must be a non-negative number")
        return self._download(filler(size))


class FixedAnswer:
    """A table that answers every request alike."""

    def __init__(self, text):
        self.text = text

    def answer(self, _request):
        return Response(200, [("Content-Type", "text/plain")], self.text.encode("ascii"))
