// The second back end's order bodies and the readers of its sessions, previews and created orders.
#include "corvent/kxboard_service/kx_orders.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/kxboard_service/kx_frame.hpp"

namespace corvent::kxboard {
namespace {

using panel::PanelError;

// Bytes and characters agree here, since is_period admits only one-byte ASCII characters.
constexpr std::size_t kPeriodBytes = 32;
constexpr std::size_t kCouponLimit = 64;  // characters
constexpr std::size_t kIdBytes = 128;     // session ids and trade numbers
// This and the next limit go to kx_read_text, which cuts longer text and does not refuse the
// session.
constexpr std::size_t kIpLimit = 64;
constexpr std::size_t kUaLimit = 200;

std::unexpected<PanelError> invalid(std::string_view field) {
    return std::unexpected(PanelError::invalid_input(field));
}
std::unexpected<PanelError> unreadable() { return std::unexpected(PanelError::of(PanelError::Kind::InvalidResponse)); }

// Checks the shape only, not whether the back end knows the period: "half_year" passes, "Month"
// and "month-1" do not. The caller trims first, so a space found here lies inside the text and is
// refused.
bool is_period(std::string_view text) {
    if (text.empty() || text.size() > kPeriodBytes) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

// The id text of a session element: a string unchanged or a number's JSON text.
std::optional<std::string> session_id(const json::Json& element) {
    const json::Json* id = json::find_member(element, "id");
    if (!id) return std::nullopt;
    std::optional<std::string> text;
    if (id->is_string()) text = id->get<std::string>();
    // The number 42 becomes "42". A failed dump becomes an empty string, which the next check
    // rejects.
    if (id->is_number()) text = json::dump_compact(*id).value_or(std::string());
    // An id that is too long is dropped and not cut, because a shortened id would no longer name
    // the same session.
    if (!text || text->empty() || text->size() > kIdBytes) return std::nullopt;
    return text;
}

}  // namespace

// The text is not trimmed here. As "/", ".", "?" and "%" are refused, an accepted id stays a
// single URL path segment.
bool is_kx_id(std::string_view text) {
    if (text.empty() || text.size() > kIdBytes) return false;
    for (const char c : text) {
        if (!(ascii::is_alnum(c) || c == '_' || c == '-')) return false;
    }
    return true;
}

json::Json KxSession::to_json() const {
    return json::Json{{"id", id}, {"ip", ip}, {"ua", ua}, {"login_at", login_at}, {"current", current}};
}

json::Json KxOrderPreview::to_json() const {
    return json::Json{{"kind", kind},       {"price", price},     {"coupon", coupon}, {"user_discount", user_discount},
                      {"surplus", surplus}, {"balance", balance}, {"total", total}};
}

// The checks run in a fixed order and the first failure is the one reported: with a bad plan and a
// bad coupon the page hears only "plan_id".
std::expected<json::Json, PanelError> kx_order_body(const KxOrderRequest& request) {
    // Deliberately one word for both: a negative subscription id is reported as "plan_id", the word the page reads.
    if (request.plan_id < 1 || request.subscription_id < 0) return invalid("plan_id");
    const std::string_view period = utf::trim_white_space(request.period);
    if (!is_period(period)) return invalid("period");
    // Stays empty for a missing coupon and for one of white space alone, so both pass the check
    // below and count as no coupon. The views point into `request`, and the body takes its own
    // copies.
    std::string_view coupon;
    if (request.coupon_code) coupon = utf::trim_white_space(*request.coupon_code);
    if (panel::character_count(coupon) > kCouponLimit || panel::has_control_character(coupon)) {
        return invalid("coupon_code");
    }
    json::Json body = json::Json::object();
    // Without a coupon the key is absent, not "". The other four keys are sent even at their
    // defaults, so an order for plan 3 still carries "immediate": false and "subscription_id": 0.
    if (!coupon.empty()) body["coupon_code"] = std::string(coupon);
    body["immediate"] = request.immediate;
    body["period"] = std::string(period);
    body["plan_id"] = request.plan_id;
    body["subscription_id"] = request.subscription_id;
    return json::with_sorted_keys(body);
}

// One bad element does not hide the other sessions: [7, {"id": ""}, {"id": 42}] gives a single
// session with id "42". An empty array is a valid, empty list.
std::expected<std::vector<KxSession>, PanelError> parse_kx_sessions(const json::Json& value) {
    if (!value.is_array()) return unreadable();
    std::vector<KxSession> sessions;
    for (const json::Json& element : value) {
        if (!element.is_object()) continue;
        auto id = session_id(element);
        if (!id) continue;
        // Only the id decides whether an element is kept. A missing or unreadable "ip" or "ua"
        // becomes "", "login_at" 0 and "current" false.
        sessions.push_back(KxSession{std::move(*id), kx_read_text(element, "ip", kIpLimit),
                                     kx_read_text(element, "ua", kUaLimit),
                                     kx_read_int(element, "login_at").value_or(0),
                                     kx_read_flag(element, "current")});
    }
    return sessions;
}

std::expected<KxOrderPreview, PanelError> parse_kx_order_preview(const json::Json& value) {
    // Can run before the object check because kx_read_int gives nothing for a value that is not an
    // object. A total of 0 is accepted, and so is the string "1200"; only an unreadable one
    // refuses the preview, since 0 as a stand-by would show a wrong price.
    const auto total = kx_read_int(value, "total");
    if (!value.is_object() || !total) return unreadable();
    KxOrderPreview preview;
    // The reply calls this "type", but the page's record calls it "kind".
    preview.kind = kx_read_int(value, "type").value_or(1);
    preview.price = kx_read_int(value, "price").value_or(0);
    preview.coupon = kx_read_int(value, "coupon").value_or(0);
    preview.user_discount = kx_read_int(value, "user_discount").value_or(0);
    preview.surplus = kx_read_int(value, "surplus").value_or(0);
    preview.balance = kx_read_int(value, "balance").value_or(0);
    preview.total = *total;
    return preview;
}

std::expected<json::Json, PanelError> parse_kx_order_created(const json::Json& value) {
    // Starts at the value itself, so a bare string and an object's member go through the same
    // checks. An object without "trade_no" leaves it null, and a number or an array fails the
    // string test.
    const json::Json* trade_no = &value;
    if (value.is_object()) trade_no = json::find_member(value, "trade_no");
    if (!trade_no || !trade_no->is_string()) return unreadable();
    const std::string& text = trade_no->get_ref<const std::string&>();
    // Unlike the account panel's order reply, a bad trade number here is the back end's fault.
    if (!is_kx_id(text)) return unreadable();
    return json::Json{{"trade_no", text}};
}

}  // namespace corvent::kxboard
