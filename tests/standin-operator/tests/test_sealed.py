"""The sealed endpoint against an independent client side of the format."""

import base64
import json
import time
import unittest

import sealing_client
from sealing_client import ReplyError
from standin_session import CONFIG_PATH, StandinTestCase, add_fault, exchange, listeners, log_entries, read_material


def seal_key():
    return read_material("seal.pub.b64").decode("ascii"), read_material("seal.label")


def sealed_request(method="GET", target=CONFIG_PATH, body=b"", **options):
    text = sealing_client.request_text(method, target, {"user-agent": "self-test", "accept": "*/*"}, body,
                                       int(time.time()))
    data, context = sealing_client.seal(*seal_key(), text, **options)
    return text, data, context


def post_sealed(listener, data):
    return exchange(listener, "POST", "/v1/sealed", body=data,
                    headers={"Content-Type": "application/octet-stream"})


def open_and_parse(context, reply):
    return sealing_client.parse_reply(sealing_client.open_reply(context, reply))


class SealedEndpointTest(StandinTestCase):
    def test_every_operator_listener_opens_logs_routes_and_seals_the_reply(self):
        for listener in (l for l in listeners() if l["routes"] == "operator"):
            with self.subTest(listener=listener["name"]):
                text, data, context = sealed_request()
                status, _, reply = post_sealed(listener, data)
                self.assertEqual(status, 200)
                inner_status, _, body = open_and_parse(context, reply)
                self.assertEqual(inner_status, 200)
                self.assertIsInstance(json.loads(body)["data"], dict)
                entry = log_entries()[-1]
                self.assertEqual(entry["listener"], listener["name"])
                self.assertEqual(base64.b64decode(entry["inner"]["plaintext_b64"]), text)
                self.assertEqual((entry["inner"]["method"], entry["inner"]["path"]), ("GET", CONFIG_PATH))

    def test_bytes_that_are_no_sealed_request_for_this_key_get_400(self):
        _, valid, _ = sealed_request()
        flipped = bytearray(valid)
        flipped[-20] ^= 0x01
        cases = {
            "version 2": sealed_request(version=2)[1],
            "another key id": sealed_request(key_id=b"\0\0\0\0")[1],
            "a flipped ciphertext byte": bytes(flipped),
            "too short to hold a tag": valid[:97],
            "a text that is no request": sealing_client.seal(*seal_key(), b"[1,2]")[0],
        }
        for name, data in cases.items():
            with self.subTest(name):
                status, _, _ = post_sealed(self.fallbacks[0], data)
                self.assertEqual(status, 400)
                entry = log_entries()[-1]
                self.assertIsNotNone(entry["sealed_error"])
                self.assertIsNone(entry["inner"])

    def test_echoes_keep_their_size_through_the_seal(self):
        for target, body, size in (("/v1/release/echo?size=262145", b"", 262145),
                                   ("/v1/telemetry/echo", b"x" * 1000, 1000)):
            with self.subTest(target):
                _, data, context = sealed_request("POST", target, body)
                _, _, reply = post_sealed(self.fallbacks[0], data)
                self.assertEqual(len(open_and_parse(context, reply)[2]), size)

    def test_faults_reach_the_carrying_post_only_through_its_route(self):
        fallback = self.fallbacks[0]["name"]
        cases = (  # fault, outer status, inner status
            ({"route": "/v1/sealed", "fault": {"status": 502}}, 502, None),
            ({"route": CONFIG_PATH, "fault": {"status": 503}}, 200, 503),
            ({"listener": fallback, "fault": {"status": 404}}, 200, 404),
        )
        for rule, outer, inner in cases:
            with self.subTest(rule):
                add_fault({**rule, "count": 1})
                _, data, context = sealed_request()
                status, _, reply = post_sealed(self.fallbacks[0], data)
                self.assertEqual(status, outer)
                if inner is not None:
                    self.assertEqual(open_and_parse(context, reply)[0], inner)


class SealedBreaksTest(StandinTestCase):
    """Each break makes the reply fail at the step it names."""

    BREAKS = {
        "short-reply": "invalid",
        "flip-byte": "open",
        "wrong-aad": "open",
        "wrong-key": "open",
        "bad-json": "invalid",
        "bad-base64": "invalid",
        "bad-status": "invalid",
        "bad-header": "invalid",
        "huge-body": "invalid",
    }

    def reply_with(self, break_kind):
        add_fault({"listener": self.fallbacks[0]["name"], "count": 1, "fault": {"sealed": break_kind}})
        _, data, context = sealed_request()
        status, _, reply = post_sealed(self.fallbacks[0], data)
        self.assertEqual(status, 200)
        return context, reply

    def test_broken_replies_fail_as_named(self):
        for break_kind, failure in self.BREAKS.items():
            with self.subTest(break_kind):
                context, reply = self.reply_with(break_kind)
                with self.assertRaises(ReplyError) as raised:
                    open_and_parse(context, reply)
                self.assertEqual(raised.exception.kind, failure)
                self.assertEqual(log_entries()[-1]["fault"]["sealed"], break_kind)

    def test_lying_length_opens_with_a_length_that_is_not_the_body(self):
        context, reply = self.reply_with("lying-length")
        _, headers, body = open_and_parse(context, reply)
        self.assertNotEqual(int(headers["content-length"]), len(body))
        self.assertEqual(headers["transfer-encoding"], "chunked")

    def test_a_break_passes_over_direct_requests_to_the_next_sealed_one(self):
        add_fault({"count": 1, "fault": {"sealed": "flip-byte"}})
        status, _, body = exchange(self.primary, "GET", CONFIG_PATH)
        self.assertEqual(status, 200)
        self.assertIsInstance(json.loads(body)["data"], dict)
        _, data, context = sealed_request()
        _, _, reply = post_sealed(self.primary, data)
        with self.assertRaises(ReplyError) as raised:
            open_and_parse(context, reply)
        self.assertEqual(raised.exception.kind, "open")


if __name__ == "__main__":
    unittest.main()
