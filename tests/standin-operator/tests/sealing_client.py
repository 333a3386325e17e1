"""A client side of the sealed transport written for these tests alone (it
shares no code with the stand-in's), to check the stand-in against it."""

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

REPLY_MIN = 28
REPLY_MAX = 16 * 1024 * 1024 + 1024
BODY_MAX = 16 * 1024 * 1024


class ReplyError(Exception):
    def __init__(self, kind, detail):
        super().__init__(f"{kind}: {detail}")
        self.kind = kind   # "open" or "invalid"


@dataclasses.dataclass
class Context:
    reply_key: bytes
    point: bytes


def request_text(method, target, headers, body, ts):
    document = {"ts": ts, "method": method, "path": target,
                "headers": dict(sorted((k.lower(), v) for k, v in headers.items())),
                "body": base64.b64encode(body).decode("ascii")}
    return json.dumps(document, separators=(",", ":")).encode("utf-8")


def seal(operator_point_b64, label, plaintext, version=1, key_id=None):
    """(sealed bytes, context) for plaintext."""
    operator_point = base64.b64decode(operator_point_b64, validate=True)
    operator = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), operator_point)
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    point = ephemeral.public_key().public_bytes(serialization.Encoding.X962,
                                                serialization.PublicFormat.UncompressedPoint)
    okm = HKDF(hashes.SHA256(), 64, salt=point, info=label).derive(ephemeral.exchange(ec.ECDH(), operator))
    key_id = hashlib.sha256(operator_point).digest()[:4] if key_id is None else key_id
    header = bytes([version]) + key_id + point
    nonce = os.urandom(12)
    return header + nonce + AESGCM(okm[:32]).encrypt(nonce, plaintext, header), Context(okm[32:], point)


def open_reply(context, reply):
    """The reply text, decrypted; ReplyError("open"/"invalid") otherwise."""
    if not REPLY_MIN <= len(reply) <= REPLY_MAX:
        raise ReplyError("invalid", f"reply of {len(reply)} bytes")
    try:
        return AESGCM(context.reply_key).decrypt(reply[:12], reply[12:], context.point)
    except InvalidTag:
        raise ReplyError("open", "authentication failed") from None


def parse_reply(text):
    """(status, headers, body) of a reply text, checked as a client must."""
    try:
        document = json.loads(text)
        status, headers = document["status"], document.get("headers", {})
        body = base64.b64decode(document.get("body", ""), validate=True)
    except (ValueError, KeyError, TypeError) as error:
        raise ReplyError("invalid", f"reply text: {error}") from None
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise ReplyError("invalid", f"status {status!r}")
    token = set("!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
    for name, value in headers.items():
        if not name or not set(name) <= token or any(c in value for c in "\r\n\0"):
            raise ReplyError("invalid", f"header {name!r}: {value!r}")
    if len(body) > BODY_MAX:
        raise ReplyError("invalid", f"body of {len(body)} bytes")
    return status, headers, body
