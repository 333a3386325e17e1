"""The second panel back end's stand-in routes: the envelope, subscription
links served on subs.test and revoked by a reset, orders in the account
panel's table, the one-time gift card and the switch that turns it all off."""

import json

from standin_session import PROJECT_PATH, StandinTestCase, control_ok, exchange, json_exchange

KX = PROJECT_PATH + "kx/"
ACCOUNT = {"email": "k@example.test", "password": "k-pass", "token": "k-token", "auth_data": "Bearer k-auth"}


class KxBoardTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        control_ok("POST", "/__accounts", {"accounts": [ACCOUNT]})

    def call(self, method, path, document=None, authorization="Bearer k-auth"):
        headers = {"Authorization": authorization} if authorization else {}
        return json_exchange(self.primary, method, KX + path, document, headers)

    def served(self, link):
        return exchange(self.subs, "GET", link[len("https://subs.test"):])[0]

    def test_subscriptions_come_in_the_envelope_with_served_links_and_a_length(self):
        status, headers, body = exchange(self.primary, "GET", KX + "user/subscriptions",
                                         headers={"Authorization": "Bearer k-auth"})
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), len(body))
        document = json.loads(body)
        self.assertEqual((document["code"], document["msg"]), (0, ""))
        self.assertEqual([s["id"] for s in document["data"]], [1, 2, 3])
        for subscription in document["data"]:
            self.assertEqual(self.served(subscription["subscribe_url"]), 200)
        self.assertEqual(self.call("GET", "user/subscriptions", authorization="Bearer stranger")[0], 401)

    def test_a_reset_revokes_the_old_link(self):
        old = self.call("GET", "user/subscriptions")[2]["data"][0]["subscribe_url"]
        status, _, reset = self.call("POST", "user/subscriptions/1/reset-security")
        self.assertEqual(status, 200)
        new = reset["data"]["subscribe_url"]
        self.assertNotEqual(new, old)
        self.assertEqual((self.served(old), self.served(new)), (404, 200))
        self.assertEqual(self.call("POST", "user/subscriptions/9/reset-security")[2], {"code": 1, "msg": "订阅不存在"})
        self.assertEqual(self.call("GET", "user/subscriptions/1/reset-security")[0], 405)

    def test_an_order_lands_in_the_panels_table_and_a_gift_card_works_once(self):
        created = self.call("POST", "user/orders", {"plan_id": 1, "period": "month_price"})[2]["data"]
        check = json_exchange(self.primary, "GET", PROJECT_PATH + "api/v1/user/order/check?trade_no=" +
                              created["trade_no"], None, {"Authorization": "Bearer k-auth"})
        self.assertEqual(check[2]["data"], 0)
        self.assertEqual(self.call("POST", "user/orders/preview", {"plan_id": 1, "period": "week"})[2]["code"], 1)
        self.assertEqual(self.call("POST", "user/giftcard/redeem", {"code": "GIFT-2026"})[2]["code"], 0)
        self.assertEqual(self.call("POST", "user/giftcard/redeem", {"code": "GIFT-2026"})[2],
                         {"code": 1, "msg": "礼品卡已被使用"})

    def test_the_switch_answers_404_for_the_whole_path(self):
        control_ok("POST", "/__kx", {"enabled": False})
        for path in ("user/subscriptions", "user/sessions", "anything"):
            self.assertEqual(self.call("GET", path)[0], 404)
        control_ok("POST", "/__reset", {})
        control_ok("POST", "/__accounts", {"accounts": [ACCOUNT]})
        self.assertEqual(self.call("GET", "user/sessions")[0], 200)
