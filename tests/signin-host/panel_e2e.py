#!/usr/bin/env python3
"""End-to-end panel services: the command host signs in against the stand-in
operator, then runs the panel commands (one of each kind with the bodies and
queries the panel wants), an expired session, and an order from saving to
paid with the payment page handed to the stand-in browser."""

import json
import os
import sys
import time

sys.dont_write_bytecode = True

from host_driver import ALICE, PROJECT, HostTestCase, control, host_path, main, results, run_host  # noqa: E402

SIGN_IN = {"cmd": "login_start", "args": {"request": {
    "requestId": "r-1", "identifier": "partner-7", "account": ALICE["email"], "password": ALICE["password"]}}}


def command(name, request=None, **arguments):
    args = dict(arguments)
    if request is not None:
        args["request"] = request
    return {"cmd": name, "args": args}


def wait_for_file(path, seconds=60):
    """The file's text once the stand-in browser has written it (it runs on its own after the hand-off)."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"nothing was handed to the browser ({path} never appeared)")
        time.sleep(0.05)
    with open(path, encoding="utf-8") as f:
        return f.read()


class PanelFlows(HostTestCase):
    def setUp(self):
        super().setUp()
        control("POST", "/__accounts", {"accounts": [ALICE]})
        self.assertIn("result", results(run_host(self.folder, [SIGN_IN]))[0])

    def run_panel(self, *commands, record=None):
        options = ("--url-record", host_path(record)) if record else ()
        return {line["cmd"]: line for line in results(run_host(self.folder, list(commands), core_check=False,
                                                               options=options))}

    @staticmethod
    def panel_entries():
        """The log entries of the panel user API requests (the sign-in's own left out)."""
        return [entry for entry in control("GET", "/__log")["entries"]
                if (entry.get("target") or "").startswith(PROJECT + "user/")
                and not entry["target"].startswith(PROJECT + "user/getSubscribe")]

    def panel_log(self):
        """(method, target, JSON body or None) of the panel user API requests the stand-ins received."""
        return [(entry["method"], entry["target"][len(PROJECT):],
                 json.loads(entry["body_text"]) if entry["body_size"] else None) for entry in self.panel_entries()]

    def test_one_command_of_each_kind_sends_what_the_panel_wants(self):
        answers = self.run_panel(
            command("service_update_reminders", {"remindTraffic": 1}),
            command("service_notices"),
            command("service_tickets"),
            command("service_user_info"),
            command("service_commission_records", {"page": 0}),
            command("service_payment_methods"))
        for name, answer in answers.items():
            self.assertIn("result", answer, name)
        self.assertEqual(answers["service_update_reminders"]["result"], {"success": True})
        self.assertEqual(answers["service_notices"]["result"][1]["tags"], [])
        self.assertEqual(answers["service_user_info"]["result"]["remindTraffic"], True)
        self.assertEqual([m["id"] for m in answers["service_payment_methods"]["result"]], [1, 2])
        self.assertEqual(self.panel_log(), [
            ("POST", "user/update", {"remind_traffic": 1}),
            ("GET", "user/notice/fetch?current=1&pageSize=20", None),
            ("GET", "user/ticket/fetch?current=1&page_size=50", None),
            ("GET", "user/info", None),
            ("GET", "user/invite/details?current=1&page_size=20", None),
            ("GET", "user/order/getPaymentMethod", None)])
        for entry in self.panel_entries():
            headers = {name.lower(): value for name, value in entry["headers"]}
            self.assertEqual(headers.get("authorization"), ALICE["auth_data"])
            self.assertEqual(headers.get("accept"), "application/json")
            self.assertEqual(headers.get("user-agent"), "quendara Windows/1.0.4 Build 9")

    def test_an_expired_session_is_auth_rejected_and_bad_records_never_run(self):
        control("POST", "/__fault", {"route": PROJECT + "user/plan/fetch", "count": 1,
                                     "fault": {"status": 403, "body": json.dumps({"message": "登录已过期"})}})
        answers = self.run_panel(
            command("service_plans"),
            command("service_order_save", {"plan_id": 1, "planId": 1, "period": "month_price"}),
            command("service_ticket_close", {"ticketId": 0}))
        self.assertEqual(answers["service_plans"]["error"], "auth_rejected")
        self.assertEqual(answers["service_order_save"]["error"],
                         "invalid args `request` for command `service_order_save`: duplicate field `plan_id`")
        self.assertEqual(answers["service_ticket_close"]["error"], "invalid_input:id")
        self.assertEqual(self.panel_log(), [("GET", "user/plan/fetch", None)])

    def test_an_order_goes_from_saving_to_paid_and_the_payment_page_opens_in_the_browser(self):
        saved = self.run_panel(command("service_order_save", {"planId": 1, "period": "month_price"}))
        trade_no = saved["service_order_save"]["result"]["trade_no"]
        record = self.path("opened-url.txt")
        answers = self.run_panel(
            command("service_order_checkout", {"tradeNo": trade_no, "method": 1}),
            command("service_order_checkout", {"tradeNo": trade_no, "method": 2}),
            command("service_order_status", tradeNo=trade_no))
        redirect = answers["service_order_checkout"]  # the last line under that name: the QR one
        self.assertEqual(redirect["result"]["status"], "qr")
        self.assertEqual(answers["service_order_status"]["result"], 0)
        page = "HTTPS://PAY.Example.TEST/checkout?trade_no=" + trade_no + "&note=a b\""
        opened = self.run_panel(command("pay_window_open", url=page), record=record)
        self.assertIsNone(opened["pay_window_open"]["result"])
        self.assertEqual(wait_for_file(record),
                         "https://pay.example.test/checkout?trade_no=" + trade_no + "&note=a%20b%22")
        control("POST", "/__panel/order", {"trade_no": trade_no, "status": 3})
        paid = self.run_panel(command("service_order_status", tradeNo=trade_no), command("pay_window_close"))
        self.assertEqual(paid["service_order_status"]["result"], 3)
        self.assertIsNone(paid["pay_window_close"]["result"])
        bodies = [body for method, target, body in self.panel_log() if target == "user/order/checkout"]
        self.assertEqual(bodies, [{"trade_no": trade_no, "method": 1}, {"trade_no": trade_no, "method": 2}])

    def test_checkout_redirect_reaches_the_page_as_sent(self):
        saved = self.run_panel(command("service_order_save", {"planId": 2, "period": "year_price"}))
        trade_no = saved["service_order_save"]["result"]["trade_no"]
        answer = self.run_panel(command("service_order_checkout", {"tradeNo": trade_no, "method": 1}))
        self.assertEqual(answer["service_order_checkout"]["result"],
                         {"status": "redirect",
                          "redirect_url": "https://pay.example.test/checkout?trade_no=" + trade_no})


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
