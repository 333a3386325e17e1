"""The operator's account panel: sign-in, the subscription routes, e-mail
codes, sign-up and password reset, as the control server sets them up."""

import base64
import hashlib
import json
import time
import unittest
import urllib.parse

import sealing_client
from standin_session import (CONFIG_PATH, PROJECT_PATH, StandinTestCase, add_fault, control, control_ok, exchange,
                             json_exchange, log_entries, read_material)

LOGIN = PROJECT_PATH + "api/v1/passport/auth/login"
GET_SUBSCRIBE = PROJECT_PATH + "api/v1/user/getSubscribe"
SUBSCRIBE = PROJECT_PATH + "api/v1/client/subscribe"
SEND_CODE = PROJECT_PATH + "api/v1/passport/comm/sendEmailVerify"
REGISTER = PROJECT_PATH + "api/v1/passport/auth/register"
FORGET = PROJECT_PATH + "api/v1/passport/auth/forget"

WRONG_LOGIN = "邮箱或密码错误"
WRONG_CODE = "邮箱验证码有误"

ALICE = {"email": "alice@example.com", "password": "alice-pass", "token": "alice-token",
         "auth_data": "Bearer alice-auth", "profile": "proxies: []\n# 节点\n", "plan_name": "Gold 月付",
         "u": 1024, "d": 2048, "transfer_enable": 1073741824, "expired_at": None,
         "userinfo": "upload=1024; download=2048; total=1073741824; expire=0"}
BARE = {"email": "bare@example.com", "password": "bare-pass", "token": "bare-token", "auth_data": "Bearer bare"}


def set_accounts(*accounts):
    control_ok("POST", "/__accounts", {"accounts": list(accounts)})


def login_body(email, password):
    return {"email": email, "password": password}


def utf8_header(headers, name):
    """A header value as the UTF-8 text its bytes spell (http.client reads latin-1)."""
    value = headers[name]
    return None if value is None else value.encode("latin-1").decode("utf-8")


class SignInTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        set_accounts(ALICE, BARE)

    def test_sign_in_gives_the_accounts_credentials_and_refuses_anything_else(self):
        status, _, reply = json_exchange(self.primary, "POST", LOGIN, login_body("alice@example.com", "alice-pass"))
        self.assertEqual(status, 200)
        self.assertEqual(reply, {"status": "success",
                                 "data": {"token": "alice-token", "auth_data": "Bearer alice-auth", "is_admin": False}})
        refused = {
            "a wrong password": json.dumps(login_body("alice@example.com", "bare-pass")).encode(),
            "another account's password": json.dumps(login_body("bare@example.com", "alice-pass")).encode(),
            "an unknown email": json.dumps(login_body("nobody@example.com", "alice-pass")).encode(),
            "a body that is no JSON": b"email=alice@example.com&password=alice-pass",
            "a JSON array": b"[]",
        }
        for name, body in refused.items():
            with self.subTest(name):
                status, _, reply = exchange(self.primary, "POST", LOGIN, body, {"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(reply)), (400, {"message": WRONG_LOGIN}))

    def test_each_login_variant_shapes_the_reply(self):
        def normal_data(data):
            return data == {"token": "v-token", "auth_data": "v-auth", "is_admin": False}
        checks = {  # variant -> what must hold of (raw body, parsed reply)
            "no_auth_data": lambda raw, doc: doc["data"] == {"token": "v-token", "is_admin": False},
            "empty_token": lambda raw, doc: doc["data"]["token"] == "" and doc["data"]["auth_data"] == "v-auth",
            "oversize": lambda raw, doc: len(raw) > 131072 and normal_data(doc["data"]),
            "data_false": lambda raw, doc: doc["data"] is False,
            "error_code": lambda raw, doc: doc["code"] == 500 and normal_data(doc["data"]),
        }
        for variant, holds in checks.items():
            with self.subTest(variant):
                set_accounts({"email": "v@example.com", "password": "v", "token": "v-token", "auth_data": "v-auth",
                              "login_variant": variant})
                status, _, raw = exchange(self.primary, "POST", LOGIN, json.dumps(login_body("v@example.com", "v")),
                                          {"Content-Type": "application/json"})
                self.assertEqual(status, 200)
                self.assertTrue(holds(raw, json.loads(raw)), raw[:300])

    def test_get_subscribe_needs_the_auth_data_and_copies_what_the_account_has(self):
        cases = (  # Authorization, status, data
            ("Bearer alice-auth", 200, {"plan": {"name": "Gold 月付"}, "u": 1024, "d": 2048,
                                        "transfer_enable": 1073741824, "expired_at": None, "token": "alice-token"}),
            ("Bearer bare", 200, {"token": "bare-token"}),
            ("alice-auth", 401, None),
            ("alice-token", 401, None),
            (None, 401, None),
        )
        for authorization, status, data in cases:
            with self.subTest(authorization):
                headers = {} if authorization is None else {"Authorization": authorization}
                answer = json_exchange(self.primary, "GET", GET_SUBSCRIBE, headers=headers)
                self.assertEqual(answer[0], status)
                if data is None:
                    self.assertEqual(answer[2], {"message": "未登录或登陆已过期"})
                else:
                    self.assertEqual(answer[2], {"status": "success", "data": data})

    def test_guest_configuration_is_replaced_whole(self):
        self.assertEqual(json_exchange(self.primary, "GET", CONFIG_PATH)[2]["data"],
                         {"is_email_verify": 0, "is_invite_force": 0, "stop_register": 0})
        control_ok("POST", "/__options", {"guest": {"stop_register": "yes", "extra": [1]}})
        self.assertEqual(json_exchange(self.backup, "GET", CONFIG_PATH)[2],
                         {"status": "success", "data": {"stop_register": "yes", "extra": [1]}})

    def test_faults_still_override_the_account_routes(self):
        add_fault({"route": LOGIN, "count": 1, "fault": {"status": 503, "body": "busy"}})
        request = (self.primary, "POST", LOGIN, json.dumps(login_body("alice@example.com", "alice-pass")))
        self.assertEqual(exchange(*request)[0::2], (503, b"busy"))
        self.assertEqual(exchange(*request)[0], 200)


class SubscribeTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        set_accounts(ALICE, BARE, {**BARE, "email": "raw@example.com", "token": "raw-token", "auth_data": "raw",
                                   "profile_b64": base64.b64encode(b"\xff\xferaw\x00").decode()})

    def test_the_profile_comes_with_its_etag_usage_and_file_name(self):
        status, headers, body = exchange(self.primary, "GET", SUBSCRIBE + "?token=alice-token")
        self.assertEqual((status, body.decode("utf-8")), (200, ALICE["profile"]))
        self.assertEqual(headers["ETag"], '"' + hashlib.sha256(body).hexdigest()[:16] + '"')
        self.assertEqual(headers["subscription-userinfo"], ALICE["userinfo"])
        disposition = headers["Content-Disposition"]
        self.assertTrue(disposition.startswith("attachment;filename*=UTF-8''"), disposition)
        self.assertEqual(urllib.parse.unquote(disposition.split("''", 1)[1]), "Gold 月付")

    def test_an_account_without_extras_gets_the_bare_profile(self):
        status, headers, body = exchange(self.primary, "GET", SUBSCRIBE + "?token=bare-token")
        self.assertEqual((status, body), (200, b""))
        self.assertIsNone(headers["subscription-userinfo"])
        self.assertIsNone(headers["Content-Disposition"])
        status, _, body = exchange(self.primary, "GET", SUBSCRIBE + "?token=raw-token")
        self.assertEqual((status, body), (200, b"\xff\xferaw\x00"))

    def test_a_matching_if_none_match_gets_304_without_a_body(self):
        etag = exchange(self.primary, "GET", SUBSCRIBE + "?token=alice-token")[1]["ETag"]
        cases = ((etag, 304, b""), ('"0000000000000000"', 200, ALICE["profile"].encode()),
                 (etag.strip('"'), 200, ALICE["profile"].encode()))
        for sent, status, body in cases:
            with self.subTest(sent):
                answer = exchange(self.primary, "GET", SUBSCRIBE + "?token=alice-token",
                                  headers={"If-None-Match": sent})
                self.assertEqual((answer[0], answer[2]), (status, body))

    def test_a_non_ascii_userinfo_goes_out_as_utf8_bytes(self):
        set_accounts({**ALICE, "userinfo": "upload=1; 备注=流量"})
        headers = exchange(self.primary, "GET", SUBSCRIBE + "?token=alice-token")[1]
        self.assertEqual(utf8_header(headers, "subscription-userinfo"), "upload=1; 备注=流量")

    def test_an_unknown_or_missing_token_gets_403(self):
        for target in (SUBSCRIBE + "?token=nobody", SUBSCRIBE + "?token=", SUBSCRIBE,
                       SUBSCRIBE + "?token=Bearer%20alice-auth"):
            with self.subTest(target):
                status, _, reply = json_exchange(self.primary, "GET", target)
                self.assertEqual((status, reply), (403, {"message": "token is error"}))


def send_code(listener, email):
    status, _, reply = json_exchange(listener, "POST", SEND_CODE, {"email": email, "isforget": 0})
    if status != 200 or reply != {"data": True}:
        raise AssertionError(f"sendEmailVerify: {status} {reply}")
    return control_ok("GET", "/__codes")["codes"][email]


class SignUpTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        set_accounts(ALICE)

    def post(self, path, document):
        status, _, reply = json_exchange(self.primary, "POST", path, document)
        return status, reply

    def test_sign_up_with_a_code_then_sign_in_and_reset_the_password(self):
        control_ok("POST", "/__options", {"guest": {"is_email_verify": 1, "is_invite_force": 0, "stop_register": 0},
                                          "new_account_profile": "proxies: [] # new\n"})
        code = send_code(self.primary, "new@example.com")
        self.assertRegex(code, r"^[0-9]{6}$")
        wrong = f"{(int(code) + 1) % 10 ** 6:06d}"
        sign_up = {"email": "new@example.com", "password": "first", "email_code": code, "invite_code": ""}
        self.assertEqual(self.post(REGISTER, {**sign_up, "email_code": wrong}), (400, {"message": WRONG_CODE}))
        status, reply = self.post(REGISTER, sign_up)
        self.assertEqual(status, 200)
        token, auth_data = reply["data"]["token"], reply["data"]["auth_data"]
        self.assertEqual(self.post(REGISTER, sign_up), (400, {"message": "email already exists"}))

        status, reply = self.post(LOGIN, login_body("new@example.com", "first"))
        self.assertEqual((status, reply["data"]["token"], reply["data"]["auth_data"]), (200, token, auth_data))
        subscription = json_exchange(self.primary, "GET", GET_SUBSCRIBE, headers={"Authorization": auth_data})[2]
        self.assertEqual(subscription["data"]["plan"], {"name": "Basic"})
        self.assertEqual(exchange(self.primary, "GET", f"{SUBSCRIBE}?token={token}")[2], b"proxies: [] # new\n")
        self.assertIn("new@example.com", [a["email"] for a in control_ok("GET", "/__accounts")["accounts"]])

        forget = {"email": "new@example.com", "password": "second", "email_code": wrong}
        self.assertEqual(self.post(FORGET, forget), (400, {"message": WRONG_CODE}))
        self.assertEqual(self.post(FORGET, {**forget, "email_code": code}), (200, {"data": True}))
        self.assertEqual(self.post(LOGIN, login_body("new@example.com", "first"))[0], 400)
        self.assertEqual(self.post(LOGIN, login_body("new@example.com", "second"))[0], 200)
        held = {a["email"]: a for a in control_ok("GET", "/__accounts")["accounts"]}
        self.assertEqual(held["new@example.com"]["password"], "second")

    def test_forget_needs_the_code_and_a_known_email(self):
        code = send_code(self.primary, "ghost@example.com")
        self.assertEqual(self.post(FORGET, {"email": "ghost@example.com", "password": "x", "email_code": code}),
                         (400, {"message": "该邮箱不存在系统中"}))
        self.assertEqual(self.post(FORGET, {"email": "alice@example.com", "password": "x", "email_code": code}),
                         (400, {"message": WRONG_CODE}))

    def test_a_later_code_replaces_the_earlier_one(self):
        control_ok("POST", "/__options", {"guest": {"is_email_verify": 1}})
        first = send_code(self.primary, "twice@example.com")
        second = first
        for _ in range(10):   # a new code may by chance repeat the old one
            second = send_code(self.backup, "twice@example.com")
            if second != first:
                break
        self.assertNotEqual(first, second)
        sign_up = {"email": "twice@example.com", "password": "p", "email_code": first}
        self.assertEqual(self.post(REGISTER, sign_up), (400, {"message": WRONG_CODE}))
        self.assertEqual(self.post(REGISTER, {**sign_up, "email_code": second})[0], 200)
        self.assertEqual(self.post(SEND_CODE, {"isforget": 1}), (422, {"message": "email required"}))

    def test_guest_switches_decide_the_sign_up(self):
        control_ok("POST", "/__options", {"invite_codes": ["INV-1"]})
        closed, invite = "本站已关闭注册", "必须使用邀请码才可以注册"
        cases = (  # guest, body members, message (None: signed up)
            ({"stop_register": "yes"}, {}, closed),
            ({"stop_register": 1, "is_invite_force": 1}, {"invite_code": "INV-1"}, closed),
            ({"stop_register": "0", "is_invite_force": 0}, {}, None),
            ({"is_invite_force": 1}, {"invite_code": "INV-2"}, invite),
            ({"is_invite_force": True}, {}, invite),
            ({"is_invite_force": 1}, {"invite_code": "INV-1"}, None),
            ({"is_email_verify": 1, "is_invite_force": 1}, {"invite_code": "INV-1", "email_code": "000000x"},
             WRONG_CODE),
            ({}, {"email": "alice@example.com"}, "email already exists"),
        )
        for number, (guest, members, message) in enumerate(cases):
            with self.subTest(guest=guest, members=members):
                control_ok("POST", "/__options", {"guest": guest})
                body = {"email": f"user{number}@example.com", "password": "p", "email_code": "", "invite_code": "",
                        **members}
                status, reply = self.post(REGISTER, body)
                if message is None:
                    self.assertEqual(status, 200)
                    self.assertEqual(set(reply["data"]), {"token", "auth_data"})
                else:
                    self.assertEqual((status, reply), (400, {"message": message}))


class SealedSignInTest(StandinTestCase):
    def test_a_sealed_sign_in_through_a_fallback_reaches_the_panel(self):
        set_accounts(ALICE)
        body = json.dumps(login_body("alice@example.com", "alice-pass")).encode()
        text = sealing_client.request_text("POST", LOGIN, {"content-type": "application/json"}, body, int(time.time()))
        data, context = sealing_client.seal(read_material("seal.pub.b64").decode(), read_material("seal.label"), text)
        status, _, reply = exchange(self.fallbacks[0], "POST", "/v1/sealed", data,
                                    {"Content-Type": "application/octet-stream"})
        self.assertEqual(status, 200)
        inner_status, _, inner_body = sealing_client.parse_reply(sealing_client.open_reply(context, reply))
        self.assertEqual((inner_status, json.loads(inner_body)["data"]["token"]), (200, "alice-token"))
        entry = log_entries()[-1]
        self.assertIsNone(entry["body_text"])
        self.assertEqual(entry["inner"]["body_text"], body.decode())


class AccountControlTest(StandinTestCase):
    def test_malformed_accounts_are_refused_and_leave_the_table_alone(self):
        set_accounts(ALICE)
        bad = {
            "a missing token": [{k: v for k, v in ALICE.items() if k != "token"}],
            "a number for a password": [{**ALICE, "password": 1}],
            "an unknown member": [{**ALICE, "tokn": "x"}],
            "an unknown login variant": [{**ALICE, "login_variant": "odd"}],
            "a plan name that is no text": [{**ALICE, "plan_name": 3}],
            "a profile_b64 that is no base64": [{**ALICE, "profile_b64": "%%"}],
            "two accounts with one email": [ALICE, {**BARE, "email": ALICE["email"]}],
            "no list": {"email": "x"},
        }
        for name, accounts in bad.items():
            with self.subTest(name):
                status, answer = control("POST", "/__accounts", {"accounts": accounts})
                self.assertEqual(status, 400)
                self.assertTrue(answer["message"])
                self.assertEqual([a["email"] for a in control_ok("GET", "/__accounts")["accounts"]], [ALICE["email"]])
        for options in ({"guest": []}, {"invite_codes": "INV"}, {"new_account_profile": None}, {"other": 1}):
            with self.subTest(options=options):
                self.assertEqual(control("POST", "/__options", options)[0], 400)


if __name__ == "__main__":
    unittest.main()
