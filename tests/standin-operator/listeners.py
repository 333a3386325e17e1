"""Listeners: one accepting socket per address and port, TLS or plain, each
connection served on its own thread with HTTP/1.1 keep-alive."""

import dataclasses
import select
import socket
import ssl
import threading

import http1

HANDSHAKE_SECONDS = 10
TRAP = "trap"   # a listener that logs each connection and closes it unread and unanswered


@dataclasses.dataclass(frozen=True)
class ListenerSpec:
    name: str                  # as tests name it in faults and find it in the log: "host:port"
    address: str
    port: int
    tls_host: str = None       # TLS with this name's certificate; None: plain HTTP
    sealed_only: bool = False  # answers POST /v1/sealed and nothing else
    routes: str = "operator"   # its route table: "operator", "adapter", "subs", "download", "elsewhere" or "plain";
                               # TRAP: no HTTP at all, see Listener._serve


def bind(address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    sock.listen(64)
    return sock


def serve_connections(sock, name, serve):
    """Accepts on `sock` until it is closed, each connection on its own thread."""
    def accept_loop():
        while True:
            try:
                connection, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(connection,), daemon=True).start()
    threading.Thread(target=accept_loop, name=name, daemon=True).start()


def hold(sock, release):
    """Keeps a connection open, answering nothing, until the peer closes it
    or the faults are reset."""
    while not release.is_set():
        try:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable and not sock.recv(65536):
                return
        except (OSError, ValueError):
            return


class Listener:
    def __init__(self, spec, tls_contexts, exchange, faults, log):
        self.spec = spec
        self.tls_contexts = tls_contexts   # "normal", "other-name", "foreign-ca" -> SSLContext; None: plain
        self.exchange = exchange
        self.faults = faults
        self.log = log
        self.sock = bind(spec.address, spec.port)

    def start(self):
        serve_connections(self.sock, self.spec.name, self._serve_guarded)

    def _serve_guarded(self, connection):
        try:
            self._serve(connection)
        except (OSError, EOFError, ssl.SSLError, http1.BadRequest):
            pass
        finally:
            connection.close()

    def _serve(self, connection):
        if self.spec.routes == TRAP:
            self.log.accepted(self.spec.name)
            return
        fault = self.faults.take_at_accept(self.spec.name, self.tls_contexts is not None)
        if fault:
            self.log.connection(self.spec.name, fault)
            if fault.spec.get("action") == "refuse":
                http1.reset(connection)
                return
        if self.tls_contexts:
            context = self.tls_contexts[fault.spec["certificate"] if fault else "normal"]
            connection.settimeout(HANDSHAKE_SECONDS)
            connection = context.wrap_socket(connection, server_side=True)
            connection.settimeout(None)
        with connection:
            self._serve_requests(connection)

    def _serve_requests(self, connection):
        reader = http1.Reader(connection)
        while True:
            try:
                request = http1.read_request(reader, connection)
            except http1.BadRequest:
                http1.write_response(connection, http1.json_response(400, '{"message":"bad request"}'))
                return
            if request is None:
                return
            if not self._answer(connection, request):
                return

    def _answer(self, connection, request):
        """Answers one request; False when the connection is to end."""
        outcome = self.exchange.handle(self.spec, request)
        head_only = request.method == "HEAD"
        if outcome.action == "reset":
            http1.reset(connection)
            return False
        if outcome.action == "hang":
            hold(connection, self.faults.release)
            return False
        if outcome.action == "drip":
            return self._drip(connection, request, outcome.response)
        if outcome.action == "stall":
            response = outcome.response
            connection.sendall(http1.head_bytes(response, len(response.body)))
            connection.sendall(http1.body_bytes(response, response.body)[:outcome.stall_after])
            hold(connection, self.faults.release)
            return False
        http1.write_response(connection, outcome.response, head_only)
        return not http1.wants_close(request) and not http1.has_own_framing(outcome.response)

    def _drip(self, connection, request, response):
        """Sends the head, then the body a few bytes at a time; False when a reset cut it short."""
        size, seconds = response.drip
        release = self.faults.release
        body = http1.body_bytes(response, response.body)
        connection.sendall(http1.head_bytes(response, len(response.body)))
        for start in range(0, len(body), size):
            if start and release.wait(seconds):
                return False
            connection.sendall(body[start:start + size])
        return not http1.wants_close(request)
