"""The panel user API's stand-in routes: who may call them, the catalogue,
the order flow with its control route, the ticket rule and the log."""

import json
import time

import sealing_client
from standin_session import (PROJECT_PATH, StandinTestCase, control, control_ok, exchange, json_exchange, log_entries,
                             read_material)

API = PROJECT_PATH + "api/v1/"
ACCOUNT = {"email": "p@example.test", "password": "p-pass", "token": "p-token", "auth_data": "Bearer p-auth"}


class PanelRoutesTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        control_ok("POST", "/__accounts", {"accounts": [ACCOUNT]})

    def call(self, method, path, document=None, authorization="Bearer p-auth", listener=None):
        headers = {"Authorization": authorization} if authorization else {}
        return json_exchange(listener or self.primary, method, API + path, document, headers)

    def test_unknown_access_values_are_refused_until_authorised(self):
        for authorization in (None, "Bearer other"):
            status, _, body = self.call("GET", "user/info", authorization=authorization)
            self.assertEqual((status, body), (401, {"message": "未登录或登陆已过期"}))
        control_ok("POST", "/__panel/authorize", {"authorization": "Bearer other"})
        status, _, body = self.call("GET", "user/info", authorization="Bearer other")
        self.assertEqual(status, 200)
        self.assertIn("commission_balance", body["data"])
        status, answer = control("POST", "/__panel/authorize", {"authorization": ""})
        self.assertEqual(status, 400)

    def test_sign_in_access_values_are_known_and_every_reply_has_a_length(self):
        status, headers, body = exchange(self.primary, "GET", API + "user/plan/fetch",
                                         headers={"Authorization": "Bearer p-auth"})
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual([plan["id"] for plan in json.loads(body)["data"]], [1, 2])

    def test_an_order_goes_from_saved_to_paid(self):
        status, _, saved = self.call("POST", "user/order/save", {"plan_id": 1, "period": "month_price"})
        self.assertEqual(status, 200)
        trade_no = saved["data"]
        _, _, redirect = self.call("POST", "user/order/checkout", {"trade_no": trade_no, "method": 1})
        self.assertEqual(redirect["data"]["type"], 1)
        self.assertTrue(redirect["data"]["data"].startswith("https://"))
        _, _, qr = self.call("POST", "user/order/checkout", {"trade_no": trade_no, "method": 2})
        self.assertEqual(qr["data"]["type"], 0)
        self.assertEqual(self.call("GET", "user/order/check?trade_no=" + trade_no)[2], {"status": "success", "data": 0})
        control_ok("POST", "/__panel/order", {"trade_no": trade_no, "status": 3})
        self.assertEqual(self.call("GET", "user/order/check?trade_no=" + trade_no)[2]["data"], 3)
        self.assertEqual(self.call("POST", "user/order/checkout", {"trade_no": trade_no, "method": 1})[2]["data"],
                         {"type": -1, "data": True})
        self.assertEqual(self.call("POST", "user/order/cancel", {"trade_no": trade_no})[0], 400)
        self.assertEqual(control("POST", "/__panel/order", {"trade_no": "nope", "status": 3})[0], 400)

    def test_a_second_open_ticket_is_refused_and_the_log_keeps_json_bodies_whole(self):
        long_message = "问" * 3000
        self.assertEqual(self.call("POST", "user/ticket/save", {"subject": "s", "level": 1, "message": long_message})[0],
                         200)
        status, _, body = self.call("POST", "user/ticket/withdraw", {"withdraw_method": "USDT", "withdraw_account": "a"})
        self.assertEqual((status, body), (400, {"message": "存在未关闭的工单"}))
        posted = [e for e in log_entries() if e["target"] == API + "user/ticket/save"]
        self.assertEqual(json.loads(posted[0]["body_text"])["message"], long_message)

    def test_sealed_requests_reach_the_same_routes(self):
        text = sealing_client.request_text("GET", API + "user/notice/fetch?current=1&pageSize=20",
                                           {"authorization": "Bearer p-auth", "accept": "application/json"}, b"",
                                           int(time.time()))
        key = read_material("seal.pub.b64").decode("ascii"), read_material("seal.label")
        data, context = sealing_client.seal(*key, text)
        status, _, reply = exchange(self.fallbacks[0], "POST", "/v1/sealed", body=data,
                                    headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(status, 200)
        inner_status, _, body = sealing_client.parse_reply(sealing_client.open_reply(context, reply))
        self.assertEqual(inner_status, 200)
        self.assertEqual(len(json.loads(body)["data"]), 2)
