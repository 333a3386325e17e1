"""The sealed transport, operator side: open sealed requests posted to
"/v1/sealed" and seal the replies, optionally breaking them on purpose.

Request: 0x01 | key id (4) | ephemeral point (65) | nonce (12) | AES-256-GCM
ciphertext and tag of the JSON request text, bytes 0..69 as associated data.
Keys: HKDF-SHA256(salt = ephemeral point, ikm = ECDH X coordinate,
info = label, 64 bytes): request key, then reply key.
Reply: nonce (12) | AES-256-GCM of the JSON reply text under the reply key,
the ephemeral point as associated data."""

import base64
import dataclasses
import hashlib
import json
import os

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

VERSION = 1
HEADER_SIZE = 70        # version, key id, ephemeral point: the associated data
NONCE_SIZE = 12
TAG_SIZE = 16
POINT_SIZE = 65
INNER_BODY_LIMIT = 16 * 1024 * 1024

# Ways to break a reply on purpose (the "sealed" member of a fault).
BREAKS = ("short-reply", "flip-byte", "wrong-aad", "wrong-key", "bad-json", "bad-base64",
          "bad-status", "bad-header", "huge-body", "lying-length")


class SealedRequestError(Exception):
    """The posted bytes are no sealed request for this key; answered 400."""


@dataclasses.dataclass
class OpenedRequest:
    plaintext: bytes
    reply_key: bytes
    request_key: bytes
    header: bytes          # bytes 0..69 of the request
    ephemeral_point: bytes


class SealKey:
    def __init__(self, private_key, label):
        self.private_key = private_key
        self.label = label
        self.point = private_key.public_key().public_bytes(serialization.Encoding.X962,
                                                           serialization.PublicFormat.UncompressedPoint)
        self.key_id = hashlib.sha256(self.point).digest()[:4]

    @classmethod
    def load(cls, key_pem_path, label_path):
        with open(key_pem_path, "rb") as f:
            private_key = serialization.load_pem_private_key(f.read(), password=None)
        with open(label_path, "rb") as f:
            label = f.read()
        return cls(private_key, label)

    def open_request(self, data):
        if len(data) < HEADER_SIZE + NONCE_SIZE + TAG_SIZE:
            raise SealedRequestError(f"sealed request of {len(data)} bytes is too short")
        if data[0] != VERSION:
            raise SealedRequestError(f"unknown version {data[0]}")
        if data[1:5] != self.key_id:
            raise SealedRequestError("unknown key id")
        point = data[5:HEADER_SIZE]
        try:
            peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
            shared = self.private_key.exchange(ec.ECDH(), peer)
        except ValueError as error:
            raise SealedRequestError(f"bad ephemeral point: {error}") from None
        keys = HKDF(algorithm=hashes.SHA256(), length=64, salt=point, info=self.label).derive(shared)
        nonce = data[HEADER_SIZE:HEADER_SIZE + NONCE_SIZE]
        try:
            plaintext = AESGCM(keys[:32]).decrypt(nonce, data[HEADER_SIZE + NONCE_SIZE:], data[:HEADER_SIZE])
        except InvalidTag:
            raise SealedRequestError("the request does not open") from None
        return OpenedRequest(plaintext, keys[32:], keys[:32], data[:HEADER_SIZE], point)


def parse_inner_request(plaintext):
    """The opened JSON request text as (method, path, headers dict, body)."""
    try:
        document = json.loads(plaintext.decode("utf-8"))
        body = base64.b64decode(document["body"], validate=True)
        method, path, headers = document["method"], document["path"], document["headers"]
    except (ValueError, KeyError, TypeError) as error:
        raise SealedRequestError(f"bad request text: {error}") from None
    if not isinstance(method, str) or not isinstance(path, str) or not isinstance(headers, dict):
        raise SealedRequestError("bad request text: wrong member types")
    return method, path, headers, body


def inner_reply_text(status, headers, body, break_kind=None):
    """The JSON reply text; headers: [(name, value)], the last of a name wins."""
    headers = {name.lower(): value for name, value in headers}
    if break_kind == "bad-status":
        status = 1000
    elif break_kind == "bad-header":
        headers["bad name"] = "value"
    elif break_kind == "huge-body":
        body = bytes(INNER_BODY_LIMIT + 1)
    elif break_kind == "lying-length":
        headers["content-length"] = str(len(body) + 100)
        headers["transfer-encoding"] = "chunked"
    encoded = base64.b64encode(body).decode("ascii")
    if break_kind == "bad-base64":
        encoded = "not base64!"
    text = json.dumps({"status": status, "headers": headers, "body": encoded}, separators=(",", ":"))
    if break_kind == "bad-json":
        text = text[:-1]
    return text.encode("utf-8")


def seal_reply(opened, plaintext, break_kind=None):
    """The reply bytes for an opened request, broken as break_kind asks."""
    if break_kind == "short-reply":
        return os.urandom(NONCE_SIZE + TAG_SIZE - 1)
    key = opened.request_key if break_kind == "wrong-key" else opened.reply_key
    aad = opened.header if break_kind == "wrong-aad" else opened.ephemeral_point
    nonce = os.urandom(NONCE_SIZE)
    reply = bytearray(nonce + AESGCM(key).encrypt(nonce, plaintext, aad))
    if break_kind == "flip-byte":
        reply[len(reply) // 2] ^= 0x01
    return bytes(reply)
