#!/usr/bin/env python3
"""End-to-end account flows: the sign-in command host over a real data folder,
against the stand-in operator servers (run inside with-standins), with the
stand-in core as the profile check. A ".exe" host runs under Wine, where the
secrets go through the real data protection.

  signin_e2e.py --host PATH --core-dir DIR [--wine-run SCRIPT] [unittest args]"""

import argparse
import base64
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

HOST = None
CORE_DIR = None
WINE_RUN = None

PROJECT = "/v1/projects/quendara/api/v1/"
PHASES = ["fetching_config", "authenticating", "validating", "saving", "complete"]
SECRET_MAGIC = b"CORVENT-DPAPI-V1\0"
ACCOUNT_PROFILE = """name: Alice's plan
proxies:
  - {name: Tokyo, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: proxy-secret-1}
  - {name: Osaka, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: proxy-secret-2}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Tokyo, Osaka]}
rules:
  - MATCH,Proxy
"""
ALICE = {"email": "alice@example.com", "password": "alice-password-1", "token": "alice-token-0001",
         "auth_data": "Bearer alice-auth-0001", "profile": ACCOUNT_PROFILE, "plan_name": "Gold",
         "u": 100, "d": 200, "transfer_enable": 1000, "expired_at": 1893456000,
         "userinfo": "upload=100; download=200; total=1000; expire=1893456000"}


# ---- the control server -------------------------------------------------------------------------------------

def control(method, path, document=None):
    host, port = os.environ["CORVENT_STANDIN_CONTROL"].rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        connection.request(method, path, body=None if document is None else json.dumps(document))
        response = connection.getresponse()
        answer = json.loads(response.read() or b"{}")
        if response.status != 200:
            raise AssertionError(f"control {path}: {response.status} {answer}")
        return answer
    finally:
        connection.close()


def sealed_paths(entries):
    """The opened method and path of every sealed request in the log."""
    paths = []
    for entry in entries:
        inner = entry.get("inner")
        if entry.get("target") != "/v1/sealed" or not inner or not inner.get("plaintext_b64"):
            continue
        plaintext = json.loads(base64.b64decode(inner["plaintext_b64"]))
        paths.append((plaintext["method"], plaintext["path"].split("?")[0]))
    return paths


# ---- the host -----------------------------------------------------------------------------------------------

def host_path(path):
    """A path as the host sees it: under Wine the unix root is drive Z:."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if WINE_RUN else path


def run_host(data_folder, commands, core_check=True):
    """Runs the host once over the folder with these {"cmd","args"} lines; its output lines, parsed."""
    argv = [HOST, "--data", host_path(data_folder)]
    if core_check:
        argv += ["--core-exe", host_path(os.path.join(CORE_DIR, "mihomo.exe")),
                 "--core-work", host_path(os.path.join(data_folder, "runtime", "core-check"))]
    if WINE_RUN:
        argv = [WINE_RUN] + argv
    stdin = "".join(json.dumps(c, ensure_ascii=False) + "\n" for c in commands)
    done = subprocess.run(argv, input=stdin.encode("utf-8"), capture_output=True, timeout=240)
    lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines() if line.startswith("{")]
    if done.returncode != 0:
        raise AssertionError(f"host exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return lines


def results(lines):
    return [line for line in lines if "cmd" in line]


def phases(lines):
    return [line["payload"]["phase"] for line in lines if line.get("event") == "login-progress"]


def sign_in(request_id="r-1", account=ALICE):
    return {"cmd": "login_start", "args": {"request": {
        "requestId": request_id, "identifier": "partner-7", "account": account["email"],
        "password": account["password"]}}}


class AccountFlows(unittest.TestCase):
    def setUp(self):
        control("POST", "/__reset", {})
        control("POST", "/__accounts", {"accounts": [ALICE]})
        self.folder = tempfile.mkdtemp(prefix="signin-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def secret_files(self):
        folder = self.path("secrets")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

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


def main(argv):
    global HOST, CORE_DIR, WINE_RUN
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--core-dir", required=True)
    parser.add_argument("--wine-run")
    args, rest = parser.parse_known_args(argv)
    HOST, CORE_DIR, WINE_RUN = args.host, args.core_dir, args.wine_run
    if "CORVENT_STANDIN_CONTROL" not in os.environ:
        print("signin_e2e.py: run inside tests/standin-operator/with-standins", file=sys.stderr)
        return 2
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
