"""The project-configuration panel on adapter.test and its bystanders, and
what POST /__reset puts back."""

import base64
import hashlib
import json
import unittest
import urllib.parse

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from standin_session import (CONFIG_PATH, PROJECT_PATH, StandinTestCase, by_name, control, control_ok, exchange,
                             json_exchange, log_entries)

LOGIN = "/api/v1/passport/auth/login"
REGISTER = PROJECT_PATH + "api/v1/passport/auth/register"
SEND_CODE = PROJECT_PATH + "api/v1/passport/comm/sendEmailVerify"
SUBSCRIBE = PROJECT_PATH + "api/v1/client/subscribe"
ACCOUNT, PASSWORD = "who@example.com", "pw-1"
FORMS = ("json_account", "json_email", "form_email", "form_account", "form_username")


def sign_in_body(form, account=ACCOUNT, password=PASSWORD):
    """(Content-Type, body) of a sign-in in that form."""
    if form == "json_account":
        return "application/json", json.dumps({"account": account, "email": account, "password": password})
    if form == "json_email":
        return "application/json", json.dumps({"email": account, "password": password})
    name = form.split("_", 1)[1]
    return "application/x-www-form-urlencoded", urllib.parse.urlencode({name: account, "password": password})


def set_adapter(**settings):
    control_ok("POST", "/__adapter", settings)


class AdapterSignInTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        set_adapter(account=ACCOUNT, password=PASSWORD, token="t-1", auth_data="a-1", reject_status=415)

    def sign_in(self, content_type, body, target=LOGIN):
        status, _, reply = exchange(self.adapter, "POST", target, body, {"Content-Type": content_type})
        return status, json.loads(reply)

    def test_only_the_accepted_body_form_gets_in(self):
        for accepted in FORMS:
            set_adapter(accept_form=accepted)
            for sent in FORMS:
                with self.subTest(accepted=accepted, sent=sent):
                    content_type, body = sign_in_body(sent)
                    status, reply = self.sign_in(content_type, body)
                    if sent == accepted:
                        self.assertEqual(status, 200)
                        self.assertEqual(reply["data"]["token"], "t-1")
                    else:
                        self.assertEqual((status, reply), (415, {"message": "unsupported login body"}))
                    self.assertEqual(log_entries()[-1]["body_text"], body)

    def test_bodies_that_are_no_form_are_rejected(self):
        _, json_body = sign_in_body("json_email")
        cases = {
            "JSON sent as a form": ("application/x-www-form-urlencoded", json_body),
            "JSON without a content type": ("text/plain", json_body),
            "JSON with an extra member": ("application/json",
                                          json.dumps({"email": ACCOUNT, "password": PASSWORD, "remember": 1})),
            "a form with both names": ("application/x-www-form-urlencoded",
                                       urllib.parse.urlencode({"email": ACCOUNT, "username": ACCOUNT,
                                                               "password": PASSWORD})),
        }
        set_adapter(accept_form="json_email")
        for name, (content_type, body) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.sign_in(content_type, body)[0], 415)
        self.assertEqual(self.sign_in("application/json; charset=utf-8", json_body)[0], 200)

    def test_wrong_credentials_in_the_accepted_form_get_401(self):
        cases = (("json_account", json.dumps({"account": ACCOUNT, "email": "other@example.com", "password": PASSWORD})),
                 ("json_email", sign_in_body("json_email", password="pw-2")[1]),
                 ("form_username", sign_in_body("form_username", account="someone")[1]))
        for form, body in cases:
            with self.subTest(form):
                set_adapter(accept_form=form)
                content_type = sign_in_body(form)[0]
                self.assertEqual(self.sign_in(content_type, body), (401, {"message": "bad credentials"}))

    def test_the_reply_puts_the_credentials_where_the_settings_say(self):
        usage = {"u": 5, "d": 6, "transfer_enable": 100, "expired_at": 1900000000}
        cases = (  # settings, reply
            ({}, {"data": {"token": "t-1", "auth_data": "a-1"}}),
            ({"login_extra": usage}, {"data": {"token": "t-1", "auth_data": "a-1", **usage}}),
            ({"token_in_root": True, "login_extra": usage}, {"token": "t-1", "auth_data": "a-1", "data": usage}),
            ({"auth_data": None}, {"data": {"token": "t-1"}}),
            ({"token": None, "token_in_root": True}, {"auth_data": "a-1", "data": {}}),
        )
        for settings, expected in cases:
            with self.subTest(settings):
                control("POST", "/__reset")
                set_adapter(**{"account": ACCOUNT, "password": PASSWORD, "token": "t-1", "auth_data": "a-1",
                               **settings})
                self.assertEqual(self.sign_in(*sign_in_body("json_account")), (200, expected))

    def test_the_sign_in_path_works_under_a_prefix_and_for_post_only(self):
        self.assertEqual(self.sign_in(*sign_in_body("json_account"), target="/panel/x" + LOGIN)[0], 200)
        self.assertEqual(exchange(self.adapter, "GET", LOGIN)[0], 405)


class AdapterDownloadTest(StandinTestCase):
    def setUp(self):
        super().setUp()
        set_adapter(token="t-1", profile="proxies: [] # adapter\n")

    def test_downloads_answer_by_method_and_token(self):
        profile = b"proxies: [] # adapter\n"
        cases = (  # method, target, status, body (None: not checked)
            ("GET", "/sub?token=t-1", 200, profile),
            ("POST", "/panel/sub?token=t-1", 200, profile),
            ("GET", "/sub?token=t-2", 403, None),
            ("GET", "/sub", 403, None),
            ("GET", "/open", 200, profile),
            ("POST", "/x/open", 200, profile),
            ("GET", "/post-only?token=t-1", 405, None),
            ("POST", "/post-only?token=t-1", 200, profile),
            ("GET", "/always-405", 405, None),
            ("POST", "/always-405", 405, None),
            ("GET", "/chain/0", 200, profile),
            ("GET", "/raw?b64=" + urllib.parse.quote(base64.b64encode(b"\xff\xfe\x00+/").decode()), 200,
             b"\xff\xfe\x00+/"),
            ("GET", "/raw?b64=" + base64.urlsafe_b64encode(b"\xfb\xff").decode(), 200, b"\xfb\xff"),
            ("GET", "/raw?b64=%25%25", 400, None),
            ("GET", "/nowhere", 404, None),
        )
        for method, target, status, body in cases:
            with self.subTest(method=method, target=target):
                answer = exchange(self.adapter, method, target, b"x" if method == "POST" else None)
                self.assertEqual(answer[0], status)
                if body is not None:
                    self.assertEqual(answer[2], body)

    def test_big_answers_that_many_bytes(self):
        for size in (0, 1, 300000):
            with self.subTest(size):
                status, _, body = exchange(self.adapter, "GET", f"/big?size={size}")
                self.assertEqual((status, len(body)), (200, size))

    def test_userinfo_reaches_the_client_as_utf8_bytes(self):
        self.assertIsNone(exchange(self.adapter, "GET", "/open")[1]["subscription-userinfo"])
        set_adapter(userinfo="upload=1; download=2; 备注")
        for target in ("/open", "/sub?token=t-1", "/enc?token=t-1"):
            with self.subTest(target):
                value = exchange(self.adapter, "GET", target)[1]["subscription-userinfo"]
                self.assertEqual(value.encode("latin-1"), "upload=1; download=2; 备注".encode("utf-8"))

    def test_redirects_name_their_target_and_chains_count_down(self):
        cases = (  # method, target, status, Location
            ("GET", "/redirect?status=307&to=" + urllib.parse.quote("https://elsewhere.test/sub?token=t-1"), 307,
             "https://elsewhere.test/sub?token=t-1"),
            ("POST", "/p/redirect?status=308&to=/open", 308, "/open"),
            ("GET", "/redirect?to=/open", 302, "/open"),
            ("GET", "/p/chain/3?token=t-1&x=1", 307, "/p/chain/2?token=t-1&x=1"),
            ("POST", "/chain/1", 307, "/chain/0"),
        )
        for method, target, status, location in cases:
            with self.subTest(target):
                body = b'{"to":"https://elsewhere.test/"}' if method == "POST" else None
                answer = exchange(self.adapter, method, target, body)
                self.assertEqual((answer[0], answer[1]["Location"]), (status, location))


def derived_key(text):
    """The envelope key, worked out here independently of the panel."""
    try:
        decoded = base64.b64decode(text, validate=True)
        canonical = base64.b64encode(decoded).decode() == text
    except ValueError:
        canonical = False
    key = decoded if canonical else text.encode()
    return key if len(key) == 32 else hashlib.sha256(key).digest()


def envelope_parts(form, body):
    """(nonce, ciphertext with tag) of an envelope body."""
    if form == "compact":
        lines = body.decode("ascii").split("\n")
        if any(len(line) > 64 for line in lines) or any(len(line) != 64 for line in lines[:-1]):
            raise AssertionError(f"compact lines of {[len(line) for line in lines]}")
        raw = base64.b64decode("".join(lines), validate=True)
        return raw[:12], raw[12:]
    names = ("nonce", "ciphertext", "tag") if form == "json" else ("iv", "data", "mac")
    document = json.loads(body)
    if set(document) != set(names):
        raise AssertionError(f"members {sorted(document)}, not {names}")
    nonce, ciphertext, tag = (base64.b64decode(document[name], validate=True) for name in names)
    if (len(nonce), len(tag)) != (12, 16):
        raise AssertionError("a nonce of 12 and a tag of 16 bytes are wanted")
    return nonce, ciphertext + tag


class EnvelopeTest(StandinTestCase):
    KEY_32_RAW = "not-base64-but-32-characters-ok!"
    KEY_16_B64 = base64.b64encode(bytes(range(16))).decode()
    KEY_32_B64 = base64.b64encode(bytes(range(32, 64))).decode()

    def test_the_envelope_opens_with_the_key_the_text_derives(self):
        cases = (  # envelope, key the test expects
            ({"key": "adapter-envelope-key", "form": "json"}, hashlib.sha256(b"adapter-envelope-key").digest()),
            ({"key": self.KEY_32_RAW, "form": "json_alt"}, self.KEY_32_RAW.encode()),
            ({"key": self.KEY_16_B64, "form": "compact"}, hashlib.sha256(bytes(range(16))).digest()),
            ({"key": self.KEY_32_B64, "form": "json", "aad": "profile-v1"}, bytes(range(32, 64))),
            ({"key": "QUJD", "form": "compact", "aad": "配置"}, hashlib.sha256(b"ABC").digest()),
            ({"key": "QUJD\n", "form": "json"}, hashlib.sha256(b"QUJD\n").digest()),
        )
        profile = "proxies: [] # " + "长" * 200 + "\n"
        for envelope, key in cases:
            with self.subTest(envelope):
                control_ok("POST", "/__adapter", {"token": "t-1", "profile": profile,
                                                  "envelope": {"aad": None, **envelope}})
                self.assertEqual(derived_key(envelope["key"]), key)
                status, _, body = exchange(self.adapter, "GET", "/enc?token=t-1")
                self.assertEqual(status, 200)
                nonce, sealed = envelope_parts(envelope["form"], body)
                aad = envelope.get("aad")
                aad = aad.encode() if aad is not None else None
                self.assertEqual(AESGCM(key).decrypt(nonce, sealed, aad).decode(), profile)
                with self.assertRaises(InvalidTag):
                    AESGCM(key).decrypt(nonce, sealed, b"other" if aad is None else None)

    def test_the_envelope_needs_the_token(self):
        set_adapter(token="t-1")
        self.assertEqual(exchange(self.adapter, "GET", "/enc?token=t-2")[0], 403)


class BystanderTest(StandinTestCase):
    def test_elsewhere_and_the_plain_port_answer_everything_alike_and_are_logged(self):
        for name, text in (("elsewhere.test:443", b"elsewhere"), ("adapter.test:80", b"plain")):
            for method, target in (("GET", "/sub?token=t"), ("POST", "/api/v1/passport/auth/login")):
                with self.subTest(name=name, target=target):
                    status, _, body = exchange(by_name(name), method, target, b"{}" if method == "POST" else None)
                    self.assertEqual((status, body), (200, text))
                    entry = log_entries()[-1]
                    self.assertEqual((entry["listener"], entry["target"]), (name, target))

    def test_the_log_keeps_the_start_of_the_body_as_text(self):
        body = b"\xff" + b"a" * 5000
        exchange(self.adapter, "POST", "/open", body)
        entry = log_entries()[-1]
        self.assertEqual(entry["body_text"], "\ufffd" + "a" * 4095)
        self.assertEqual(entry["body_size"], len(body))


class AdapterControlTest(StandinTestCase):
    def test_bad_settings_are_refused_and_change_nothing(self):
        before = control_ok("GET", "/__adapter")
        for settings in ({"accept_form": "xml"}, {"reject_status": "422"}, {"reject_status": 99},
                         {"token_in_root": 1}, {"login_extra": []}, {"envelope": {"form": "pem"}},
                         {"envelope": {"key": None}}, {"envelope": {"salt": "x"}}, {"tokens": "x"},
                         {"token": "ok", "profile": 3}):
            with self.subTest(settings):
                status, answer = control("POST", "/__adapter", settings)
                self.assertEqual(status, 400)
                self.assertTrue(answer["message"])
                self.assertEqual(control_ok("GET", "/__adapter"), before)

    def test_an_envelope_update_keeps_the_members_it_does_not_name(self):
        set_adapter(envelope={"key": "k1", "aad": "a"})
        set_adapter(envelope={"form": "compact"})
        self.assertEqual(control_ok("GET", "/__adapter")["envelope"], {"key": "k1", "aad": "a", "form": "compact"})


class ResetTest(StandinTestCase):
    def test_reset_puts_back_every_default(self):
        adapter, guest = control_ok("GET", "/__adapter"), json_exchange(self.primary, "GET", CONFIG_PATH)[2]
        control_ok("POST", "/__accounts", {"accounts": [{"email": "a@x", "password": "p", "token": "t",
                                                         "auth_data": "d"}]})
        control_ok("POST", "/__options", {"guest": {"is_invite_force": 1}, "invite_codes": ["INV"],
                                          "new_account_profile": "changed"})
        json_exchange(self.primary, "POST", SEND_CODE, {"email": "a@x"})
        set_adapter(token="changed", envelope={"form": "compact"})
        self.assertTrue(control_ok("GET", "/__codes")["codes"])

        control_ok("POST", "/__reset")
        self.assertEqual(control_ok("GET", "/__accounts"), {"accounts": []})
        self.assertEqual(control_ok("GET", "/__codes"), {"codes": {}})
        self.assertEqual(control_ok("GET", "/__adapter"), adapter)
        self.assertEqual(json_exchange(self.primary, "GET", CONFIG_PATH)[2], guest)
        control_ok("POST", "/__options", {"guest": {"is_invite_force": 1}})
        refused = json_exchange(self.primary, "POST", REGISTER, {"email": "b@x", "password": "p", "invite_code": "INV"})
        self.assertEqual(refused[0], 400)
        control_ok("POST", "/__options", {"guest": {}})
        token = json_exchange(self.primary, "POST", REGISTER, {"email": "b@x", "password": "p"})[2]["data"]["token"]
        profile = exchange(self.primary, "GET", f"{SUBSCRIBE}?token={token}")[2].decode()
        for part in ("proxies:", "name: Registered", "type: ss", "server:", "port:", "cipher:", "password:",
                     "proxy-groups:", "name: Proxy", "type: select", "MATCH,Proxy"):
            self.assertIn(part, profile)


if __name__ == "__main__":
    unittest.main()
