"""Faults on direct requests, as the control server names them."""

import http.client
import ssl
import unittest

from standin_session import (CONFIG_PATH, StandinTestCase, add_fault, connect, control, exchange, log_entries,
                             wait_for_log)

# How long a test waits to see that nothing comes; a late answer would still
# be a failure, so a slow machine cannot make these pass wrongly.
QUIET_SECONDS = 0.5


class ConnectionFaultTest(StandinTestCase):
    def test_each_action_ends_the_exchange_its_way_and_is_used_up(self):
        plain = self.fallbacks[0]
        cases = (  # listener, action, what the client sees
            (self.primary, "refuse", (ConnectionResetError,)),
            (plain, "refuse", (ConnectionResetError,)),
            (plain, "reset", (ConnectionResetError,)),
            # Python's TLS layer reports a reset after the handshake as an end of stream
            (self.primary, "reset", (ConnectionResetError, http.client.RemoteDisconnected)),
            (self.primary, "hang", (TimeoutError,)),
        )
        for listener, action, failures in cases:
            with self.subTest(listener=listener["name"], action=action):
                unfaulted = exchange(listener, "GET", "/v1/revoke/echo")[0]
                add_fault({"listener": listener["name"], "count": 1, "fault": action})
                with self.assertRaises(failures):
                    exchange(listener, "GET", "/v1/revoke/echo", timeout=QUIET_SECONDS if action == "hang" else 10)
                entries = wait_for_log(lambda e: e and e[-1]["fault"])
                self.assertEqual(entries[-1]["fault"]["action"], action)
                # refused at accept: nothing read; otherwise the request was read whole
                self.assertEqual(entries[-1]["method"], None if action == "refuse" else "GET")
                self.assertEqual(exchange(listener, "GET", "/v1/revoke/echo")[0], unfaulted)

    def test_stall_sends_the_head_then_nothing(self):
        add_fault({"route": "/v1/release/", "fault": {"action": "stall", "stall_after": 10}})
        connection = connect(self.primary)
        self.addCleanup(connection.close)
        connection.request("GET", "/v1/release/echo?size=100")
        response = connection.getresponse()
        self.assertEqual((response.status, response.getheader("Content-Length")), (200, "100"))
        self.assertEqual(response.read(10), b"0123456789")
        connection.sock.settimeout(QUIET_SECONDS)
        with self.assertRaises(TimeoutError):
            response.read(1)

    def test_reset_lets_hung_connections_go(self):
        add_fault({"fault": "hang"})
        connection = connect(self.primary, timeout=10)
        self.addCleanup(connection.close)
        connection.request("GET", CONFIG_PATH)
        wait_for_log(lambda e: len(e) == 1)
        control("POST", "/__reset")
        with self.assertRaises((ConnectionError, http.client.HTTPException, ssl.SSLError)):
            connection.getresponse()
        self.assertEqual(log_entries(), [])


class AnswerFaultTest(StandinTestCase):
    def test_named_parts_of_the_answer_are_replaced(self):
        add_fault({"route": "/v1/revoke/", "fault": {"status": 429, "headers": {"Retry-After": "7"}, "body": "slow"}})
        add_fault({"route": "/v1/release/", "fault": {"body_size": 262145, "chunked": True}})
        status, headers, body = exchange(self.primary, "GET", "/v1/revoke/echo?size=3")
        self.assertEqual((status, headers["Retry-After"], body), (429, "7", b"slow"))
        status, headers, body = exchange(self.primary, "GET", "/v1/release/echo")
        self.assertEqual((status, headers["Transfer-Encoding"], len(body)), (200, "chunked", 262145))

    def test_listener_method_route_and_count_select_the_requests(self):
        add_fault({"listener": self.backup["name"], "method": "POST", "route": "/v1/telemetry/", "count": 2,
                   "fault": {"status": 503}})
        requests = [
            (self.primary, "POST", "/v1/telemetry/echo", 200),   # another listener
            (self.backup, "GET", "/v1/telemetry/echo", 200),      # another method
            (self.backup, "POST", "/v1/revoke/echo", 200),        # another route
            (self.backup, "POST", "/v1/telemetry/echo", 503),
            (self.backup, "POST", "/v1/telemetry/echo?size=1", 503),
            (self.backup, "POST", "/v1/telemetry/echo", 200),     # used up
        ]
        for listener, method, target, status in requests:
            with self.subTest(listener=listener["name"], method=method, target=target):
                self.assertEqual(exchange(listener, method, target, body=b"")[0], status)

    def test_certificates_for_another_name_or_ca_fail_verification_once(self):
        for certificate in ("other-name", "foreign-ca"):
            with self.subTest(certificate):
                add_fault({"listener": self.primary["name"], "count": 1, "fault": {"certificate": certificate}})
                with self.assertRaises(ssl.SSLCertVerificationError):
                    exchange(self.primary, "GET", CONFIG_PATH)
                self.assertEqual(exchange(self.primary, "GET", CONFIG_PATH)[0], 200)

    def test_faults_that_cannot_work_are_refused_with_a_reason(self):
        cases = {
            "unknown action": {"fault": "explode"},
            "unknown listener": {"listener": "nowhere.test:443", "fault": "hang"},
            "certificate on plain HTTP": {"listener": self.fallbacks[0]["name"],
                                          "fault": {"certificate": "other-name"}},
            "refuse with a route": {"route": "/v1/", "fault": "refuse"},
            "unknown sealed break": {"fault": {"sealed": "melt"}},
            "count zero": {"count": 0, "fault": "hang"},
            "unknown member": {"fault": {"stauts": 500}},
        }
        for name, rule in cases.items():
            with self.subTest(name):
                status, answer = control("POST", "/__fault", rule)
                self.assertEqual(status, 400)
                self.assertTrue(answer["message"])
        self.assertEqual(exchange(self.primary, "GET", CONFIG_PATH)[0], 200)


if __name__ == "__main__":
    unittest.main()
