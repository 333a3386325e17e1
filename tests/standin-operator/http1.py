"""HTTP/1.1 on a connected socket: read one request, write one response.

Replies always carry Content-Length or chunked framing (never
close-delimited), unless a fault deliberately supplies its own framing
headers."""

import dataclasses
import socket
import struct
import urllib.parse

MAX_HEADER_BYTES = 64 * 1024
MAX_BODY_BYTES = 64 * 1024 * 1024
CHUNK = 16 * 1024

REASONS = {100: "Continue", 200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed", 408: "Request Timeout", 429: "Too Many Requests",
           500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable",
           504: "Gateway Timeout"}


class BadRequest(Exception):
    pass


@dataclasses.dataclass
class Request:
    method: str
    target: str                 # as sent: path and query
    headers: list               # [(name, value)] in the order received
    body: bytes = b""

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    @property
    def query(self):
        return dict(urllib.parse.parse_qsl(self.target.split("?", 1)[1])) if "?" in self.target else {}

    def header(self, name):
        found = [value for key, value in self.headers if key.lower() == name.lower()]
        return found[-1] if found else None


@dataclasses.dataclass
class Response:
    status: int
    headers: list = dataclasses.field(default_factory=list)   # [(name, value)]
    body: bytes = b""
    chunked: bool = False
    drip: tuple = None         # (bytes, seconds): the listener sends the body that slowly
    withheld: bool = False     # the listener never answers (until the faults are reset)

    def header(self, name):
        found = [value for key, value in self.headers if key.lower() == name.lower()]
        return found[-1] if found else None


def json_response(status, text):
    return Response(status, [("Content-Type", "application/json")], text.encode("utf-8"))


class Reader:
    """Buffered reads from a socket (plain or TLS)."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def line(self, limit=MAX_HEADER_BYTES):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > limit:
                raise BadRequest("line too long")
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def exactly(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def at_eof(self):
        if self.buffer:
            return False
        try:
            self._fill()
            return False
        except EOFError:
            return True


def _read_head(reader):
    line = reader.line().decode("latin-1")
    parts = line.split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise BadRequest(f"bad request line {line!r}")
    headers, size = [], 0
    while True:
        field = reader.line().decode("latin-1")
        size += len(field) + 2
        if size > MAX_HEADER_BYTES:
            raise BadRequest("header section too large")
        if not field:
            return parts[0], parts[1], headers
        name, colon, value = field.partition(":")
        if not colon or not name or name != name.strip():
            raise BadRequest(f"bad header line {field!r}")
        headers.append((name, value.strip(" \t")))


def _read_chunked(reader):
    body = b""
    while True:
        size_text = reader.line().split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise BadRequest("bad chunk size") from None
        if size == 0:
            while reader.line():
                pass  # trailers
            return body
        if len(body) + size > MAX_BODY_BYTES:
            raise BadRequest("body too large")
        body += reader.exactly(size)
        if reader.exactly(2) != b"\r\n":
            raise BadRequest("bad chunk end")


def read_request(reader, sock):
    """The next request on the connection, or None when the peer closed it
    between requests. Answers "Expect: 100-continue" itself."""
    if reader.at_eof():
        return None
    method, target, headers = _read_head(reader)
    request = Request(method, target, headers)
    if (request.header("Expect") or "").lower() == "100-continue":
        sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if "chunked" in (request.header("Transfer-Encoding") or "").lower():
        request.body = _read_chunked(reader)
    elif request.header("Content-Length") is not None:
        try:
            length = int(request.header("Content-Length"))
        except ValueError:
            raise BadRequest("bad Content-Length") from None
        if length < 0 or length > MAX_BODY_BYTES:
            raise BadRequest("bad Content-Length")
        request.body = reader.exactly(length)
    return request


def wants_close(request):
    return (request.header("Connection") or "").lower() == "close"


def has_own_framing(response):
    return response.header("Content-Length") is not None or response.header("Transfer-Encoding") is not None


def head_bytes(response, body_length):
    reason = REASONS.get(response.status, "Status")
    lines = [f"HTTP/1.1 {response.status} {reason}"]
    lines += [f"{name}: {value}" for name, value in response.headers]
    if not has_own_framing(response):
        lines.append("Transfer-Encoding: chunked" if response.chunked else f"Content-Length: {body_length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def body_bytes(response, body):
    """The body as it goes on the wire (chunk framing added when chunked)."""
    if not response.chunked or has_own_framing(response):
        return body
    pieces = [b"%x\r\n%s\r\n" % (len(body[i:i + CHUNK]), body[i:i + CHUNK]) for i in range(0, len(body), CHUNK)]
    return b"".join(pieces) + b"0\r\n\r\n"


def write_response(sock, response, head_only=False):
    sock.sendall(head_bytes(response, len(response.body)))
    if not head_only:
        sock.sendall(body_bytes(response, response.body))


def reset(sock):
    """Closes the connection with a TCP reset instead of an orderly close."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()
