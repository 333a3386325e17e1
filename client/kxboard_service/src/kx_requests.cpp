// The second back end's argument records: camelCase keys only, or an array of every field in order.
#include "corvent/kxboard_service/kx_requests.hpp"

#include <array>

#include "corvent/panel_service/record_fields.hpp"

namespace corvent::kxboard {
namespace {

namespace fields = panel::detail;
using fields::FieldKeys;
using Values = std::vector<const json::Json*>;

// Rewraps a field's error for a reader whose result has another value type. The error is moved
// out, so `result` must not be read afterwards.
template <typename T>
std::unexpected<std::string> fail(std::expected<T, std::string>& result) {
    return std::unexpected(std::move(result.error()));
}

// The pointers come back in the order of `keys`, null for a missing field, and each reader picks
// its fields by that position. Reordering a key list therefore means changing the indexes and the
// array form that callers may send.
std::expected<Values, std::string> gather(const json::Json& value, std::span<const FieldKeys> keys) {
    return fields::gather_fields(value, keys, keys.size());
}

std::string wrong_type(std::string_view key, std::string_view type) {
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(type);
}

// Missing: the default; null or another type: refused.
std::expected<bool, std::string> flag_or(const json::Json* value, std::string_view key, std::optional<bool> missing) {
    // A null pointer means the key is missing; a JSON null is a present value and falls through to
    // the type error. With `missing` empty the flag is required, and the error says "missing
    // field" instead.
    if (value == nullptr && missing) return *missing;
    if (value == nullptr || !value->is_boolean()) {
        return std::unexpected(value ? wrong_type(key, "a boolean") : "missing field `" + std::string(key) + "`");
    }
    return value->get<bool>();
}

std::expected<std::int64_t, std::string> integer_or(const json::Json* value, std::string_view key,
                                                    std::int64_t missing) {
    if (value == nullptr) return missing;
    // Refuses an explicit null, so that only leaving the key out selects the default.
    if (value->is_null()) return std::unexpected(wrong_type(key, "a signed 64-bit integer"));
    return fields::required_i64(value, key);
}

}  // namespace

// Fields are read in key order and the first bad one ends the reading, so an error names one field
// only. The ranges are left to the command: an id of 0 is read without complaint here and refused
// there.
RecordRead<KxSubscriptionUpdate> read_kx_subscription_update(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"id", {}}, FieldKeys{"name", {}}, FieldKeys{"autoRenewal", {}},
                                     FieldKeys{"remindExpire", {}}, FieldKeys{"remindTraffic", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto id = fields::required_i64((*found)[0], "id");
    if (!id) return fail(id);
    auto name = fields::required_text((*found)[1], "name");
    if (!name) return fail(name);
    KxSubscriptionUpdate record{*id, std::move(*name)};
    // Must keep the order of keys 2 to 4, because the loop pairs flags[i] with key i + 2; a swap
    // would compile and store one switch's value in another.
    bool* flags[] = {&record.auto_renewal, &record.remind_expire, &record.remind_traffic};
    for (std::size_t i = 0; i < 3; ++i) {
        // No default is given, so all three switches are required: an update sends the complete
        // set and must not turn one off because its key was forgotten.
        auto flag = flag_or((*found)[i + 2], keys[i + 2].snake, std::nullopt);
        if (!flag) return fail(flag);
        *flags[i] = *flag;
    }
    return record;
}

RecordRead<KxIdRequest> read_kx_id_request(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"id", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto id = fields::required_i64((*found)[0], "id");
    if (!id) return fail(id);
    return KxIdRequest{*id};
}

// Read for both use and reset. The request id is passed on as given, and the commands hand it to
// the installer.
RecordRead<KxUseRequest> read_kx_use_request(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"requestId", {}}, FieldKeys{"id", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto request_id = fields::required_text((*found)[0], "requestId");
    if (!request_id) return fail(request_id);
    auto id = fields::required_i64((*found)[1], "id");
    if (!id) return fail(id);
    return KxUseRequest{std::move(*request_id), *id};
}

RecordRead<KxOrderRequest> read_kx_order_request(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"planId", {}}, FieldKeys{"period", {}}, FieldKeys{"couponCode", {}},
                                     FieldKeys{"subscriptionId", {}}, FieldKeys{"immediate", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto plan_id = fields::required_i64((*found)[0], "planId");
    if (!plan_id) return fail(plan_id);
    auto period = fields::required_text((*found)[1], "period");
    if (!period) return fail(period);
    // Only the type is settled here; trimming and the length limit belong to kx_order_body, which
    // also treats a blank coupon as none.
    auto coupon = fields::optional_text((*found)[2], "couponCode");
    if (!coupon) return fail(coupon);
    // Missing gives 0, which kx_order_body accepts and sends as it is.
    auto subscription_id = integer_or((*found)[3], "subscriptionId", 0);
    if (!subscription_id) return fail(subscription_id);
    auto immediate = flag_or((*found)[4], "immediate", false);
    if (!immediate) return fail(immediate);
    // The values are matched to the record by position. The plan id and the subscription id have
    // the same type, so exchanging them would compile without complaint.
    return KxOrderRequest{*plan_id, std::move(*period), std::move(*coupon), *subscription_id, *immediate};
}

// The id is text even where the back end sent a number, as the session list gives the page string
// ids. kx_session_delete trims and checks it.
RecordRead<KxSessionRequest> read_kx_session_request(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"id", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto id = fields::required_text((*found)[0], "id");
    if (!id) return fail(id);
    return KxSessionRequest{std::move(*id)};
}

RecordRead<KxGiftcardRequest> read_kx_giftcard_request(const json::Json& value) {
    static constexpr std::array keys{FieldKeys{"code", {}}, FieldKeys{"subscriptionId", {}}};
    auto found = gather(value, keys);
    if (!found) return fail(found);
    auto code = fields::required_text((*found)[0], "code");
    if (!code) return fail(code);
    // Absence is kept apart from 0 here, unlike in the order record, and the redeem command then
    // leaves the key out of its body.
    auto subscription_id = fields::optional_i64((*found)[1], "subscriptionId");
    if (!subscription_id) return fail(subscription_id);
    return KxGiftcardRequest{std::move(*code), *subscription_id};
}

}  // namespace corvent::kxboard
