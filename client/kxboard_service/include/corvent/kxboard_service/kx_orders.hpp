#pragma once
// The second back end's login sessions, order bodies, price previews and created orders.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/kxboard_service/kx_requests.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::kxboard {

struct KxSession {
    std::string id;  // 1 to 128 bytes
    std::string ip;
    std::string ua;
    std::int64_t login_at = 0;
    bool current = false;

    json::Json to_json() const;
};

struct KxOrderPreview {
    std::int64_t kind = 1;
    std::int64_t price = 0;
    std::int64_t coupon = 0;
    std::int64_t user_discount = 0;
    std::int64_t surplus = 0;
    std::int64_t balance = 0;
    std::int64_t total = 0;

    json::Json to_json() const;
};

// The checked order as the back end's body, its keys in byte order; InvalidInput with "plan_id", "period" or
// "coupon_code" otherwise.
std::expected<json::Json, panel::PanelError> kx_order_body(const KxOrderRequest& request);

// 1 to 128 bytes of 0-9, A-Z, a-z, "_" and "-": a session id the page names, or a created order's trade number.
bool is_kx_id(std::string_view text);

// An array whose unusable elements are left out; InvalidResponse for anything else.
std::expected<std::vector<KxSession>, panel::PanelError> parse_kx_sessions(const json::Json& value);
// An object with a readable "total"; the other fields take their defaults.
std::expected<KxOrderPreview, panel::PanelError> parse_kx_order_preview(const json::Json& value);
// A string, or an object's string "trade_no", of 1 to 128 of 0-9, A-Z, a-z, "_", "-" → {"trade_no"}.
std::expected<json::Json, panel::PanelError> parse_kx_order_created(const json::Json& value);

}  // namespace corvent::kxboard
