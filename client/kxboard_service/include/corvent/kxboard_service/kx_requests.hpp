#pragma once
// The argument records of the second back end's commands and their readers: camelCase keys only, other keys
// ignored, a key given twice refused; or an array of every field in the order listed. A reading error names the
// key and the expected type, never the value.
#include <cstdint>
#include <optional>
#include <string>

#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::kxboard {

using panel::RecordRead;

struct KxSubscriptionUpdate {
    std::int64_t id = 0;
    std::string name;
    bool auto_renewal = false;
    bool remind_expire = false;
    bool remind_traffic = false;
};
struct KxIdRequest {
    std::int64_t id = 0;
};
struct KxUseRequest {
    std::string request_id;
    std::int64_t id = 0;
};
struct KxOrderRequest {
    std::int64_t plan_id = 0;
    std::string period;
    std::optional<std::string> coupon_code;
    std::int64_t subscription_id = 0;  // missing: 0; null refused
    bool immediate = false;            // missing: false; null refused
};
struct KxSessionRequest {
    std::string id;
};
struct KxGiftcardRequest {
    std::string code;
    std::optional<std::int64_t> subscription_id;  // missing or null: absent
};

RecordRead<KxSubscriptionUpdate> read_kx_subscription_update(const json::Json& value);
RecordRead<KxIdRequest> read_kx_id_request(const json::Json& value);
RecordRead<KxUseRequest> read_kx_use_request(const json::Json& value);
RecordRead<KxOrderRequest> read_kx_order_request(const json::Json& value);
RecordRead<KxSessionRequest> read_kx_session_request(const json::Json& value);
RecordRead<KxGiftcardRequest> read_kx_giftcard_request(const json::Json& value);

}  // namespace corvent::kxboard
