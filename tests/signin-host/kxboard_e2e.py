#!/usr/bin/env python3
"""End-to-end second panel back end: the command host signs in against the
stand-in operator, lists the account's subscriptions, makes one the client's
source (downloaded from subs.test, built and committed), resets links in and
out of use, and runs the update, session, order, gift-card commands and the
switched-off back end. No output line may hold a subscription link."""

import json
import sys

sys.dont_write_bytecode = True

from host_driver import ALICE, HostTestCase, control, main, results, run_host  # noqa: E402

SIGN_IN = {"cmd": "login_start", "args": {"request": {
    "requestId": "r-1", "identifier": "partner-7", "account": ALICE["email"], "password": ALICE["password"]}}}


def command(cmd, /, **request):
    return {"cmd": cmd, "args": {"request": request} if request else {}}


class SecondBackEnd(HostTestCase):
    def setUp(self):
        super().setUp()
        control("POST", "/__accounts", {"accounts": [ALICE]})
        self.lines = []
        self.revoked = []   # links the stand-in no longer holds
        self.assertIn("result", self.host(SIGN_IN)[0])

    def tearDown(self):
        links = [s["subscribe_url"] for user in control("GET", "/__kx")["users"].values()
                 for s in user["subscriptions"]] + self.revoked
        for line in self.lines:
            text = json.dumps(line, ensure_ascii=False)
            self.assertNotIn("https://subs.test/s/", text)
            for link in links:
                self.assertNotIn(link, text)
        super().tearDown()

    def host(self, *commands, core_check=True):
        lines = results(run_host(self.folder, list(commands), core_check=core_check))
        self.lines += lines
        return lines

    def links(self):
        """The subscription links the stand-in holds for Alice, by id."""
        user = control("GET", "/__kx")["users"][ALICE["auth_data"]]
        return {s["id"]: s["subscribe_url"] for s in user["subscriptions"]}

    @staticmethod
    def downloads():
        return [e["target"] for e in control("GET", "/__log")["entries"] if e["listener"] == "subs.test:443"]

    @staticmethod
    def active(sources):
        return [(v["home"], v["host"]) for v in sources["result"] if v["active"]]

    def generation(self):
        with open(self.path("profiles", "current.json"), encoding="utf-8") as f:
            return json.load(f)["generation"]

    def test_use_and_reset_switch_the_clients_source(self):
        listed, = self.host(command("kx_subscriptions"))
        self.assertEqual([s["id"] for s in listed["result"]], [1, 2, 3], listed)
        links = self.links()
        before = self.generation()

        used, sources = self.host(command("kx_subscription_use", requestId="u-2", id=2), command("source_list"))
        self.assertEqual(used["result"]["requestId"], "u-2", used)
        self.assertNotEqual(self.generation(), before)
        # An item on subs.test; the switch names it after what it downloaded (the user never named it).
        self.assertEqual(self.active(sources), [(False, "subs.test")], sources)
        self.assertIn(links[2][len("https://subs.test"):], self.downloads())

        count = len(self.downloads())
        banned, = self.host(command("kx_subscription_use", requestId="u-3", id=3))
        self.assertEqual(banned.get("error"), "该订阅已被停用", banned)
        self.assertEqual(len(self.downloads()), count)

        reset, after = self.host(command("kx_subscription_reset", requestId="x-2", id=2), command("source_list"))
        self.assertEqual(reset["result"]["requestId"], "x-2", reset)
        self.revoked.append(links[2])
        renewed = self.links()[2]
        self.assertNotEqual(renewed, links[2])
        self.assertEqual(self.downloads()[-1], renewed[len("https://subs.test"):])
        self.assertEqual(len(after["result"]), len(sources["result"]), after)
        self.assertEqual(self.active(after), [(False, "subs.test")], after)

        count = len(self.downloads())
        elsewhere, = self.host(command("kx_subscription_reset", requestId="x-1", id=1))
        self.assertIsNone(elsewhere["result"], elsewhere)
        self.assertEqual(len(self.downloads()), count)

    def test_updates_sessions_orders_and_gift_cards(self):
        lines = {line["cmd"] + str(i): line for i, line in enumerate(self.host(
            command("kx_subscription_update", id=2, name=" 家里 ", autoRenewal=True, remindExpire=False,
                    remindTraffic=True),
            command("kx_subscription_new_period", id=1),
            command("kx_sessions"),
            command("kx_session_delete", id=" 15 "),
            command("kx_order_preview", planId=1, period="month_price"),
            command("kx_order_create", planId=1, period="month_price", couponCode="SAVE10"),
            command("kx_giftcard_redeem", code="GIFT-2026", subscriptionId=2),
            command("kx_giftcard_redeem", code="GIFT-2026"),
            core_check=False))}
        self.assertIsNone(lines["kx_subscription_update0"]["result"], lines)
        self.assertIsNone(lines["kx_subscription_new_period1"]["result"], lines)
        self.assertEqual([s["id"] for s in lines["kx_sessions2"]["result"]], ["s-current", "15"])
        self.assertIsNone(lines["kx_session_delete3"]["result"], lines)
        self.assertEqual(lines["kx_order_preview4"]["result"]["total"], 1500)
        self.assertIsNone(lines["kx_giftcard_redeem6"]["result"], lines)
        self.assertEqual(lines["kx_giftcard_redeem7"]["error"], "礼品卡已被使用")
        user = control("GET", "/__kx")["users"][ALICE["auth_data"]]
        self.assertEqual(user["subscriptions"][1]["name"], "家里")
        self.assertEqual(user["subscriptions"][0]["periods"], 1)
        self.assertEqual([s["id"] for s in user["sessions"]], ["s-current"])
        bodies = [json.loads(e["body_text"]) for e in control("GET", "/__log")["entries"]
                  if e["method"] == "PUT"]
        self.assertEqual(bodies, [{"auto_renewal": True, "name": "家里", "remind_expire": False,
                                   "remind_traffic": True}])

        trade_no = lines["kx_order_create5"]["result"]["trade_no"]
        checkout, status = self.host({"cmd": "service_order_checkout", "args": {"request": {
            "tradeNo": trade_no, "method": 1}}}, {"cmd": "service_order_status", "args": {"tradeNo": trade_no}},
            core_check=False)
        self.assertEqual(checkout["result"]["status"], "redirect", checkout)
        self.assertEqual(status["result"], 0, status)

    def test_a_switched_off_back_end_is_status_404(self):
        control("POST", "/__kx", {"enabled": False})
        listed, = self.host(command("kx_subscriptions"), core_check=False)
        self.assertEqual(listed.get("error"), "http_status:404", listed)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
