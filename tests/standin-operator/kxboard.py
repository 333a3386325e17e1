"""The second panel back end under P kx/ on the operator's origins (so direct,
gateway and sealed requests all reach it), for the access values the account
panel knows (panel_state.py); any other value gets 401 {"message":
"未登录或登陆已过期"}. Every answer is the envelope {"code", "msg", "data"}:
code 0 with "msg" "" on success, code 1 with a Chinese "msg" for a refusal.

State per access value, made on first use:
  subscriptions  SUBSCRIPTIONS: 1 the primary, 2 a second (blank name, named
                 by its plan), 3 a banned one. Each "subscribe_url" is
                 https://subs.test/s/kx-<n>, a fixture registered through
                 subs.py that serves the default profile.
  sessions       SESSIONS: ids as texts and as numbers
  gift cards     GIFT_CARD redeems once, then "礼品卡已被使用"

Routes (under P kx/, Authorization required):
  GET    user/subscriptions                    data: the subscriptions
  PUT    user/subscriptions/<id>               {"name", "auto_renewal", "remind_expire", "remind_traffic"}
                                               stored -> data true
  POST   user/subscriptions/<id>/new-period    "periods" + 1 -> data true
  POST   user/subscriptions/<id>/reset-security  a new link (fixture kx-<m>); the old fixture is
                                               dropped, so it answers 404 -> data {"subscribe_url"}
  GET    user/sessions                         data: the sessions
  DELETE user/sessions/<id>                    removed -> data true; unknown: code 1 "会话不存在"
  POST   user/orders/preview                   {"plan_id", "period", "coupon_code"?, ...}: the price of a
                                               plan of the account panel's catalogue -> data {"type", "price",
                                               "coupon", "user_discount", "surplus", "balance", "total"}
  POST   user/orders                           the same order put into the account panel's order table
                                               (panel_orders.py), so its checkout and status work on it
                                               -> data {"trade_no"}
  POST   user/giftcard/redeem                  {"code", "subscription_id"?} -> data true
An unknown subscription id is code 1 "订阅不存在"; a plan or period without
a price code 1 "该订阅周期无法进行购买"; an unknown coupon code 1 "优惠券无效".

Control routes (control.py):
  POST /__kx {"enabled": bool}  false: every request under P kx/ gets 404
                                {"message": "not found"} (no second back end) -> 200 {}
  GET  /__kx -> 200 {"enabled", "users": {authorization: state}} (what the
                updates and new periods left there)"""

import copy
import json
import re
import threading

import panel_state
from http1 import json_response
from panel_orders import NOW, _price
from panel_state import NOT_SIGNED_IN, PanelError, body_object, message

SUBS_ORIGIN = "https://subs.test/s/"
GIFT_CARD = "GIFT-2026"
SUBSCRIPTIONS = [
    {"id": 1, "name": "主订阅", "is_primary": True, "plan": {"id": 2, "name": "高级版"}, "transfer_enable": 536870912000,
     "u": 1024, "d": "2048", "device_limit": 3, "expired_at": 1900000000, "auto_renewal": 1, "remind_expire": "1",
     "remind_traffic": 0, "banned": 0, "allow_new_period": True},
    {"id": 2, "name": " ", "is_primary": 0, "plan": {"id": 1, "name": "基础版"}, "transfer_enable": 107374182400,
     "u": 0, "d": 0, "device_limit": None, "expired_at": 1900000000, "auto_renewal": False, "remind_expire": 0,
     "remind_traffic": 1, "banned": False, "allow_new_period": 0},
    {"id": 3, "name": "停用的订阅", "is_primary": False, "plan_id": 1, "transfer_enable": 0, "u": 0, "d": 0,
     "banned": "1", "allow_new_period": False},
]
SESSIONS = [
    {"id": "s-current", "ip": "127.0.0.1", "ua": "quendara Windows", "login_at": 1700000000, "current": True},
    {"id": 15, "ip": "10.0.0.2", "ua": "Mozilla/5.0", "login_at": "1700000100", "current": 0},
]
UPDATE_KEYS = ("name", "auto_renewal", "remind_expire", "remind_traffic")
SUBSCRIPTION = re.compile(r"^user/subscriptions/(\d+)(/new-period|/reset-security)?$")
SESSION = re.compile(r"^user/sessions/([^/]+)$")


class KxError(PanelError):
    pass


def envelope(value):
    return json_response(200, json.dumps({"code": 0, "msg": "", "data": value}, separators=(",", ":"),
                                         ensure_ascii=False))


def refusal(text):
    return json_response(200, json.dumps({"code": 1, "msg": text}, separators=(",", ":"), ensure_ascii=False))


class KxBoard:
    def __init__(self, services, subs):
        self.services = services   # panel_state.PanelServices: the known access values, the order table
        self.subs = subs           # subs.SubsFixtures: where the subscription links are served
        self.lock = threading.RLock()
        self.next_link = 1
        self.reset()

    def reset(self):
        with self.lock:
            self.enabled = True
            self.users = {}

    def add_to(self, table, project_path):
        self.prefix = project_path + "kx/"
        table.add(None, self.prefix, self.answer, prefix=True)

    def set_enabled(self, document):
        if not isinstance(document, dict) or not isinstance(document.get("enabled"), bool):
            raise KxError("an object with \"enabled\" (a boolean) is wanted")
        with self.lock:
            self.enabled = document["enabled"]

    def snapshot(self):
        with self.lock:
            return {"enabled": self.enabled, "users": copy.deepcopy(self.users)}

    def _new_link(self):
        name = f"kx-{self.next_link}"
        self.next_link += 1
        self.subs.update({name: {}})
        return SUBS_ORIGIN + name

    def _state(self, authorization):
        if self.services.user(authorization) is None:
            return None
        if authorization not in self.users:
            subscriptions = copy.deepcopy(SUBSCRIPTIONS)
            for subscription in subscriptions:
                subscription["subscribe_url"] = self._new_link()
                subscription["periods"] = 0
            self.users[authorization] = {"subscriptions": subscriptions, "sessions": copy.deepcopy(SESSIONS),
                                         "gift_cards": []}
        return self.users[authorization]

    def answer(self, request):
        with self.lock:
            if not self.enabled:
                return message(404, "not found")
            state = self._state(request.header("Authorization"))
            if state is None:
                return message(401, NOT_SIGNED_IN)
            return self._route(request, request.path[len(self.prefix):], state)

    def _route(self, request, path, state):
        method = request.method
        if path == "user/subscriptions" and method == "GET":
            return envelope([{k: v for k, v in s.items() if k != "periods"} for s in state["subscriptions"]])
        if path == "user/sessions" and method == "GET":
            return envelope(state["sessions"])
        if path in ("user/orders/preview", "user/orders") and method == "POST":
            return self._order(body_object(request) or {}, state, path == "user/orders")
        if path == "user/giftcard/redeem" and method == "POST":
            return self._redeem(body_object(request) or {}, state)
        found = SUBSCRIPTION.match(path)
        if found:
            return self._subscription(request, state, int(found.group(1)), found.group(2))
        found = SESSION.match(path)
        if found and method == "DELETE":
            return self._end_session(state, found.group(1))
        return message(404, "not found")

    def _subscription(self, request, state, subscription_id, action):
        subscription = next((s for s in state["subscriptions"] if s["id"] == subscription_id), None)
        wanted = "PUT" if action is None else "POST"
        if request.method != wanted:
            return message(405, "method not allowed")
        if subscription is None:
            return refusal("订阅不存在")
        if action is None:
            body = body_object(request) or {}
            subscription.update({key: body[key] for key in UPDATE_KEYS if key in body})
            return envelope(True)
        if action == "/new-period":
            subscription["periods"] += 1
            return envelope(True)
        old = subscription["subscribe_url"]
        subscription["subscribe_url"] = self._new_link()
        self.subs.remove(old[len(SUBS_ORIGIN):])
        return envelope({"subscribe_url": subscription["subscribe_url"]})

    def _end_session(self, state, session_id):
        before = len(state["sessions"])
        state["sessions"] = [s for s in state["sessions"] if str(s["id"]) != session_id]
        return envelope(True) if len(state["sessions"]) < before else refusal("会话不存在")

    def _order(self, body, state, create):
        plan = next((p for p in panel_state.DEFAULT_PLANS if p["id"] == body.get("plan_id")), None)
        period = body.get("period")
        price = _price(plan, period) if plan and isinstance(period, str) else None
        if price is None:
            return refusal("该订阅周期无法进行购买")
        coupon_code = body.get("coupon_code")
        coupon = panel_state.DEFAULT_COUPONS.get(coupon_code) if coupon_code is not None else None
        if coupon_code is not None and coupon is None:
            return refusal("优惠券无效")
        discount = price * coupon["value"] // 100 if coupon else 0
        if not create:
            return envelope({"type": 1, "price": price, "coupon": discount, "user_discount": 0, "surplus": 0,
                             "balance": 0, "total": price - discount})
        trade_no = self.services.new_trade_no()
        with self.services.lock:
            user = self.services.user(self._authorization_of(state))
            user["orders"].append({"id": len(user["orders"]) + 1, "trade_no": trade_no, "plan_id": plan["id"],
                                   "plan": {"id": plan["id"], "name": plan["name"]}, "period": period,
                                   "total_amount": price - discount, "status": 0, "created_at": NOW,
                                   "expired_at": 0, "coupon_code": coupon_code})
        return envelope({"trade_no": trade_no})

    def _authorization_of(self, state):
        return next(key for key, value in self.users.items() if value is state)

    def _redeem(self, body, state):
        code = body.get("code")
        if code != GIFT_CARD:
            return refusal("礼品卡无效")
        if code in state["gift_cards"]:
            return refusal("礼品卡已被使用")
        state["gift_cards"].append(code)
        return envelope(True)
