#!/usr/bin/env python3
"""Runs a test program beside two throwaway TLS servers on 127.0.0.1.

    tls_server.py run -- PROGRAM [ARGS...]

Makes a CA and a foreign CA for this run only, and serves "ok" over TLS with a certificate from the CA for
"localhost" on one port and for another name on a second port. The program gets, in its environment:
CORVENT_TLS_CA_PEM, CORVENT_TLS_FOREIGN_CA_PEM, CORVENT_TLS_PORT and CORVENT_TLS_WRONG_NAME_PORT. The exit
status is the program's.
"""
import datetime
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

REPLY = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _builder(subject, issuer, public_key):
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(issuer).public_key(public_key)
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False))


def make_ca(common_name):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (_builder(_name(common_name), _name(common_name), key.public_key())
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                         crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_server_cert(ca_key, ca_cert, host):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (_builder(_name(host), ca_cert.subject, key.public_key())
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=True,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=False,
                                         crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM).decode("ascii")


def write_chain(folder, name, key, cert):
    cert_path = os.path.join(folder, name + ".pem")
    key_path = os.path.join(folder, name + ".key")
    with open(cert_path, "w", encoding="ascii") as out:
        out.write(pem(cert))
    with open(key_path, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return cert_path, key_path


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            with self.server.context.wrap_socket(self.request, server_side=True) as tls:
                tls.settimeout(10)
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                tls.sendall(REPLY)
        except (ssl.SSLError, OSError):
            pass  # the client refused the certificate or went away


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, cert_path, key_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert_path, key_path)


def serve(cert_path, key_path):
    server = Server(cert_path, key_path)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(program):
    with tempfile.TemporaryDirectory(prefix="corvent-tls-") as folder:
        ca_key, ca_cert = make_ca("corvent test CA")
        _, foreign_cert = make_ca("corvent foreign CA")
        good = serve(*write_chain(folder, "localhost", *make_server_cert(ca_key, ca_cert, "localhost")))
        wrong = serve(*write_chain(folder, "elsewhere", *make_server_cert(ca_key, ca_cert, "elsewhere.invalid")))
        environment = dict(os.environ,
                           CORVENT_TLS_CA_PEM=pem(ca_cert),
                           CORVENT_TLS_FOREIGN_CA_PEM=pem(foreign_cert),
                           CORVENT_TLS_PORT=str(good.server_address[1]),
                           CORVENT_TLS_WRONG_NAME_PORT=str(wrong.server_address[1]))
        try:
            return subprocess.call(program, env=environment)
        finally:
            good.shutdown()
            wrong.shutdown()


def main(argv):
    if len(argv) < 4 or argv[1] != "run" or argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    return run(argv[3:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
