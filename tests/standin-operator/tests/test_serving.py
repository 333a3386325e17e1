"""Listeners, framing, the ready file and the log."""

import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from standin_session import CONFIG_PATH, StandinTestCase, connect, listeners, log_entries, material, wait_for_log

STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin.py")


class ServingTest(StandinTestCase):
    def test_every_listener_accepts_once_ready(self):
        for listener in listeners():
            with self.subTest(listener["name"]):
                socket.create_connection((listener["address"], listener["port"]), timeout=5).close()
        # The traps log what they take; let them, so that the next test starts with an empty log.
        traps = {listener["name"] for listener in listeners() if listener["routes"] == "trap"}
        wait_for_log(lambda entries: {e["listener"] for e in entries} >= traps)

    def test_replies_are_framed_so_the_connection_stays_open(self):
        connection = connect(self.primary)
        self.addCleanup(connection.close)
        for target in ("/v1/release/echo?size=70000", "/v1/release/echo?size=70000&chunked=1", CONFIG_PATH):
            with self.subTest(target):
                connection.request("GET", target)
                response = connection.getresponse()
                body = response.read()
                framing = response.getheader("Content-Length") or response.getheader("Transfer-Encoding")
                self.assertIn(framing, (str(len(body)), "chunked"))
                self.assertFalse(response.will_close)
        self.assertEqual(len({e["listener"] for e in log_entries()}), 1)

    def test_the_log_keeps_headers_and_the_body_digest(self):
        body = os.urandom(5000)
        connection = connect(self.primary)
        self.addCleanup(connection.close)
        connection.request("POST", "/v1/telemetry/echo", body=body, headers={"X-Check": "one two"})
        self.assertEqual(connection.getresponse().read(), body)
        entry = log_entries()[-1]
        self.assertEqual((entry["method"], entry["target"], entry["status"]),
                         ("POST", "/v1/telemetry/echo", 200))
        self.assertIn(["X-Check", "one two"], entry["headers"])
        self.assertEqual((entry["body_size"], entry["body_sha256"]), (len(body), hashlib.sha256(body).hexdigest()))

    def test_serve_writes_no_ready_file_when_a_listener_cannot_bind(self):
        # The running stand-ins hold every address already.
        with tempfile.TemporaryDirectory() as folder:
            ready = os.path.join(folder, "ready")
            result = subprocess.run([sys.executable, STANDIN, "serve", "--material", material(""), "--ready", ready],
                                    capture_output=True, text=True, timeout=60)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn(listeners()[0]["name"], result.stderr)
            self.assertFalse(os.path.exists(ready))


if __name__ == "__main__":
    unittest.main()
