"""The UI-bundle documents as every operator origin serves them by default,
and the package they announce."""

import base64
import hashlib
import io
import json
import zipfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

import test_sealed as sealed_helpers
from standin_session import StandinTestCase, by_name, control_ok, exchange, listeners, log_entries, read_material

RELEASE = "/v1/release/quendara?channel=stable&device=0123456789abcdef0123456789abcdef"
TELEMETRY_BODY = b'{"version":7,"event":"ready"}'


def bundle_payload(envelope):
    """The payload of a signed document, after checking its signature with the test bundle key."""
    document = json.loads(envelope)
    key = serialization.load_der_public_key(base64.b64decode(read_material("bundle-signing.pub.b64")))
    raw = base64.b64decode(document["signature"])
    signature = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    key.verify(signature, document["payload"].encode("utf-8"), ec.ECDSA(hashes.SHA256()))
    return document["keyId"], json.loads(document["payload"])


def ask(listener, method, target, body=b""):
    """(status, body) of one request, sealed when the listener takes sealed requests only."""
    if not listener["sealed_only"]:
        status, _, reply = exchange(listener, method, target, body=body)
        return status, reply
    _, data, context = sealed_helpers.sealed_request(method, target, body)
    status, _, reply = sealed_helpers.post_sealed(listener, data)
    assert status == 200, f"sealed exchange answered {status}"
    inner_status, _, inner_body = sealed_helpers.open_and_parse(context, reply)
    return inner_status, inner_body


class BundleDefaultsTest(StandinTestCase):
    def operator_listeners(self):
        return [l for l in listeners() if l["routes"] == "operator"]

    def test_every_origin_answers_the_bundle_paths_by_default(self):
        cases = (  # method, target, body, status
            ("GET", "/v1/revoke/quendara", b"", 404),
            ("POST", "/v1/telemetry/quendara", TELEMETRY_BODY, 204),
            ("GET", RELEASE, b"", 200),
        )
        for listener in self.operator_listeners():
            for method, target, body, expected in cases:
                with self.subTest(listener=listener["name"], target=target):
                    status, reply = ask(listener, method, target, body)
                    self.assertEqual(status, expected)
                    if expected == 200:
                        key_id, payload = bundle_payload(reply)
                        self.assertEqual((key_id, payload["kind"], payload["version"]),
                                         ("bundle-2026-11", "ui-bundle", 7))

    def test_the_log_keeps_the_release_query_and_the_telemetry_body(self):
        primary = self.primary
        ask(primary, "GET", RELEASE)
        ask(primary, "POST", "/v1/telemetry/quendara", TELEMETRY_BODY)
        entries = log_entries()
        self.assertEqual([(e["method"], e["target"]) for e in entries],
                         [("GET", RELEASE), ("POST", "/v1/telemetry/quendara")])
        self.assertEqual(entries[1]["body_text"], TELEMETRY_BODY.decode("ascii"))

    def test_the_default_release_package_is_bundle_7_at_both_paths(self):
        _, payload = bundle_payload(ask(self.primary, "GET", RELEASE)[1])
        package = payload["package"]
        self.assertEqual(package["url"], "https://download.test/files/bundle-quendara-7.zip")
        download = by_name("download.test:443")
        for path in ("/files/bundle-quendara-7.zip", "/v1/release/files/bundle-quendara-7.zip"):
            with self.subTest(path):
                status, _, data = exchange(download, "GET", path)
                self.assertEqual(status, 200)
                self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (package["size"], package["sha256"]))
                with zipfile.ZipFile(io.BytesIO(data)) as archive:
                    self.assertEqual(archive.read("index.html"), b"bundle 7")
                    self.assertEqual(bundle_payload(archive.read("bundle.json"))[1]["version"], 7)

    def test_switched_off_the_bundle_paths_echo_and_the_package_is_gone(self):
        control_ok("POST", "/__bundles", {"enabled": False})
        self.assertEqual(ask(self.primary, "POST", "/v1/telemetry/quendara", b"echoed"), (200, b"echoed"))
        self.assertEqual(ask(self.primary, "GET", "/v1/release/quendara?size=4"), (200, b"0123"))
        self.assertEqual(exchange(by_name("download.test:443"), "GET", "/files/bundle-quendara-7.zip")[0], 404)
