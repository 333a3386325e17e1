// Reply readers shared by the panel commands.
#include "corvent/panel_service/panel_replies.hpp"

#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::panel {
namespace {

using Kind = PanelError::Kind;

// Reduces the different shapes of panel replies to a plain value or a PanelError. The success,
// order and envelope readers all go through unwrap_data, which takes off one "data" layer at most.
// unwrap_data and find_list return a reference or pointer into the document they are given, so it
// must stay alive while the result is used; the other readers return values of their own.
bool is_true_or_one(const json::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    const auto number = json::as_i64(value);
    return number && *number == 1;
}

}  // namespace

// A "data" member wins whatever it holds, even null; the outer value comes back only when the key
// is missing.
const json::Json& unwrap_data(const json::Json& value) {
    if (value.is_object()) {
        if (const json::Json* data = json::find_member(value, "data")) return *data;
    }
    return value;
}

std::expected<json::Json, PanelError> expect_success(const json::Json& reply) {
    if (!is_true_or_one(unwrap_data(reply))) return std::unexpected(PanelError::of(Kind::OperationRejected));
    return json::Json{{"success", true}};
}

std::expected<json::Json, PanelError> parse_order_created(const json::Json& reply) {
    const json::Json& data = unwrap_data(reply);
    // The number may be the data itself or sit inside it: {"data": "T1"} and {"data": {"trade_no":
    // "T1"}} lead to the same result.
    const json::Json* trade_no = &data;
    if (data.is_object()) trade_no = json::find_member(data, "trade_no");
    if (!trade_no || !trade_no->is_string()) return std::unexpected(PanelError::of(Kind::InvalidResponse));
    const auto& text = trade_no->get_ref<const std::string&>();
    // An error from the check is passed on as it is, not turned into InvalidResponse.
    if (auto checked = check_trade_no(text); !checked) return std::unexpected(checked.error());
    return json::Json{{"trade_no", text}};
}

const json::Json* find_list(const json::Json& value) {
    if (value.is_array()) return &value;
    if (!value.is_object()) return nullptr;
    // The order decides when several keys hold arrays. Members that are not arrays are passed
    // over, so {"data": null, "items": []} gives the empty "items". The search goes one level
    // deep: {"data": {"list": []}} gives nullptr.
    for (const std::string_view key : {"data", "items", "list", "records"}) {
        const json::Json* member = json::find_member(value, key);
        if (member && member->is_array()) return member;
    }
    return nullptr;
}

// Only an integer "code" other than 0 means failure; without one the reply is unwrapped as usual.
// The failure carries the server's "msg" if it passes the display filter, and OperationRejected
// otherwise.
std::expected<json::Json, PanelError> unwrap_kx_envelope(const json::Json& reply) {
    if (reply.is_object()) {
        const json::Json* code = json::find_member(reply, "code");
        const auto number = code ? json::as_i64(*code) : std::nullopt;
        if (number && *number != 0) {
            const json::Json* msg = json::find_member(reply, "msg");
            if (msg && msg->is_string()) {
                if (auto shown = displayable_server_message(msg->get_ref<const std::string&>())) {
                    return std::unexpected(PanelError::message(std::move(*shown)));
                }
            }
            return std::unexpected(PanelError::of(Kind::OperationRejected));
        }
    }
    return unwrap_data(reply);
}

}  // namespace corvent::panel
