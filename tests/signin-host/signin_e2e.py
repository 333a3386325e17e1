#!/usr/bin/env python3
"""End-to-end sign-in, registration and sign-out: the command host against
the stand-in operator servers, with the stand-in core as the profile check."""

import json
import os
import sys

sys.dont_write_bytecode = True

from host_driver import (ACCOUNT_PROFILE, ALICE, PHASES, PROJECT, SECRET_MAGIC, HostTestCase,  # noqa: E402
                         control, main, phases, results, run_host, sealed_paths)


def sign_in(request_id="r-1", account=ALICE):
    return {"cmd": "login_start", "args": {"request": {
        "requestId": request_id, "identifier": "partner-7", "account": account["email"],
        "password": account["password"]}}}


class AccountFlows(HostTestCase):
    def setUp(self):
        super().setUp()
        control("POST", "/__accounts", {"accounts": [ALICE]})

    def assert_signed_in(self, result):
        self.assertIn("result", result, result)
        session = result["result"]["session"]
        self.assertTrue(session["authenticated"])
        self.assertEqual(session["subscription"]["name"], "Gold")
        self.assertEqual(result["result"]["profile"]["nodeCount"], 2)

    def assert_committed(self):
        with open(self.path("profiles", "current.json"), encoding="utf-8") as f:
            generation = json.load(f)["generation"]
        self.assertTrue(os.path.isfile(self.path("profiles", "generations", generation, "mihomo.yaml")))
        self.assertIn("quendara.session_secrets.v1.secret", self.secret_files())
        for name in self.secret_files():
            with open(self.path("secrets", name), "rb") as f:
                blob = f.read()
            self.assertTrue(blob.startswith(SECRET_MAGIC), name)
            for secret in (ALICE["token"], ALICE["auth_data"], ALICE["password"]):
                self.assertNotIn(secret.encode(), blob, name)

    def test_sign_in_commits_the_profile_and_protected_secrets(self):
        lines = run_host(self.folder, [sign_in(), {"cmd": "session_snapshot", "args": {}}])
        self.assertEqual(phases(lines), PHASES)
        login, snapshot = results(lines)
        self.assert_signed_in(login)
        self.assertEqual(snapshot["result"], login["result"]["session"])
        self.assert_committed()
        subscribe = [e for e in control("GET", "/__log")["entries"]
                     if (e.get("target") or "").startswith(PROJECT + "client/subscribe")]
        self.assertEqual(len(subscribe), 1)
        headers = {name.lower(): value for name, value in subscribe[0]["headers"]}
        self.assertEqual(headers.get("user-agent"), "ClashMetaForAndroid/2.11.32")

        # A new process reads the session back from the folder.
        restarted = results(run_host(self.folder, [{"cmd": "session_snapshot", "args": {}}]))
        self.assertEqual(restarted[0]["result"], login["result"]["session"])

    def test_sign_in_reaches_the_panel_sealed_when_the_https_origins_refuse(self):
        for listener in ("primary.test:443", "backup.test:443"):
            control("POST", "/__fault", {"listener": listener, "fault": "refuse"})
        lines = run_host(self.folder, [sign_in()])
        self.assertEqual(phases(lines), PHASES)
        self.assert_signed_in(results(lines)[0])
        self.assert_committed()
        paths = sealed_paths(control("GET", "/__log")["entries"])
        for wanted in (("POST", PROJECT + "passport/auth/login"), ("GET", PROJECT + "user/getSubscribe"),
                       ("GET", PROJECT + "client/subscribe")):
            self.assertIn(wanted, paths)

    def test_wrong_password_is_the_panels_message_and_stores_nothing(self):
        wrong = dict(ALICE, password="not-the-password")
        lines = run_host(self.folder, [sign_in(account=wrong)])
        self.assertEqual(phases(lines), ["fetching_config"])
        self.assertEqual(results(lines)[0]["error"], "邮箱或密码错误")
        self.assertFalse(os.path.exists(self.path("profiles", "current.json")))
        self.assertNotIn("quendara.session_secrets.v1.secret", self.secret_files())

    def test_a_profile_the_core_refuses_is_not_committed(self):
        broken = dict(ALICE, profile=ACCOUNT_PROFILE.replace("server: 127.0.0.1, port: 8389", "port: 8389"))
        control("POST", "/__accounts", {"accounts": [broken]})
        lines = run_host(self.folder, [sign_in()])
        self.assertEqual(phases(lines), PHASES[:3])
        self.assertEqual(results(lines)[0]["error"], "profile")
        self.assertFalse(os.path.exists(self.path("profiles", "current.json")))
        self.assertNotIn("quendara.session_secrets.v1.secret", self.secret_files())

    def test_registration_creates_the_account_and_signs_in(self):
        control("POST", "/__options", {"guest": {"is_email_verify": 1, "is_invite_force": 0, "stop_register": 0}})
        email = "bob@example.com"
        first = run_host(self.folder, [
            {"cmd": "account_guest_config", "args": {}},
            {"cmd": "account_send_email_verify",
             "args": {"request": {"requestId": "c-1", "email": email, "purpose": "register"}}}])
        options, sent = results(first)
        self.assertEqual(options["result"],
                         {"registerEnabled": True, "emailVerifyEnabled": True, "inviteRequired": False})
        self.assertEqual(sent["result"], {"success": True})
        code = control("GET", "/__codes")["codes"][email]

        lines = run_host(self.folder, [{"cmd": "account_register", "args": {"request": {
            "requestId": "g-1", "email": "  " + email + " ", "password": "bob-password-1", "emailCode": code,
            "inviteCode": None}}}])
        self.assertEqual(phases(lines), PHASES)
        registered = results(lines)[0]
        self.assertTrue(registered["result"]["session"]["authenticated"], registered)
        self.assertEqual(registered["result"]["profile"]["nodeCount"], 1)
        self.assertIn(email, [a["email"] for a in control("GET", "/__accounts")["accounts"]])

    def test_sign_out_leaves_no_secrets_profile_sources_or_plans(self):
        self.assert_signed_in(results(run_host(self.folder, [sign_in()]))[0])
        self.assertIn("quendara.source_book.v1.secret", self.secret_files())
        with open(self.path("claude_protection.v1.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "plans": {"home:default": {"enabled": True, "primary": "Tokyo"}}}, f)
        lines = run_host(self.folder, [{"cmd": "account_logout", "args": {}},
                                       {"cmd": "session_snapshot", "args": {}}])
        logout, snapshot = results(lines)
        unauthenticated = {"authenticated": False, "proxyOnly": False, "displayName": None,
                           "subscription": None, "profile": None}
        self.assertEqual(logout["result"], unauthenticated)
        self.assertEqual(snapshot["result"], unauthenticated)
        self.assertFalse(os.path.exists(self.path("profiles", "current.json")))
        self.assertFalse(os.path.exists(self.path("profiles", "account_only.json")))
        with open(self.path("claude_protection.v1.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["plans"], {})
        remaining = self.secret_files()
        self.assertNotIn("quendara.session_secrets.v1.secret", remaining)
        self.assertNotIn("quendara.source_book.v1.secret", remaining)



if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
