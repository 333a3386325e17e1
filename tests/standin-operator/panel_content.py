"""The panel's content routes (under P api/v1/, Authorization required):

  GET  user/notice/fetch    ?current&pageSize  200 {"data": notices, "total"}
  GET  user/plan/fetch      200 {"data": the plan catalogue}
  GET  user/invite/fetch    200 {"data": {"codes": the user's codes, "stat": five figures}}
  GET  user/invite/save     adds a code -> 200 {"data": true}
  GET  user/ticket/fetch    without "id": 200 {"data": ticket summaries}; with "id": 200 {"data": that
                            ticket with "message": [{"id", "message", "is_me", "created_at"}]}, 404 unknown
  POST user/ticket/save     {"subject", "level", "message"}: 400 {"message": "存在未关闭的工单"} while a
                            ticket is open, else a new open ticket -> 200 {"data": true}
  POST user/ticket/reply    {"id", "message"} -> 200 {"data": true}; 400 for a closed or unknown ticket
  POST user/ticket/close    {"id"} -> 200 {"data": true}
  POST user/ticket/withdraw {"withdraw_method", "withdraw_account"}: a new open ticket, refused like
                            user/ticket/save while one is open -> 200 {"data": true}"""

import panel_state
from panel_state import PanelRouteSet, body_object, data, message, reply

OPEN_TICKET = "存在未关闭的工单"
NOW = 1700000000


class ContentServiceRoutes(PanelRouteSet):
    ROUTES = (
        ("GET", "user/notice/fetch", "notices"),
        ("GET", "user/plan/fetch", "plans"),
        ("GET", "user/invite/fetch", "invite"),
        ("GET", "user/invite/save", "invite_save"),
        ("GET", "user/ticket/fetch", "tickets"),
        ("POST", "user/ticket/save", "ticket_save"),
        ("POST", "user/ticket/reply", "ticket_reply"),
        ("POST", "user/ticket/close", "ticket_close"),
        ("POST", "user/ticket/withdraw", "withdraw"),
    )

    def notices(self, _request, _state):
        return reply(200, {"data": panel_state.DEFAULT_NOTICES, "total": len(panel_state.DEFAULT_NOTICES)})

    def plans(self, _request, _state):
        return data(panel_state.DEFAULT_PLANS)

    def invite(self, _request, state):
        return data({"codes": state["invite_codes"], "stat": state["stat"]})

    def invite_save(self, _request, state):
        number = len(state["invite_codes"]) + 1
        state["invite_codes"].append({"id": number, "code": f"INV{number:04d}", "status": 0, "pv": 0,
                                      "created_at": NOW})
        return data(True)

    def tickets(self, request, state):
        if "id" not in request.query:
            return data([{key: t[key] for key in ("id", "subject", "status", "level", "created_at", "updated_at")}
                         for t in state["tickets"]])
        ticket = self._ticket(state, request.query["id"])
        if ticket is None:
            return message(404, "工单不存在")
        return data(ticket)

    @staticmethod
    def _ticket(state, ticket_id):
        return next((t for t in state["tickets"] if str(t["id"]) == str(ticket_id)), None)

    def _open_ticket(self, state, subject, level, text):
        if any(t["status"] == 0 for t in state["tickets"]):
            return message(400, OPEN_TICKET)
        ticket_id = self.services.new_ticket_id()
        state["tickets"].append({"id": ticket_id, "subject": subject, "level": level, "status": 0,
                                 "created_at": NOW, "updated_at": NOW,
                                 "message": [{"id": 1, "message": text, "is_me": True, "created_at": NOW}]})
        return data(True)

    def ticket_save(self, request, state):
        body = body_object(request) or {}
        if not all(isinstance(body.get(k), str) for k in ("subject", "message")) or body.get("level") not in (0, 1, 2):
            return message(422, "参数错误")
        return self._open_ticket(state, body["subject"], body["level"], body["message"])

    def withdraw(self, request, state):
        body = body_object(request) or {}
        method, account = body.get("withdraw_method"), body.get("withdraw_account")
        if not isinstance(method, str) or not isinstance(account, str):
            return message(422, "参数错误")
        return self._open_ticket(state, "提现申请", 2, f"{method} {account}")

    def ticket_reply(self, request, state):
        body = body_object(request) or {}
        ticket = self._ticket(state, body.get("id"))
        if ticket is None or ticket["status"] != 0 or not isinstance(body.get("message"), str):
            return message(400, "工单已关闭")
        ticket["message"].append({"id": len(ticket["message"]) + 1, "message": body["message"], "is_me": True,
                                  "created_at": NOW})
        return data(True)

    def ticket_close(self, request, state):
        ticket = self._ticket(state, (body_object(request) or {}).get("id"))
        if ticket is None:
            return message(400, "工单不存在")
        ticket["status"] = 1
        return data(True)
