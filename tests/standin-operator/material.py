"""Test material for the stand-in operator: CAs, server certificates, the
seal and envelope-signing key pairs, the release-signing pair that signs the
test builds' helper payloads and release manifests, the bundle-signing pair
that signs the test builds' UI bundles, the sealing label and deployment.json.

Everything here is made for tests only and regenerated whenever the build
folder is new; nothing of it is ever shipped.
"""

import base64
import datetime
import json
import os
import secrets
import string

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# A name no listener serves, for the wrong-name certificate.
OTHER_NAME = "other-name.test"
LABEL_LENGTH = 17
VALIDITY = datetime.timedelta(days=3650)


def server_cert_file(host):
    return f"{host}.cert.pem"


def server_key_file(host):
    return f"{host}.key.pem"


# The wrong-CA and wrong-name certificates each cover what they must: the
# first every host name (only its issuer is wrong), the second none of them.
FOREIGN_CERT_FILE = "foreign-signed.cert.pem"
FOREIGN_KEY_FILE = "foreign-signed.key.pem"
OTHER_NAME_CERT_FILE = "other-name.cert.pem"
OTHER_NAME_KEY_FILE = "other-name.key.pem"


def _rsa_key():
    # RSA for everything TLS: every TLS stack the tests use (OpenSSL natively,
    # Schannel under Wine) verifies it.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _validity(builder):
    now = datetime.datetime.now(datetime.timezone.utc)
    return builder.not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + VALIDITY)


def _make_ca(common_name):
    key = _rsa_key()
    builder = _validity(x509.CertificateBuilder()
                        .subject_name(_name(common_name)).issuer_name(_name(common_name))
                        .public_key(key.public_key()).serial_number(x509.random_serial_number()))
    builder = (builder
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                            key_encipherment=False, data_encipherment=False,
                                            key_agreement=False, key_cert_sign=True, crl_sign=True,
                                            encipher_only=False, decipher_only=False), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
    return key, builder.sign(key, hashes.SHA256())


def _make_server_cert(ca_key, ca_cert, names):
    key = _rsa_key()
    builder = _validity(x509.CertificateBuilder()
                        .subject_name(_name(names[0])).issuer_name(ca_cert.subject)
                        .public_key(key.public_key()).serial_number(x509.random_serial_number()))
    builder = (builder
               .add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in names]), critical=False)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                            key_encipherment=True, data_encipherment=False,
                                            key_agreement=False, key_cert_sign=False, crl_sign=False,
                                            encipher_only=False, decipher_only=False), critical=True)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                              critical=False))
    return key, builder.sign(ca_key, hashes.SHA256())


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _cert_pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def _write(folder, name, data):
    path = os.path.join(folder, name)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("ascii"))
    os.replace(temporary, path)


def random_label():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(LABEL_LENGTH))


def _write_tls(folder, tls_hosts):
    ca_key, ca_cert = _make_ca("Stand-in operator test CA")
    _write(folder, "ca.key.pem", _key_pem(ca_key))
    _write(folder, "ca.pem", _cert_pem(ca_cert))
    for host in tls_hosts:
        key, cert = _make_server_cert(ca_key, ca_cert, [host])
        _write(folder, server_key_file(host), _key_pem(key))
        _write(folder, server_cert_file(host), _cert_pem(cert))
    key, cert = _make_server_cert(ca_key, ca_cert, [OTHER_NAME])
    _write(folder, OTHER_NAME_KEY_FILE, _key_pem(key))
    _write(folder, OTHER_NAME_CERT_FILE, _cert_pem(cert))

    foreign_key, foreign_cert = _make_ca("Stand-in foreign CA")
    _write(folder, "foreign-ca.key.pem", _key_pem(foreign_key))
    _write(folder, "foreign-ca.pem", _cert_pem(foreign_cert))
    key, cert = _make_server_cert(foreign_key, foreign_cert, list(tls_hosts))
    _write(folder, FOREIGN_KEY_FILE, _key_pem(key))
    _write(folder, FOREIGN_CERT_FILE, _cert_pem(cert))


def _write_signing_keys(folder):
    seal_key = ec.generate_private_key(ec.SECP256R1())
    seal_point = seal_key.public_key().public_bytes(serialization.Encoding.X962,
                                                    serialization.PublicFormat.UncompressedPoint)
    _write(folder, "seal.key.pem", _key_pem(seal_key))
    _write(folder, "seal.pub.b64", base64.b64encode(seal_point).decode("ascii"))
    label = random_label()
    _write(folder, "seal.label", label)

    envelope_key = ec.generate_private_key(ec.SECP256R1())
    spki = envelope_key.public_key().public_bytes(serialization.Encoding.DER,
                                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    _write(folder, "envelope.key.pem", _key_pem(envelope_key))
    _write(folder, "envelope.pub.b64", base64.b64encode(spki).decode("ascii"))
    return base64.b64encode(seal_point).decode("ascii"), label


# The test release-signing pair: the private key signs the descriptors of the
# helper payloads the end-to-end tests install, the public key (standard
# base64 of its SubjectPublicKeyInfo DER) is the one entry of the test builds'
# trusted-key table, under the release key's id.
RELEASE_SIGNING_KEY_FILE = "release-signing-key.pem"
RELEASE_SIGNING_PUBLIC_FILE = "release-signing.pub.b64"
RELEASE_SIGNING_KEY_ID = "release-2026-11"


# The test bundle-signing pair: signs the UI bundles ("bundle.json") and the
# bundle release and revocation documents the stand-ins serve; its public key
# is the one entry of the test builds' UI-bundle key table.
BUNDLE_SIGNING_KEY_FILE = "bundle-signing-key.pem"
BUNDLE_SIGNING_PUBLIC_FILE = "bundle-signing.pub.b64"
BUNDLE_SIGNING_KEY_ID = "bundle-2026-11"

SIGNING_FILES = (RELEASE_SIGNING_KEY_FILE, RELEASE_SIGNING_PUBLIC_FILE,
                 BUNDLE_SIGNING_KEY_FILE, BUNDLE_SIGNING_PUBLIC_FILE)


def _write_signing_pair(folder, key_file, public_file):
    key = ec.generate_private_key(ec.SECP256R1())
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    _write(folder, key_file, _key_pem(key))
    _write(folder, public_file, base64.b64encode(spki).decode("ascii"))


def make_material(folder, deployment):
    """Writes the material into folder. deployment: the host names and
    fallback addresses (primary_host, backup_host, download_host,
    fallback_addresses, and
    tls_hosts, every name that gets a certificate). deployment.json is
    written last, so its presence means the folder is complete."""
    os.makedirs(folder, exist_ok=True)
    _write_tls(folder, deployment["tls_hosts"])
    seal_public_key, label = _write_signing_keys(folder)
    _write_signing_pair(folder, RELEASE_SIGNING_KEY_FILE, RELEASE_SIGNING_PUBLIC_FILE)
    _write_signing_pair(folder, BUNDLE_SIGNING_KEY_FILE, BUNDLE_SIGNING_PUBLIC_FILE)
    document = {
        "primary_host": deployment["primary_host"],
        "backup_host": deployment["backup_host"],
        "download_host": deployment["download_host"],
        "fallback_addresses": list(deployment["fallback_addresses"]),
        "tls_hosts": sorted(deployment["tls_hosts"]),
        "seal_public_key": seal_public_key,
        "seal_label": label,
        "ca_pem_file": "ca.pem",
    }
    _write(folder, "deployment.json", json.dumps(document, indent=2) + "\n")
