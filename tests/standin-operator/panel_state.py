"""The account panel's user API, shared state: who may call it, the default
catalogue (plans, payment methods, notices, coupons) and what each access
value has done (orders, tickets, reminders, commission, invitation codes).

An Authorization value is known when it is a sign-in account's "auth_data"
(accounts.py) or was added with POST /__panel/authorize; any other value is
answered 401 {"message": "未登录或登陆已过期"}. State is kept per access
value and starts from DEFAULT_USER; /__reset drops all of it.

Control routes (control.py):
  POST /__panel/authorize {"authorization": text} -> 200 {}
  POST /__panel/order {"trade_no": text, "status": integer} sets an order's
       status (3: paid) -> 200 {}; 400 for an unknown trade number
  POST /__panel/user {"authorization": text, ...members of DEFAULT_USER}
       replaces those members of that user's state -> 200 {}
  GET  /__panel -> 200 {"users": {authorization: state}}"""

import copy
import json
import threading

from http1 import json_response

NOT_SIGNED_IN = "未登录或登陆已过期"

DEFAULT_PLANS = [
    {"id": 1, "name": "基础版", "content": "<p>每月 100 GB</p>", "transfer_enable": 100, "device_limit": 3,
     "month_price": 1500, "quarter_price": 4200, "year_price": None, "show": 1, "renew": 1},
    {"id": 2, "name": "高级版", "content": "每月 500 GB", "transfer_enable": 500, "speed_limit": None,
     "month_price": "30.00", "year_price": 30000, "onetime_price": 99900, "show": True, "renew": "1"},
]
DEFAULT_PAYMENT_METHODS = [
    {"id": 1, "name": "在线支付", "payment": "redirect", "icon": None},
    {"id": 2, "name": "扫码支付", "payment": "qrcode"},
]
DEFAULT_NOTICES = [
    {"id": 1, "title": "维护通知", "content": "<p>今晚维护</p>", "tags": ["维护"], "show": 1, "created_at": 1700000000},
    {"id": 2, "title": None, "content": "新节点上线", "tags": None, "img_url": "https://img.test/a.png",
     "created_at": 1700000100},
]
DEFAULT_COUPONS = {"SAVE10": {"id": 10, "name": "九折", "code": "SAVE10", "type": 2, "value": 10, "plan_id": None}}
DEFAULT_USER = {
    "email": "standin@example.test", "balance": 1000, "commission_balance": 500, "plan_id": 1,
    "expired_at": 1900000000, "transfer_enable": 107374182400, "remind_expire": 1, "remind_traffic": 0,
    "password": None,   # None: the sign-in account's password, or "password" for an authorised value
    "traffic": [{"record_at": 1700000000, "u": 1024, "d": 2048, "server_rate": 1, "server_name": "节点一"},
                {"record_at": 1700086400000, "u": 10, "d": 20, "rate": "1.5", "node": "节点二"}],
    "commission": [{"id": 1, "trade_no": "C1", "order_amount": 1500, "get_amount": 150, "created_at": 1700000000}],
    "invite_codes": [], "stat": [0, 0, 0, 10, 500], "orders": [], "tickets": [],
}
ORDER_PAID = 3
ORDER_CANCELLED = 2


class PanelError(ValueError):
    pass


class PanelServices:
    def __init__(self, accounts):
        self.accounts = accounts   # accounts.AccountPanel: sign-in's access values
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.authorized = set()
            self.users = {}
            self.next_trade = 1
            self.next_ticket = 1

    def authorize(self, document):
        value = document.get("authorization") if isinstance(document, dict) else None
        if not isinstance(value, str) or not value:
            raise PanelError("an object with a non-empty \"authorization\" text is wanted")
        with self.lock:
            self.authorized.add(value)

    def _account_password(self, authorization):
        with self.accounts.lock:
            account = self.accounts.find("auth_data", authorization)
            return None if account is None else account["password"]

    def user(self, authorization):
        """The state of a known access value (created on first use), or None for an unknown one."""
        with self.lock:
            if authorization is None:
                return None
            password = self._account_password(authorization)
            if password is None and authorization not in self.authorized:
                return None
            if authorization not in self.users:
                state = copy.deepcopy(DEFAULT_USER)
                state["password"] = password if password is not None else "password"
                self.users[authorization] = state
            return self.users[authorization]

    def set_user(self, document):
        if not isinstance(document, dict) or not isinstance(document.get("authorization"), str):
            raise PanelError("an object with \"authorization\" is wanted")
        unknown = set(document) - set(DEFAULT_USER) - {"authorization"}
        if unknown:
            raise PanelError(f"unknown user members {sorted(unknown)}")
        with self.lock:
            state = self.user(document["authorization"])
            if state is None:
                raise PanelError("unknown authorization")
            state.update({k: copy.deepcopy(v) for k, v in document.items() if k != "authorization"})

    def set_order_status(self, document):
        if not isinstance(document, dict) or not isinstance(document.get("trade_no"), str) \
                or not isinstance(document.get("status"), int):
            raise PanelError("an object with \"trade_no\" (text) and \"status\" (integer) is wanted")
        with self.lock:
            for state in self.users.values():
                for order in state["orders"]:
                    if order["trade_no"] == document["trade_no"]:
                        order["status"] = document["status"]
                        return
        raise PanelError("no such order")

    def snapshot(self):
        with self.lock:
            return {"users": copy.deepcopy(self.users)}

    def new_trade_no(self):
        with self.lock:
            number = self.next_trade
            self.next_trade += 1
        return f"QD2026{number:06d}"

    def new_ticket_id(self):
        with self.lock:
            number = self.next_ticket
            self.next_ticket += 1
        return number


def reply(status, document):
    return json_response(status, json.dumps(document, separators=(",", ":"), ensure_ascii=False))


def message(status, text):
    return reply(status, {"message": text})


def data(value):
    return reply(200, {"status": "success", "data": value})


def body_object(request):
    try:
        document = json.loads(request.body.decode("utf-8"))
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


class PanelRouteSet:
    """A concern's routes: subclasses list (method, path, handler) in ROUTES;
    each handler gets (request, state) for a known access value."""

    ROUTES = ()

    def __init__(self, services):
        self.services = services

    def add_to(self, table, project_path):
        for method, path, name in self.ROUTES:
            table.add(method, project_path + "api/v1/" + path, self._guarded(getattr(self, name)))

    def _guarded(self, handler):
        def answer(request):
            state = self.services.user(request.header("Authorization"))
            if state is None:
                return message(401, NOT_SIGNED_IN)
            with self.services.lock:
                return handler(request, state)
        return answer
