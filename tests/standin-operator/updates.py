"""The client's release stand-ins on the package host "download.test:443"
(table "download", in front of the bundle packages of bundles.py):

  GET /manifest/quendara.json
      the release manifest, signed when served with the release-signing key
      of the material (key id "release-2026-11" unless "key_id" says another)
  GET /files/quendara-<version>-setup.exe
      the installer of the release: a generated 1 MiB body, or the bytes of
      "installer_file"; Content-Length unless "chunked"
Every other path goes on to the bundle packages. The existing faults apply
(route "/manifest/" or "/files/" on listener "download.test:443").

Control:
  POST /__update  any of
      "enabled"          false: both paths answer 404
      "version"          the release version text (default "1.0.26")
      "notes", "mandatory", "minVersion" (text or null), "published"
      "key_id"           the key id the envelope names (signed with the same key)
      "installer_file"   a file whose bytes are the installer (null: generated)
      "installer_size"   size of the generated installer (default 1048576)
      "size", "sha256"   announced instead of the real ones
      "package_url"      announced instead of the real address
      "extra_bytes"      that many bytes served after the installer
      "chunked"          the installer without Content-Length
      "tampered_payload" the manifest's payload changed after signing
      "tampered_installer" one installer byte changed after the digest
      "manifest_size"    the manifest padded (in "notes") to exactly that many bytes
                           -> 200 {}
  GET  /__update  -> 200 the settings
/__reset puts the defaults back."""

import base64
import hashlib
import json
import os
import threading

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

import material
from http1 import Response, json_response
from routes import RouteTable

BRAND = "quendara"
ORIGIN = "https://download.test"
MANIFEST_PATH = f"/manifest/{BRAND}.json"
FILES_PREFIX = f"/files/{BRAND}-"
INSTALLER_SUFFIX = "-setup.exe"
DEFAULTS = {"enabled": True, "version": "1.0.26", "notes": "稳定性改进", "mandatory": False, "minVersion": None,
            "published": "2026-12-01", "key_id": material.RELEASE_SIGNING_KEY_ID, "installer_file": None,
            "installer_size": 1048576, "size": None, "sha256": None, "package_url": None, "extra_bytes": 0,
            "chunked": False, "tampered_payload": False, "tampered_installer": False, "manifest_size": None}
MAX_INSTALLER = 64 * 1024 * 1024


class UpdateError(ValueError):
    pass


def installer_path(version):
    return f"{FILES_PREFIX}{version}{INSTALLER_SUFFIX}"


def generated_installer(size):
    """Deterministic bytes that no two offsets of a small window repeat."""
    block = hashlib.sha256(b"installer").digest()
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(block + counter.to_bytes(8, "big")).digest()
        counter += 1
    return bytes(out[:size])


def _check(body):
    if not isinstance(body, dict) or not set(body) <= set(DEFAULTS):
        raise UpdateError(f"an object with any of {sorted(DEFAULTS)} is wanted")
    size = body.get("installer_size", 1)
    if not isinstance(size, int) or not 0 <= size <= MAX_INSTALLER:
        raise UpdateError(f"installer_size must be 0 to {MAX_INSTALLER}")
    path = body.get("installer_file")
    if path is not None and not (isinstance(path, str) and os.path.isfile(path)):
        raise UpdateError("installer_file must name an existing file")


class UpdateStandins:
    def __init__(self, folder):
        with open(os.path.join(folder, material.RELEASE_SIGNING_KEY_FILE), "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), password=None)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.settings = dict(DEFAULTS)
            self.built = None

    # ---- control ----
    def update(self, body):
        _check(body)
        with self.lock:
            settings = {**self.settings, **body}
            self.built = self._build(settings)  # a manifest_size too small is refused here
            self.settings = settings

    def snapshot(self):
        with self.lock:
            return dict(self.settings)

    def control_routes(self):
        return {("POST", "/__update"): lambda body: self.update(body()),
                ("GET", "/__update"): lambda _: self.snapshot()}

    # ---- documents ----
    def _sign(self, payload):
        r, s = decode_dss_signature(self.key.sign(payload.encode("utf-8"), ec.ECDSA(hashes.SHA256())))
        return base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii")

    def _envelope(self, settings, release):
        payload = json.dumps(release, separators=(",", ":"), ensure_ascii=False)
        signature = self._sign(payload)
        if settings["tampered_payload"]:
            payload = payload.replace(f'"version":"{release["version"]}"', '"version":"9.9.9"', 1)
        return json.dumps({"payload": payload, "signature": signature, "keyId": settings["key_id"]},
                          separators=(",", ":"), ensure_ascii=False).encode("utf-8")

    def _manifest(self, settings, installer):
        version = settings["version"]
        package = {"url": settings["package_url"] or ORIGIN + installer_path(version),
                   "sha256": settings["sha256"] or hashlib.sha256(installer).hexdigest(),
                   "size": len(installer) if settings["size"] is None else settings["size"]}
        release = {"schema": 1, "brand": BRAND, "version": version, "notes": settings["notes"],
                   "mandatory": settings["mandatory"], "minVersion": settings["minVersion"],
                   "published": settings["published"], "package": package}
        body = self._envelope(settings, release)
        wanted = settings["manifest_size"]
        if wanted is not None:
            # Each ASCII letter added to the notes adds one byte to the envelope.
            if wanted < len(body):
                raise UpdateError(f"the manifest is {len(body)} bytes already")
            release["notes"] += "x" * (wanted - len(body))
            body = self._envelope(settings, release)
        return body

    def _build(self, settings):
        if settings["installer_file"]:
            with open(settings["installer_file"], "rb") as f:
                installer = f.read()
        else:
            installer = generated_installer(settings["installer_size"])
        manifest = self._manifest(settings, installer)
        served = installer
        if settings["tampered_installer"] and served:
            served = served[:-1] + bytes([served[-1] ^ 0xFF])
        served += b"\0" * settings["extra_bytes"]
        return dict(settings), manifest, served

    def _current(self):
        with self.lock:
            if self.built is None:
                self.built = self._build(self.settings)
            return self.built

    # ---- routes ----
    def _manifest_route(self, request):
        settings, manifest, _ = self._current()
        if not settings["enabled"]:
            return json_response(404, '{"message":"not found"}')
        return Response(200, [("Content-Type", "application/json")], manifest)

    def _installer_route(self, request, fallback):
        settings, _, installer = self._current()
        if request.path != installer_path(settings["version"]):
            return fallback(request)
        if not settings["enabled"]:
            return json_response(404, '{"message":"not found"}')
        return Response(200, [("Content-Type", "application/octet-stream")], installer,
                        chunked=settings["chunked"])

    def add_download_routes(self, table):
        """Puts the release paths in front of what `table` (the bundle packages) serves."""
        rest = RouteTable()
        rest.routes = list(table.routes)
        fallback = rest.answer
        table.routes[:0] = [("GET", MANIFEST_PATH, False, self._manifest_route),
                            ("GET", FILES_PREFIX, True, lambda request: self._installer_route(request, fallback))]
