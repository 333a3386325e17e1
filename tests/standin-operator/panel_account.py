"""The panel's account routes (under P api/v1/, Authorization required):

  GET  user/info                 200 {"data": {"email", "balance", "commission_balance", "plan_id",
                                      "expired_at", "transfer_enable", "remind_expire", "remind_traffic"}}
  GET  user/stat/getTrafficLog   200 {"data": the user's traffic records}
  GET  user/invite/details       ?current=N&page_size=M  200 {"data": that page of commission records,
                                      "total": count}
  POST user/changePassword       {"old_password", "new_password"}: 400 {"message": "旧密码有误"} when
                                      the old one is wrong, else 200 {"data": true}
  POST user/update               {"remind_expire"?, "remind_traffic"?} each 0 or 1 -> 200 {"data": true};
                                      422 {"message": "参数错误"} otherwise
  POST user/transfer             {"transfer_amount": 1..commission_balance} -> 200 {"data": true};
                                      400 {"message": "推广佣金余额不足"} above the balance
user/getSubscribe is the sign-in's route (accounts.py)."""

from panel_state import PanelRouteSet, body_object, data, message, reply

USER_INFO = ("email", "balance", "commission_balance", "plan_id", "expired_at", "transfer_enable",
             "remind_expire", "remind_traffic")


def _int_arg(query, name, default):
    try:
        return int(query.get(name, default))
    except ValueError:
        return default


class AccountServiceRoutes(PanelRouteSet):
    ROUTES = (
        ("GET", "user/info", "info"),
        ("GET", "user/stat/getTrafficLog", "traffic_log"),
        ("GET", "user/invite/details", "commission"),
        ("POST", "user/changePassword", "change_password"),
        ("POST", "user/update", "update"),
        ("POST", "user/transfer", "transfer"),
    )

    def info(self, _request, state):
        return data({key: state[key] for key in USER_INFO})

    def traffic_log(self, _request, state):
        return data(state["traffic"])

    def commission(self, request, state):
        page = max(_int_arg(request.query, "current", 1), 1)
        size = max(_int_arg(request.query, "page_size", 20), 1)
        records = state["commission"]
        return reply(200, {"data": records[(page - 1) * size:page * size], "total": len(records)})

    def change_password(self, request, state):
        body = body_object(request) or {}
        if body.get("old_password") != state["password"]:
            return message(400, "旧密码有误")
        if not isinstance(body.get("new_password"), str) or not body["new_password"]:
            return message(422, "参数错误")
        state["password"] = body["new_password"]
        return data(True)

    def update(self, request, state):
        body = body_object(request)
        if not body or any(key not in ("remind_expire", "remind_traffic") or value not in (0, 1)
                           for key, value in body.items()):
            return message(422, "参数错误")
        state.update(body)
        return data(True)

    def transfer(self, request, state):
        amount = (body_object(request) or {}).get("transfer_amount")
        if not isinstance(amount, int) or amount < 1:
            return message(422, "参数错误")
        if amount > state["commission_balance"]:
            return message(400, "推广佣金余额不足")
        state["commission_balance"] -= amount
        state["balance"] += amount
        return data(True)
