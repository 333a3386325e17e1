"""The subscription server on subs.test, its fixtures, and the trap."""

import base64
import json
import socket
import ssl
import unittest
import urllib.parse

from standin_session import StandinTestCase, control, control_ok, exchange, log_entries, tls_context, wait_for_log

# How long a test waits to see that nothing comes; a late answer would still
# be a failure, so a slow machine cannot make these pass wrongly.
QUIET_SECONDS = 0.5
TRAP_ADDRESS = "127.0.0.10"


def set_subs(**fixtures):
    control_ok("POST", "/__subs", fixtures)


def logged_header(entry, name):
    found = [value for key, value in entry["headers"] if key.lower() == name.lower()]
    return found[-1] if found else None


def utf8_header(headers, name):
    """A header value as the UTF-8 text its bytes spell (http.client reads latin-1)."""
    value = headers[name]
    return None if value is None else value.encode("latin-1").decode("utf-8")


def raw_tls(request):
    """A TLS socket to subs.test that has sent request."""
    sock = tls_context().wrap_socket(socket.create_connection(("subs.test", 443), timeout=10),
                                     server_hostname="subs.test")
    sock.sendall(request)
    return sock


def read_to_end(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


class SubsTestCase(StandinTestCase):
    def default_profile(self):
        set_subs(plain={})
        return exchange(self.subs, "GET", "/s/plain")[2]


class FixtureTest(SubsTestCase):
    def test_a_fixture_is_served_with_its_headers_and_length(self):
        set_subs(full={"body": "proxies: []\n# 节点\n", "etag": '"v1"', "userinfo": "upload=1; 备注=流量",
                       "disposition": "attachment;filename*=UTF-8''%E8%AE%A2%E9%98%85"},
                 raw={"body_b64": base64.b64encode(b"\xff\xfe\x00raw").decode()})
        for method in ("GET", "POST"):
            with self.subTest(method):
                status, headers, body = exchange(self.subs, method, "/s/full")
                self.assertEqual((status, body.decode("utf-8")), (200, "proxies: []\n# 节点\n"))
                self.assertEqual(headers["Content-Length"], str(len(body)))
                self.assertIsNone(headers["Transfer-Encoding"])
                self.assertEqual(headers["ETag"], '"v1"')
                self.assertEqual(utf8_header(headers, "subscription-userinfo"), "upload=1; 备注=流量")
                self.assertEqual(headers["Content-Disposition"], "attachment;filename*=UTF-8''%E8%AE%A2%E9%98%85")
        status, headers, body = exchange(self.subs, "GET", "/s/raw")
        self.assertEqual((status, body), (200, b"\xff\xfe\x00raw"))
        self.assertIsNone(headers["ETag"])
        self.assertIsNone(headers["subscription-userinfo"])

    def test_the_default_profile_has_one_proxy_a_group_and_a_rule(self):
        body = self.default_profile().decode("ascii")
        for line in ("  - name: Sub", "    type: ss", "    server: 127.0.0.1", "    port: 8388",
                     "    cipher: aes-128-gcm", "    password: p", "  - name: Pick", "    type: select",
                     "      - Sub", "  - MATCH,Pick"):
            self.assertIn(line + "\n", body)

    def test_unknown_fixtures_and_paths_get_404(self):
        set_subs(known={})
        for target, message in (("/s/unknown", "no such fixture"), ("/chain/0/unknown", "no such fixture"),
                                ("/s/known/more", "not found"), ("/known", "not found")):
            with self.subTest(target):
                status, _, body = exchange(self.subs, "GET", target)
                self.assertEqual((status, json.loads(body)), (404, {"message": message}))

    def test_only_a_get_with_the_exact_etag_gets_304(self):
        set_subs(tagged={"etag": '"abc"', "userinfo": "upload=2", "disposition": "attachment; filename=t"})
        cases = (  # method, If-None-Match, status
            ("GET", '"abc"', 304), ("GET", "abc", 200), ('GET', 'W/"abc"', 200), ("GET", '"abd"', 200),
            ("GET", None, 200), ("POST", '"abc"', 200))
        for method, sent, status in cases:
            with self.subTest(method=method, sent=sent):
                headers = {} if sent is None else {"If-None-Match": sent}
                answer = exchange(self.subs, method, "/s/tagged", headers=headers)
                self.assertEqual(answer[0], status)
                self.assertEqual((answer[1]["ETag"], answer[1]["subscription-userinfo"]), ('"abc"', "upload=2"))
                self.assertEqual(answer[1]["Content-Disposition"], "attachment; filename=t")
                self.assertEqual(answer[2] == b"", status == 304)
                self.assertEqual(logged_header(log_entries()[-1], "If-None-Match"), sent)

    def test_modes_refuse_methods_or_answer_a_status(self):
        set_subs(get405={"mode": "get_405"}, all405={"mode": "always_405"},
                 gone={"mode": "status", "status": 410}, busy={"mode": "status", "status": 503})
        cases = (  # fixture, method, status, body when it is no profile
            ("get405", "GET", 405, {"message": "method not allowed"}), ("get405", "POST", 200, None),
            ("all405", "GET", 405, {"message": "method not allowed"}),
            ("all405", "POST", 405, {"message": "method not allowed"}),
            ("gone", "GET", 410, {"message": "status 410"}), ("busy", "POST", 503, {"message": "status 503"}))
        profile = self.default_profile()
        for name, method, status, message in cases:
            with self.subTest(name=name, method=method):
                answer = exchange(self.subs, method, "/s/" + name)
                self.assertEqual(answer[0], status)
                if message is None:
                    self.assertEqual(answer[2], profile)
                else:
                    self.assertEqual(json.loads(answer[2]), message)

    def test_a_sized_fixture_is_the_profile_and_one_comment_line_of_exactly_that_size(self):
        profile = self.default_profile()
        for size in (8388608, 8388609, len(profile) + 3):
            with self.subTest(size):
                set_subs(big={"size": size})
                status, headers, body = exchange(self.subs, "GET", "/s/big", timeout=60)
                self.assertEqual((status, len(body), headers["Content-Length"]), (200, size, str(size)))
                self.assertTrue(body.startswith(profile))
                tail = body[len(profile):]
                self.assertTrue(tail.startswith(b"# ") and tail.endswith(b"\n"), tail[:20])
                self.assertEqual(tail.count(b"\n"), 1)

    def test_declared_oversize_sends_a_few_bytes_then_closes(self):
        set_subs(over={"mode": "declare_oversize"})
        sock = raw_tls(b"GET /s/over HTTP/1.1\r\nHost: subs.test\r\n\r\n")
        with sock:
            try:
                reply = read_to_end(sock)
            except (ConnectionResetError, ssl.SSLError) as error:
                self.fail(f"the connection should end in order: {error}")
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertIn(b"\r\nContent-Length: 9000000", head)
        self.assertNotIn(b"Transfer-Encoding", head)
        self.assertTrue(0 < len(body) < 1024, len(body))
        self.assertTrue(self.default_profile().startswith(body))


class ReleaseTest(SubsTestCase):
    def test_hung_and_dripping_answers_end_at_reset_and_the_fixtures_go(self):
        set_subs(hang={"mode": "hang"}, drip={"mode": "drip", "drip_bytes": 8, "drip_interval_ms": 60000})
        hung = raw_tls(b"GET /s/hang HTTP/1.1\r\nHost: subs.test\r\n\r\n")
        dripping = raw_tls(b"GET /s/drip HTTP/1.1\r\nHost: subs.test\r\n\r\n")
        for sock in (hung, dripping):
            self.addCleanup(sock.close)
        hung.settimeout(QUIET_SECONDS)
        with self.assertRaises(TimeoutError):
            hung.recv(1)
        dripping.settimeout(10)
        started = dripping.recv(65536)
        while b"\r\n\r\n" not in started or len(started.partition(b"\r\n\r\n")[2]) < 8:
            started += dripping.recv(65536)
        self.assertIn(b"HTTP/1.1 200 ", started)
        self.assertEqual(len(started.partition(b"\r\n\r\n")[2]), 8)

        control_ok("POST", "/__reset")
        hung.settimeout(10)
        self.assertEqual(read_to_end(hung), b"")
        self.assertEqual(read_to_end(dripping), b"")
        self.assertEqual(control_ok("GET", "/__subs"), {})
        self.assertEqual(exchange(self.subs, "GET", "/s/hang")[0], 404)

    def test_a_drip_delivers_the_whole_body_in_the_end(self):
        set_subs(drip={"mode": "drip", "drip_bytes": 64, "drip_interval_ms": 1})
        status, headers, body = exchange(self.subs, "GET", "/s/drip")
        self.assertEqual((status, body), (200, self.default_profile()))
        self.assertEqual(headers["Content-Length"], str(len(body)))


class RedirectTest(StandinTestCase):
    def test_a_chain_redirects_step_by_step_keeping_the_query(self):
        set_subs(end={"body": "proxies: []\n"})
        target, hops = "/chain/3/end?token=t%2B1&x=", []
        while True:
            status, headers, body = exchange(self.subs, "POST", target)
            if status != 302:
                break
            target = headers["Location"]
            hops.append(target)
        self.assertEqual(hops, ["/chain/2/end?token=t%2B1&x=", "/chain/1/end?token=t%2B1&x=",
                                "/chain/0/end?token=t%2B1&x="])
        self.assertEqual((status, body), (200, b"proxies: []\n"))

    def test_to_answers_the_status_with_the_url_as_location(self):
        urls = ("https://primary.test/v1/x?a=1&b=2", "http://subs.test/s/a", "http://127.0.0.10/",
                "http://2130706442/", "https://0x7f00000a/p", "http://0177.0.0.012/", "http://127.10/",
                "https://127.0.0.10./s/a")
        for status in (None, 301, 307):
            for url in urls:
                with self.subTest(url=url, status=status):
                    query = "url=" + urllib.parse.quote(url, safe="") + ("" if status is None else f"&status={status}")
                    answer = exchange(self.subs, "GET", "/to?" + query)
                    self.assertEqual((answer[0], answer[1]["Location"]), (status or 302, url))
        for query in ("", "url=", "url=x&status=soon"):
            with self.subTest(query=query):
                self.assertEqual(exchange(self.subs, "GET", "/to?" + query)[0], 400)


class TrapTest(StandinTestCase):
    def test_the_trap_logs_each_connection_and_answers_nothing(self):
        for port in (443, 80):
            with self.subTest(port=port):
                control_ok("POST", "/__reset")
                with socket.create_connection((TRAP_ADDRESS, port), timeout=10) as sock:
                    try:
                        sock.sendall(b"GET / HTTP/1.1\r\nHost: trap\r\n\r\n")
                        self.assertEqual(read_to_end(sock), b"")
                    except (ConnectionResetError, BrokenPipeError):
                        pass   # closed unread: the kernel may answer the request with a reset
                entries = wait_for_log(lambda e: e)
                self.assertEqual([(e["listener"], e["method"], e["target"]) for e in entries],
                                 [(f"trap:{port}", None, None)])

    def test_a_tls_client_gets_no_handshake_from_the_trap(self):
        with self.assertRaises((ssl.SSLError, ConnectionResetError, OSError)):
            with socket.create_connection((TRAP_ADDRESS, 443), timeout=10) as sock:
                tls_context().wrap_socket(sock, server_hostname="subs.test").close()
        self.assertEqual([e["listener"] for e in wait_for_log(lambda e: e)], ["trap:443"])


class SubsControlTest(StandinTestCase):
    def test_fixtures_are_added_or_replaced_and_read_back(self):
        set_subs(a={"mode": "get_405"}, b={"etag": '"1"'})
        set_subs(a={"body": "x: 1\n"})
        self.assertEqual(control_ok("GET", "/__subs"), {"a": {"body": "x: 1\n"}, "b": {"etag": '"1"'}})
        self.assertEqual(exchange(self.subs, "GET", "/s/a")[0::2], (200, b"x: 1\n"))

    def test_malformed_fixtures_are_refused_and_leave_the_table_alone(self):
        set_subs(kept={})
        bad = {
            "no object": [],
            "a fixture that is no object": {"x": "body"},
            "an unknown member": {"x": {"bodee": "x"}},
            "an unknown mode": {"x": {"mode": "slow"}},
            "status without its mode": {"x": {"status": 500}},
            "status mode without a status": {"x": {"mode": "status"}},
            "a status out of range": {"x": {"mode": "status", "status": 99}},
            "body and body_b64": {"x": {"body": "a", "body_b64": "YQ=="}},
            "body_b64 that is no base64": {"x": {"body_b64": "%%"}},
            "a size below the body": {"x": {"size": 10}},
            "a size for raw bytes": {"x": {"body_b64": "YQ==", "size": 100000}},
            "a header text with a line break": {"x": {"userinfo": "a\r\nX-Evil: 1"}},
            "drip settings without drip": {"x": {"drip_bytes": 4}},
            "a zero drip": {"x": {"mode": "drip", "drip_bytes": 0}},
            "a name with a slash": {"a/b": {}},
            "one bad among good": {"good": {}, "bad": {"mode": 1}},
        }
        for name, fixtures in bad.items():
            with self.subTest(name):
                status, answer = control("POST", "/__subs", fixtures)
                self.assertEqual(status, 400)
                self.assertTrue(answer["message"])
                self.assertEqual(control_ok("GET", "/__subs"), {"kept": {}})


if __name__ == "__main__":
    unittest.main()
