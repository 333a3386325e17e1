"""The client's release manifest and installer on download.test, and that the
bundle packages on the same host still answer behind them."""

import base64
import hashlib
import json

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from standin_session import StandinTestCase, by_name, control, control_ok, exchange, read_material

MANIFEST = "/manifest/quendara.json"


def verified_payload(envelope):
    """(keyId, payload text, whether the release key proves the payload)."""
    document = json.loads(envelope)
    key = serialization.load_der_public_key(base64.b64decode(read_material("release-signing.pub.b64")))
    raw = base64.b64decode(document["signature"])
    signature = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        key.verify(signature, document["payload"].encode("utf-8"), ec.ECDSA(hashes.SHA256()))
        proven = True
    except InvalidSignature:
        proven = False
    return document["keyId"], document["payload"], proven


class UpdateStandinTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        self.download = by_name("download.test:443")

    def manifest(self):
        status, _, body = exchange(self.download, "GET", MANIFEST)
        self.assertEqual(status, 200)
        return body

    def test_the_default_release_is_signed_and_its_installer_matches(self):
        key_id, payload, proven = verified_payload(self.manifest())
        self.assertEqual((key_id, proven), ("release-2026-11", True))
        release = json.loads(payload)
        self.assertEqual((release["schema"], release["brand"], release["version"]), (1, "quendara", "1.0.26"))
        package = release["package"]
        self.assertEqual(package["url"], "https://download.test/files/quendara-1.0.26-setup.exe")
        status, headers, data = exchange(self.download, "GET", "/files/quendara-1.0.26-setup.exe")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Length"], str(len(data)))
        self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (1048576, package["sha256"]))

    def test_settings_change_what_is_served(self):
        cases = (  # settings, what the served manifest must show
            ({"key_id": "release-2099-01"}, lambda k, p, ok: k == "release-2099-01" and ok),
            ({"tampered_payload": True}, lambda k, p, ok: not ok and '"version":"9.9.9"' in p),
            ({"version": "1.0.30", "mandatory": True, "minVersion": "1.0.29"},
             lambda k, p, ok: ok and json.loads(p)["minVersion"] == "1.0.29" and json.loads(p)["mandatory"]),
            ({"size": 5}, lambda k, p, ok: json.loads(p)["package"]["size"] == 5),
        )
        for settings, check in cases:
            with self.subTest(settings):
                control_ok("POST", "/__reset")
                control_ok("POST", "/__update", settings)
                self.assertTrue(check(*verified_payload(self.manifest())))

    def test_the_manifest_is_padded_to_the_size_asked_for(self):
        for size in (65536, 65537):
            with self.subTest(size):
                control_ok("POST", "/__update", {"manifest_size": size})
                body = self.manifest()
                self.assertEqual(len(body), size)
                self.assertTrue(verified_payload(body)[2])
        self.assertEqual(control("POST", "/__update", {"manifest_size": 10})[0], 400)

    def test_installer_faults_change_the_body(self):
        cases = (  # settings, expected body length, whether it hashes to the announced digest
            ({"extra_bytes": 3, "chunked": True}, 1048579, False),
            ({"tampered_installer": True}, 1048576, False),
            ({"installer_size": 1000}, 1000, True),
        )
        for settings, length, matches in cases:
            with self.subTest(settings):
                control_ok("POST", "/__reset")
                control_ok("POST", "/__update", settings)
                package = json.loads(verified_payload(self.manifest())[1])["package"]
                status, headers, data = exchange(self.download, "GET", "/files/quendara-1.0.26-setup.exe")
                self.assertEqual((status, len(data)), (200, length))
                self.assertEqual(hashlib.sha256(data).hexdigest() == package["sha256"], matches)
                self.assertEqual(headers["Content-Length"] is None, settings.get("chunked", False))

    def test_switched_off_and_other_paths(self):
        self.assertEqual(exchange(self.download, "GET", "/files/quendara-1.0.25-setup.exe")[0], 404)
        self.assertEqual(exchange(self.download, "GET", "/files/bundle-quendara-7.zip")[0], 200)
        control_ok("POST", "/__update", {"enabled": False})
        self.assertEqual(exchange(self.download, "GET", MANIFEST)[0], 404)
        self.assertEqual(exchange(self.download, "GET", "/files/quendara-1.0.26-setup.exe")[0], 404)
        self.assertEqual(control("POST", "/__update", {"colour": "red"})[0], 400)
