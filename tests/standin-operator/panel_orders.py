"""The panel's order routes (under P api/v1/, Authorization required):

  GET  user/order/fetch             200 {"data": the user's orders}
  POST user/order/save              {"plan_id", "period", "coupon_code"?}: a pending order of a
                                    catalogue plan whose period has a price -> 200 {"data": trade number};
                                    400 {"message": "该订阅周期无法进行购买"} otherwise
  POST user/order/checkout          {"trade_no", "method"}: method 1 -> {"type": 1, "data": PAY_PAGE +
                                    "?trade_no=T"}, method 2 -> {"type": 0, "data": QR_PREFIX + T}, an order
                                    already paid -> {"type": -1, "data": true}; 400 for an unknown order
  GET  user/order/check?trade_no=T  200 {"data": the order's status}; 400 unknown
  POST user/order/cancel            {"trade_no"} a pending order -> status 2, 200 {"data": true};
                                    400 {"message": "只能取消待支付订单"} otherwise
  GET  user/order/getPaymentMethod  200 {"data": the payment methods}
  POST user/coupon/check            {"code", "plan_id"?} -> 200 {"data": coupon}; 400 {"message": "优惠券无效"}
An order is {"id", "trade_no", "plan_id", "plan": {"id", "name"}, "period", "total_amount", "status",
"created_at", "expired_at", "coupon_code"}; /__panel/order sets its status."""

import panel_state
from panel_state import PanelRouteSet, body_object, data, message

PAY_PAGE = "https://pay.example.test/checkout"
QR_PREFIX = "weixin://wxpay/bizpayurl?pr="
NOW = 1700000000


def _price(plan, period):
    value = plan.get(period)
    try:
        return int(float(value) * (100 if isinstance(value, str) else 1)) if value is not None else None
    except ValueError:
        return None


class OrderServiceRoutes(PanelRouteSet):
    ROUTES = (
        ("GET", "user/order/fetch", "orders"),
        ("POST", "user/order/save", "save"),
        ("POST", "user/order/checkout", "checkout"),
        ("GET", "user/order/check", "check"),
        ("POST", "user/order/cancel", "cancel"),
        ("GET", "user/order/getPaymentMethod", "payment_methods"),
        ("POST", "user/coupon/check", "coupon"),
    )

    def orders(self, _request, state):
        return data(state["orders"])

    @staticmethod
    def _order(state, trade_no):
        return next((o for o in state["orders"] if o["trade_no"] == trade_no), None)

    def save(self, request, state):
        body = body_object(request) or {}
        plan = next((p for p in panel_state.DEFAULT_PLANS if p["id"] == body.get("plan_id")), None)
        period = body.get("period")
        amount = _price(plan, period) if plan and isinstance(period, str) else None
        if amount is None:
            return message(400, "该订阅周期无法进行购买")
        coupon = body.get("coupon_code")
        if coupon is not None and coupon not in panel_state.DEFAULT_COUPONS:
            return message(400, "优惠券无效")
        trade_no = self.services.new_trade_no()
        state["orders"].append({"id": len(state["orders"]) + 1, "trade_no": trade_no, "plan_id": plan["id"],
                                "plan": {"id": plan["id"], "name": plan["name"]}, "period": period,
                                "total_amount": amount, "status": 0, "created_at": NOW, "expired_at": 0,
                                "coupon_code": coupon})
        return data(trade_no)

    def checkout(self, request, state):
        body = body_object(request) or {}
        order = self._order(state, body.get("trade_no"))
        if order is None:
            return message(400, "订单不存在")
        if order["status"] in (panel_state.ORDER_PAID, 4):
            return data({"type": -1, "data": True})
        if body.get("method") == 1:
            return data({"type": 1, "data": f"{PAY_PAGE}?trade_no={order['trade_no']}"})
        if body.get("method") == 2:
            return data({"type": 0, "data": QR_PREFIX + order["trade_no"]})
        return message(400, "支付方式不可用")

    def check(self, request, state):
        order = self._order(state, request.query.get("trade_no"))
        if order is None:
            return message(400, "订单不存在")
        return data(order["status"])

    def cancel(self, request, state):
        order = self._order(state, (body_object(request) or {}).get("trade_no"))
        if order is None or order["status"] != 0:
            return message(400, "只能取消待支付订单")
        order["status"] = panel_state.ORDER_CANCELLED
        return data(True)

    def payment_methods(self, _request, _state):
        return data(panel_state.DEFAULT_PAYMENT_METHODS)

    def coupon(self, request, _state):
        body = body_object(request) or {}
        coupon = panel_state.DEFAULT_COUPONS.get(body.get("code"))
        if coupon is None:
            return message(400, "优惠券无效")
        return data(coupon)
