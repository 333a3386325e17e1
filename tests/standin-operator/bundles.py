"""The UI-bundle stand-ins: the operator's bundle documents and the package
host "download.test:443" (table "download").

On every operator origin, sealed ones too, the operator table answers before
its echo routes:
  GET  /v1/revoke/quendara     the revocation list, signed; 404 while none is set
  GET  /v1/release/quendara    the release descriptor, signed (the query, with
                               channel and device, is in the request log)
  POST /v1/telemetry/quendara  the telemetry status (the body is in the log)
and download.test serves the released package at both package paths,
/files/bundle-quendara-<v>.zip and /v1/release/files/bundle-quendara-<v>.zip.
Other paths under /v1/release/, /v1/revoke/ and /v1/telemetry/ (and these
three, while switched off) echo; switched off, download.test answers 404.

Control:
  POST /__bundles  any of
      "enabled"            true or false
      "release"            null (404) or {"version", optional "key_id"
                           (default "bundle-2026-11"), "tampered_package"
                           (package bytes changed after signing), "sha256"
                           (the digest announced instead), "inner_version"
                           (the version inside the package), "files"
                           ({path: text}, default index.html "bundle <v>")}
      "revocation"         null (404) or {"sequence", "versions"}
      "telemetry_status"   the status telemetry posts get
                           -> 200 {}
  GET  /__bundles  -> 200 the settings
Defaults: switched on, no revocation (404), release 7 (index.html
"bundle 7"), telemetry 204. /__reset puts everything back."""

import base64
import hashlib
import io
import json
import os
import threading
import zipfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

import material
from http1 import Response, json_response
from routes import RouteTable

BRAND = "quendara"
DOWNLOAD_ORIGIN = "https://download.test"
DEFAULTS = {"enabled": True, "release": {"version": 7}, "revocation": None, "telemetry_status": 204}


class BundleError(ValueError):
    pass


def _signed(key, key_id, document):
    payload = json.dumps(document, separators=(",", ":"))
    r, s = decode_dss_signature(key.sign(payload.encode("utf-8"), ec.ECDSA(hashes.SHA256())))
    signature = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii")
    return json.dumps({"payload": payload, "signature": signature, "keyId": key_id}, separators=(",", ":"))


def package_path(version):
    return f"/files/bundle-{BRAND}-{version}.zip"


class BundleStandins:
    def __init__(self, folder):
        with open(os.path.join(folder, material.BUNDLE_SIGNING_KEY_FILE), "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), password=None)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.settings = json.loads(json.dumps(DEFAULTS))
            self.package = None

    # ---- control ----
    def update(self, body):
        if not isinstance(body, dict) or not set(body) <= set(DEFAULTS):
            raise BundleError(f"an object with any of {sorted(DEFAULTS)} is wanted")
        with self.lock:
            self.settings.update(body)
            self.package = None

    def snapshot(self):
        with self.lock:
            return json.loads(json.dumps(self.settings))

    def control_routes(self):
        return {("POST", "/__bundles"): lambda body: self.update(body()),
                ("GET", "/__bundles"): lambda _: self.snapshot()}

    # ---- documents ----
    def _built_package(self, release):
        """(zip bytes, release document) for the release settings."""
        version = release["version"]
        inner = release.get("inner_version", version)
        files = release.get("files") or {"index.html": f"bundle {version}"}
        entries = {path: text.encode("utf-8") for path, text in files.items()}
        payload = {"schema": 1, "kind": "ui-bundle", "brand": BRAND, "version": inner, "shellMin": "1.0.0",
                   "files": [{"path": p, "sha256": hashlib.sha256(b).hexdigest(), "size": len(b)}
                             for p, b in sorted(entries.items())]}
        key_id = release.get("key_id", material.BUNDLE_SIGNING_KEY_ID)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
            for path, data in sorted(entries.items()):
                archive.writestr(path, data)
            archive.writestr("bundle.json", _signed(self.key, key_id, payload))
        data = buffer.getvalue()
        digest = release.get("sha256", hashlib.sha256(data).hexdigest())
        if release.get("tampered_package"):
            data = data[:-1] + bytes([data[-1] ^ 0xFF])
        document = {"schema": 1, "kind": "ui-bundle", "brand": BRAND, "version": version,
                    "package": {"url": DOWNLOAD_ORIGIN + package_path(version), "sha256": digest,
                                "size": len(data)}}
        return data, _signed(self.key, key_id, document)

    def _current(self):
        with self.lock:
            release = self.settings["release"]
            if release is not None and self.package is None:
                self.package = self._built_package(release)
            return self.settings, self.package

    # ---- routes ----
    def _revoke(self, request):
        settings, _ = self._current()
        revocation = settings["revocation"]
        if revocation is None:
            return json_response(404, '{"message":"no revocation list"}')
        document = {"schema": 1, "kind": "ui-revoke", "brand": BRAND, "sequence": revocation["sequence"],
                    "versions": revocation["versions"]}
        return json_response(200, _signed(self.key, material.BUNDLE_SIGNING_KEY_ID, document))

    def _release(self, request):
        _, package = self._current()
        if package is None:
            return json_response(404, '{"message":"no release"}')
        return json_response(200, package[1])

    def _telemetry(self, request):
        settings, _ = self._current()
        return Response(settings["telemetry_status"], [], b"")

    def _download(self, request):
        settings, package = self._current()
        release = settings["release"]
        if not settings["enabled"] or package is None:
            return json_response(404, '{"message":"not found"}')
        if request.path not in (package_path(release["version"]), "/v1/release" + package_path(release["version"])):
            return json_response(404, '{"message":"not found"}')
        return Response(200, [("Content-Type", "application/zip")], package[0])

    def add_operator_routes(self, table, fallback):
        """Puts the bundle documents in front of `fallback` (the echo) on the operator table."""
        def switched(handler):
            return lambda request: handler(request) if self.snapshot()["enabled"] else fallback(request)
        table.routes[:0] = [("GET", f"/v1/revoke/{BRAND}", False, switched(self._revoke)),
                            ("GET", f"/v1/release/{BRAND}", False, switched(self._release)),
                            ("POST", f"/v1/telemetry/{BRAND}", False, switched(self._telemetry))]

    def download_routes(self):
        table = RouteTable()
        table.add("GET", "/", self._download, prefix=True)
        return table
