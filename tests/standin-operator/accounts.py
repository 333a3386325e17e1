"""The operator's account panel: the account table, the guest configuration,
the e-mail codes and the invite codes, and the routes that read and change
them. All routes sit under the project path P; every reply is compact JSON
unless said otherwise.

  GET  P api/v1/guest/comm/config   200 {"status":"success","data": GUEST}
  POST P api/v1/passport/auth/login  {"email","password"} ->
       200 {"status":"success","data":{"token","auth_data","is_admin":false}}
       (shaped by the account's "login_variant", LOGIN_VARIANTS below);
       400 {"message":"邮箱或密码错误"} for an unknown email, a wrong password
       or an unreadable body
  GET  P api/v1/user/getSubscribe    Authorization = an account's auth_data ->
       200 {"status":"success","data":{"plan":{"name"} (when plan_name is set),
       "u","d","transfer_enable","expired_at" (those the account has), "token"}};
       401 {"message":"未登录或登陆已过期"} otherwise
  GET  P api/v1/client/subscribe?token=T   200 the account's profile
       (headers ETag "<16 hex of sha256>", subscription-userinfo when set,
       Content-Disposition with the plan name when set); 304 without a body
       when If-None-Match is that ETag; 403 {"message":"token is error"}
  POST P api/v1/passport/comm/sendEmailVerify {"email","isforget"}
       a fresh 6-digit code for that email (replacing an earlier one),
       200 {"data":true}; 422 {"message":"email required"}
  POST P api/v1/passport/auth/register {"email","password","email_code","invite_code"}
       checked in this order: registration closed, e-mail code, invite code,
       email taken; 200 {"data":{"token","auth_data"}} with a new account
       (plan "Basic", the new-account profile)
  POST P api/v1/passport/auth/forget {"email","password","email_code"}
       code, then account; sets the password, 200 {"data":true}

GUEST members are taken as the operator's panel takes them: null, false, 0,
"" and "0" are off, anything else is on. Codes are kept after use."""

import base64
import copy
import hashlib
import json
import secrets
import threading
import urllib.parse

from http1 import Response, json_response

DEFAULT_GUEST = {"is_email_verify": 0, "is_invite_force": 0, "stop_register": 0}

DEFAULT_NEW_ACCOUNT_PROFILE = """proxies:
  - name: Registered
    type: ss
    server: 127.0.0.9
    port: 8388
    cipher: aes-256-gcm
    password: registered-pass
proxy-groups:
  - name: Proxy
    type: select
    proxies:
      - Registered
rules:
  - MATCH,Proxy
"""

REQUIRED_TEXTS = ("email", "password", "token", "auth_data")
USAGE_MEMBERS = ("u", "d", "transfer_enable", "expired_at")
TEXT_OR_NULL = ("plan_name", "userinfo")
ACCOUNT_MEMBERS = set(REQUIRED_TEXTS) | set(USAGE_MEMBERS) | set(TEXT_OR_NULL) | {
    "profile", "profile_b64", "login_variant"}
# How a login reply of the account is shaped; None: the normal reply.
LOGIN_VARIANTS = (None, "no_auth_data", "empty_token", "oversize", "data_false", "error_code")
OVERSIZE_BYTES = 140000

WRONG_LOGIN = "邮箱或密码错误"
NOT_SIGNED_IN = "未登录或登陆已过期"
REGISTRATION_CLOSED = "本站已关闭注册"
WRONG_CODE = "邮箱验证码有误"
INVITE_REQUIRED = "必须使用邀请码才可以注册"
NO_SUCH_EMAIL = "该邮箱不存在系统中"


class AccountError(ValueError):
    pass


def is_on(value):
    return value not in (None, False, 0, "", "0")


def check_account(account):
    """The account as held (defaults filled in); AccountError when malformed."""
    if not isinstance(account, dict):
        raise AccountError("an account is an object")
    unknown = set(account) - ACCOUNT_MEMBERS
    if unknown:
        raise AccountError(f"unknown account members {sorted(unknown)}")
    for member in REQUIRED_TEXTS:
        if not isinstance(account.get(member), str):
            raise AccountError(f"account \"{member}\" must be a text")
    for member in TEXT_OR_NULL:
        if account.get(member) is not None and not isinstance(account[member], str):
            raise AccountError(f"account \"{member}\" must be a text or null")
    if not isinstance(account.get("profile", ""), str):
        raise AccountError("account \"profile\" must be a text")
    if "profile_b64" in account:
        try:
            base64.b64decode(account["profile_b64"], validate=True)
        except (TypeError, ValueError):
            raise AccountError("account \"profile_b64\" must be base64") from None
    if account.get("login_variant") not in LOGIN_VARIANTS:
        raise AccountError(f"account \"login_variant\" must be one of {LOGIN_VARIANTS}")
    held = {"profile": "", "plan_name": None, "userinfo": None, "login_variant": None}
    held.update(copy.deepcopy(account))
    return held


class AccountPanel:
    """The panel's state, shared by the listeners and the control server."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.accounts = []
            self.guest = dict(DEFAULT_GUEST)
            self.invite_codes = []
            self.new_account_profile = DEFAULT_NEW_ACCOUNT_PROFILE
            self.codes = {}

    def replace_accounts(self, accounts):
        if not isinstance(accounts, list):
            raise AccountError("\"accounts\" must be a list")
        held = [check_account(account) for account in accounts]
        emails = [account["email"] for account in held]
        if len(set(emails)) != len(emails):
            raise AccountError("two accounts share an email")
        with self.lock:
            self.accounts = held

    def snapshot(self):
        with self.lock:
            return copy.deepcopy(self.accounts)

    def code_snapshot(self):
        with self.lock:
            return dict(self.codes)

    def set_options(self, options):
        if not isinstance(options, dict) or set(options) - {"guest", "invite_codes", "new_account_profile"}:
            raise AccountError("options are an object of \"guest\", \"invite_codes\", \"new_account_profile\"")
        if "guest" in options and not isinstance(options["guest"], dict):
            raise AccountError("\"guest\" must be an object")
        codes = options.get("invite_codes", [])
        if not isinstance(codes, list) or not all(isinstance(code, str) for code in codes):
            raise AccountError("\"invite_codes\" must be a list of texts")
        if not isinstance(options.get("new_account_profile", ""), str):
            raise AccountError("\"new_account_profile\" must be a text")
        with self.lock:
            if "guest" in options:
                self.guest = copy.deepcopy(options["guest"])
            if "invite_codes" in options:
                self.invite_codes = list(codes)
            if "new_account_profile" in options:
                self.new_account_profile = options["new_account_profile"]

    def find(self, member, value):
        """The held account whose member equals value (call with the lock held)."""
        return next((a for a in self.accounts if value is not None and a[member] == value), None)


def _json(status, document):
    return json_response(status, json.dumps(document, separators=(",", ":"), ensure_ascii=False))


def _message(status, text):
    return _json(status, {"message": text})


def _body_object(request):
    try:
        document = json.loads(request.body.decode("utf-8"))
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def header_text(value):
    """A header value sent as its UTF-8 bytes (the head goes out as latin-1)."""
    return value.encode("utf-8").decode("latin-1")


def login_reply(account):
    data = {"token": account["token"], "auth_data": account["auth_data"], "is_admin": False}
    variant = account["login_variant"]
    if variant == "no_auth_data":
        del data["auth_data"]
    elif variant == "empty_token":
        data["token"] = ""
    elif variant == "data_false":
        return {"status": "success", "data": False}
    elif variant == "error_code":
        return {"code": 500, "message": "x", "data": data}
    document = {"status": "success", "data": data}
    if variant == "oversize":
        document["padding"] = "x" * OVERSIZE_BYTES
    return document


class AccountRoutes:
    def __init__(self, panel):
        self.panel = panel

    def add_to(self, table, project_path):
        for method, path, handler in (
                ("GET", "api/v1/guest/comm/config", self.guest_config),
                ("POST", "api/v1/passport/auth/login", self.login),
                ("GET", "api/v1/user/getSubscribe", self.get_subscribe),
                ("GET", "api/v1/client/subscribe", self.subscribe),
                ("POST", "api/v1/passport/comm/sendEmailVerify", self.send_email_code),
                ("POST", "api/v1/passport/auth/register", self.register),
                ("POST", "api/v1/passport/auth/forget", self.forget)):
            table.add(method, project_path + path, handler)

    def guest_config(self, _request):
        with self.panel.lock:
            return _json(200, {"status": "success", "data": self.panel.guest})

    def login(self, request):
        body = _body_object(request) or {}
        with self.panel.lock:
            account = self.panel.find("email", body.get("email"))
            if account is None or account["password"] != body.get("password"):
                return _message(400, WRONG_LOGIN)
            return _json(200, login_reply(account))

    def get_subscribe(self, request):
        with self.panel.lock:
            account = self.panel.find("auth_data", request.header("Authorization"))
            if account is None:
                return _message(401, NOT_SIGNED_IN)
            data = {}
            if account["plan_name"] is not None:
                data["plan"] = {"name": account["plan_name"]}
            data.update({member: account[member] for member in USAGE_MEMBERS if member in account})
            data["token"] = account["token"]
            return _json(200, {"status": "success", "data": data})

    def subscribe(self, request):
        with self.panel.lock:
            account = self.panel.find("token", request.query.get("token"))
            if account is None:
                return _message(403, "token is error")
            account = dict(account)
        if "profile_b64" in account:
            body = base64.b64decode(account["profile_b64"])
        else:
            body = account["profile"].encode("utf-8")
        etag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
        headers = [("ETag", etag)]
        if account["userinfo"] is not None:
            headers.append(("subscription-userinfo", header_text(account["userinfo"])))
        if account["plan_name"] is not None:
            encoded = urllib.parse.quote(account["plan_name"], safe="")
            headers.append(("Content-Disposition", f"attachment;filename*=UTF-8''{encoded}"))
        if request.header("If-None-Match") == etag:
            return Response(304, headers)
        return Response(200, [("Content-Type", "text/plain; charset=utf-8")] + headers, body)

    def send_email_code(self, request):
        email = (_body_object(request) or {}).get("email")
        if not isinstance(email, str) or not email:
            return _message(422, "email required")
        with self.panel.lock:
            self.panel.codes[email] = f"{secrets.randbelow(10 ** 6):06d}"
        return _json(200, {"data": True})

    def _code_matches(self, email, code):
        return isinstance(code, (str, int)) and self.panel.codes.get(email) == str(code)

    def register(self, request):
        body = _body_object(request)
        if body is None:
            return _message(422, "bad request body")
        email, password = body.get("email"), body.get("password")
        with self.panel.lock:
            guest = self.panel.guest
            if is_on(guest.get("stop_register")):
                return _message(400, REGISTRATION_CLOSED)
            if not isinstance(email, str) or not email or not isinstance(password, str):
                return _message(422, "email and password required")
            if is_on(guest.get("is_email_verify")) and not self._code_matches(email, body.get("email_code")):
                return _message(400, WRONG_CODE)
            if is_on(guest.get("is_invite_force")) and body.get("invite_code") not in self.panel.invite_codes:
                return _message(400, INVITE_REQUIRED)
            if self.panel.find("email", email) is not None:
                return _message(400, "email already exists")
            account = {"email": email, "password": password, "token": secrets.token_hex(16),
                       "auth_data": "Bearer " + secrets.token_hex(24), "profile": self.panel.new_account_profile,
                       "plan_name": "Basic", "userinfo": None, "login_variant": None}
            self.panel.accounts.append(account)
            return _json(200, {"data": {"token": account["token"], "auth_data": account["auth_data"]}})

    def forget(self, request):
        body = _body_object(request) or {}
        email, password = body.get("email"), body.get("password")
        with self.panel.lock:
            if not isinstance(email, str) or not self._code_matches(email, body.get("email_code")):
                return _message(400, WRONG_CODE)
            account = self.panel.find("email", email)
            if account is None:
                return _message(400, NO_SUCH_EMAIL)
            if not isinstance(password, str) or not password:
                return _message(422, "password required")
            account["password"] = password
        return _json(200, {"data": True})
