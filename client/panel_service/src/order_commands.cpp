// The order and payment commands.
#include "command_frame.hpp"
#include "corvent/panel_service/checkout.hpp"
#include "corvent/panel_service/panel_records.hpp"
#include "corvent/panel_service/panel_replies.hpp"

namespace corvent::panel {
namespace {

using detail::run_command;
using Kind = PanelError::Kind;

// Reads the payload as one coupon record; a payload that does not fit the spec is an
// InvalidResponse.
std::expected<json::Json, PanelError> coupon_of(const json::Json& reply) {
    auto coupon = read_record(unwrap_data(reply), kCouponRecord);
    if (!coupon) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    return *std::move(coupon);
}

std::expected<json::Json, PanelError> methods_of(const json::Json& reply) {
    const json::Json* list = find_list(unwrap_data(reply));
    // The list pointer is tested before use, so a payload without a list takes the same error path
    // as one with unreadable records.
    auto methods = list ? read_record_list(*list, kPaymentMethodRecord) : std::nullopt;
    if (!methods) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    return *std::move(methods);
}

// The order status has a read path of its own: any status outside 2xx is its number, with none of the frame's
// status rules; the body is still read under the frame's limit.
std::expected<json::Json, PanelError> order_status(const PanelContext& context, std::string_view trade_no) {
    // The view is copied into a string because the query owns its values.
    auto request = panel_request(context, "GET", "user/order/check", {{"trade_no", std::string(trade_no)}}, nullptr);
    if (!request) return std::unexpected(request.error());
    auto reply = panel_send(*std::move(request), context);
    if (!reply) return std::unexpected(reply.error());
    // The status is tested before the body is looked at, so a 404 with an HTML page is reported as
    // 404 and not as an invalid response.
    if (reply->status < 200 || reply->status > 299) return std::unexpected(PanelError::http_status(reply->status));
    // The size test comes before parsing, so an oversized body is never parsed. A body of exactly
    // the limit still passes.
    if (reply->body.size() > context.limit) return std::unexpected(PanelError::of(Kind::ResponseTooLarge));
    const auto document = json::parse_strict(reply->body);
    // The payload itself must be the integer, not an object that holds it. A body that fails
    // strict parsing ends in the same error below.
    const auto status = document ? json::as_i64(unwrap_data(*document)) : std::nullopt;
    if (!status) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    return json::Json(*status);
}

}  // namespace

PanelResult service_order_save(const PanelAccess& access, const SaveOrderRequest& request) {
    json::Json body{{"plan_id", request.plan_id}, {"period", request.period}};
    // The coupon_code key exists only when the page gave a code; without one the body holds just
    // plan_id and period.
    if (request.coupon_code) body["coupon_code"] = *request.coupon_code;
    return run_command(access, check_order_request(request), "POST", "user/order/save", {}, &body,
                       parse_order_created);
}

PanelResult service_coupon_check(const PanelAccess& access, const CouponCheckRequest& request) {
    json::Json body{{"code", request.code}};
    // As with the coupon code of an order, an absent plan leaves its key out and does not send
    // null.
    if (request.plan_id) body["plan_id"] = *request.plan_id;
    return run_command(access, check_coupon_request(request), "POST", "user/coupon/check", {}, &body, coupon_of);
}

PanelResult service_payment_methods(const PanelAccess& access) {
    return run_command(access, {}, "GET", "user/order/getPaymentMethod", {}, nullptr, methods_of);
}

PanelResult service_order_checkout(const PanelAccess& access, const CheckoutRequest& request) {
    const json::Json body{{"trade_no", request.trade_no}, {"method", request.method}};
    // parse_checkout fits the reading as it is, so its own errors, such as UnsafeCheckoutResponse,
    // reach panel_error_code unchanged.
    return run_command(access, check_checkout_request(request), "POST", "user/order/checkout", {}, &body,
                       parse_checkout);
}

// Repeats the steps of run_command by hand, because order_status needs the context itself to build
// and send its request. The order must stay the same: a context error is reported before a bad
// trade number, and nothing is sent until both have passed.
PanelResult service_order_status(const PanelAccess& access, std::string_view trade_no) {
    auto context = panel_context(access);
    if (!context) return std::unexpected(std::move(context.error()));
    if (auto checked = check_trade_no(trade_no); !checked) return std::unexpected(panel_error_code(checked.error()));
    // as_result turns the PanelError of order_status into page text, as run_command does for its
    // readings.
    return detail::as_result(order_status(*context, trade_no));
}

PanelResult service_order_cancel(const PanelAccess& access, const CancelOrderRequest& request) {
    const json::Json body{{"trade_no", request.trade_no}};
    // The trade number passes the same check as in service_order_status, and the reply only has to
    // confirm success.
    return detail::run_action(access, check_trade_no(request.trade_no), "POST", "user/order/cancel", &body);
}

}  // namespace corvent::panel
