// The parsers of the account detail replies.
#include "corvent/panel_service/account_details.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/panel_service/panel_replies.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::panel {
namespace {

// A time above this counts as milliseconds. 1700000000000 is divided down to 1700000000, while
// 1700000000 stays as it is; read as seconds, the limit itself lies in the year 2286.
constexpr double kMillisecondsFrom = 10000000000.0;
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59
// This is 2^53 - 1, the top of the range in which a double holds each whole number exactly.
constexpr double kLargestBytes = 9007199254740991.0;
constexpr std::size_t kNodeNameLimit = 200;
constexpr std::string_view kUnnamedTicket = "未命名工单";

// Absent, zero and negative values become 0, so the page gets a plain number in each case.
std::int64_t positive_or_zero(std::optional<std::int64_t> value) { return value && *value >= 1 ? *value : 0; }

// Unlike positive_or_zero, this keeps "no value" visible: an absent, zero or negative number
// becomes null.
json::Json positive_or_null(std::optional<std::int64_t> value) {
    return value && *value > 0 ? json::Json(*value) : json::Json(nullptr);
}

// Casting a double outside the signed 64-bit range is undefined, so both ends are cut off first.
// The upper literal rounds to 2^63 as a double, which is already one too large, hence >= and not
// >. NaN does not arrive here, because read_number refuses values that are not finite.
std::int64_t truncated(double value) {
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t byte_count(const json::Json& element, Keys keys) {
    const double value = read_number(element, keys).value_or(0);
    return static_cast<std::int64_t>(std::clamp(value, 0.0, kLargestBytes));
}

// The first string under the node keys, without control characters, at most 200 characters; null when empty.
json::Json node_name(const json::Json& element) {
    for (const std::string_view key : {"server_name", "serverName", "node_name", "node"}) {
        const json::Json* value = json::find_member(element, key);
        // A key whose value is not a string is passed over, but the first string decides alone: if
        // nothing of it is kept, the result is null and the later keys are not tried.
        if (!value || !value->is_string()) continue;
        const auto& text = value->get_ref<const std::string&>();
        std::string kept;
        std::size_t count = 0;
        // The loop has no step of its own, since next_code_point moves i forward. The limit counts
        // kept characters, not bytes, and dropped control characters do not use it up.
        for (std::size_t i = 0; i < text.size() && count < kNodeNameLimit;) {
            const std::size_t start = i;
            const auto c = utf::next_code_point(text, i);
            // Text that cannot be decoded ends the name here, and what was kept before it still
            // counts.
            if (!c) break;
            if (is_control_character(*c)) continue;
            // Copying the source bytes from start to i keeps a character of several bytes whole.
            kept.append(text, start, i - start);
            ++count;
        }
        return kept.empty() ? json::Json(nullptr) : json::Json(kept);
    }
    return nullptr;
}

// Only the time is essential. Without a usable one the entry is dropped, while bad byte counts
// become 0 and a bad rate or name becomes null.
std::optional<json::Json> traffic_entry(const json::Json& element) {
    auto time = read_number(element, {"record_at", "recordAt", "created_at", "time"});
    if (!time) return std::nullopt;
    if (*time > kMillisecondsFrom) *time /= 1000;
    // The fraction goes after the division, so 1700000000999 becomes 1700000000.999 and then
    // 1700000000. The range check must follow: a time of 0.5 turns into 0 and is refused.
    const std::int64_t seconds = truncated(std::trunc(*time));
    if (seconds < 1 || seconds > kLastSecond) return std::nullopt;
    const auto rate = read_number(element, {"server_rate", "serverRate", "rate"});
    json::Json entry = json::Json::object();
    entry["recordAt"] = seconds;
    entry["uploadBytes"] = byte_count(element, {"u", "upload", "upload_bytes"});
    entry["downloadBytes"] = byte_count(element, {"d", "download", "download_bytes"});
    // A rate counts only when above 0 and at most 1000; otherwise it is null, and the entry stays.
    entry["serverRate"] = rate && *rate > 0 && *rate <= 1000 ? json::Json(*rate) : json::Json(nullptr);
    entry["nodeName"] = node_name(element);
    return entry;
}

// The result refers into data, or is data itself when neither key holds an object, so it lives no
// longer than the reply.
const json::Json& ticket_object(const json::Json& data) {
    for (const std::string_view key : {"ticket", "detail"}) {
        const json::Json* member = json::find_member(data, key);
        if (member && member->is_object()) return *member;
    }
    return data;
}

// The first key that leads to a list wins, even if that list is empty. A plain string under
// "message" leads to no list and is passed over.
json::Json ticket_messages(const json::Json& ticket) {
    json::Json messages = json::Json::array();
    for (const std::string_view key : {"replies", "messages", "message_list", "message"}) {
        const json::Json* member = json::find_member(ticket, key);
        const json::Json* list = member ? find_list_deep(*member) : nullptr;
        if (!list) continue;
        for (const auto& element : *list) {
            // The limit counts accepted messages, so elements that are not objects take no room.
            // Messages beyond it are left out without failing the ticket.
            if (messages.size() >= kTicketMessageLimit) break;
            if (auto message = parse_ticket_message(element)) messages.push_back(std::move(*message));
        }
        break;
    }
    return messages;
}

}  // namespace

// Only a payload that is not an object fails the reading. Missing fields take defaults: empty
// text, 0, false, or null for expiredAt.
std::optional<json::Json> parse_user_info(const json::Json& reply) {
    const json::Json& data = unwrap_data(reply);
    if (!data.is_object()) return std::nullopt;
    json::Json info = json::Json::object();
    info["email"] = read_text(data, {"email"});
    info["balance"] = positive_or_zero(read_int(data, {"balance"}));
    info["commissionBalance"] = positive_or_zero(read_int(data, {"commission_balance"}));
    info["planId"] = read_int(data, {"plan_id"}).value_or(0);
    info["expiredAt"] = positive_or_null(read_int(data, {"expired_at"}));
    info["transferEnable"] = positive_or_zero(read_int(data, {"transfer_enable"}));
    info["remindExpire"] = read_flag(data, {"remind_expire"});
    info["remindTraffic"] = read_flag(data, {"remind_traffic"});
    return info;
}

std::optional<json::Json> parse_subscribe_detail(const json::Json& reply) {
    const json::Json& data = unwrap_data(reply);
    // A null payload is accepted. The readers below return their defaults for anything but an
    // object, so it yields a full record with an empty plan name, zeros and nulls.
    if (!data.is_null() && !data.is_object()) return std::nullopt;
    const json::Json* plan = data.is_object() ? json::find_member(data, "plan") : nullptr;
    const auto reset_day = read_int(data, {"reset_day"});
    json::Json detail = json::Json::object();
    detail["planId"] = read_int(data, {"plan_id"}).value_or(0);
    // A plan that is present but not an object also gives an empty name, because read_text checks
    // for that itself.
    detail["planName"] = plan ? read_text(*plan, {"name"}) : std::string();
    detail["expiredAt"] = positive_or_null(read_int(data, {"expired_at"}));
    detail["transferEnable"] = positive_or_zero(read_int(data, {"transfer_enable"}));
    detail["upload"] = positive_or_zero(read_int(data, {"u"}));
    detail["download"] = positive_or_zero(read_int(data, {"d"}));
    // Only a day of the month from 1 to 31 is passed on; 0 or 32 becomes null.
    detail["resetDay"] = reset_day && *reset_day >= 1 && *reset_day <= 31 ? json::Json(*reset_day) : json::Json(nullptr);
    return detail;
}

std::optional<json::Json> parse_traffic_logs(const json::Json& reply) {
    const json::Json* list = find_traffic_list(reply);
    // A list over the limit fails the whole reply instead of being cut. The size is tested before
    // any entry is read.
    if (!list || list->size() > kTrafficEntryLimit) return std::nullopt;
    std::vector<json::Json> entries;
    for (const auto& element : *list) {
        if (auto entry = traffic_entry(element)) entries.push_back(std::move(*entry));
    }
    // Newest entries come first, and the stable sort leaves entries of the same second in the
    // order of the reply. The comparison can read recordAt without a test, since traffic_entry
    // sets it on each entry it returns.
    std::ranges::stable_sort(entries, [](const json::Json& a, const json::Json& b) {
        return a["recordAt"].get<std::int64_t>() > b["recordAt"].get<std::int64_t>();
    });
    json::Json out = json::Json::array();
    for (auto& entry : entries) out.push_back(std::move(entry));
    return out;
}

// Elements that are not objects are skipped and the order of the reply is kept. Amounts are not
// clamped here, so a negative one passes through.
std::optional<json::Json> parse_commission_records(const json::Json& reply) {
    const json::Json* list = find_list_deep(unwrap_data(reply));
    if (!list) return std::nullopt;
    json::Json out = json::Json::array();
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        json::Json record = json::Json::object();
        record["id"] = read_int(element, {"id"}).value_or(0);
        record["tradeNo"] = read_text(element, {"trade_no"});
        record["orderAmount"] = read_int(element, {"order_amount"}).value_or(0);
        record["getAmount"] = read_int(element, {"get_amount"}).value_or(0);
        record["createdAt"] = read_int(element, {"created_at"}).value_or(0);
        out.push_back(std::move(record));
    }
    return out;
}

std::optional<json::Json> parse_ticket_message(const json::Json& message) {
    if (!message.is_object()) return std::nullopt;
    // When is_me is there it decides alone, inverted: is_me 1 means the message is not from staff,
    // is_me 0 means it is. The staff keys are read only when is_me is missing.
    const bool staff = json::find_member(message, "is_me") ? !read_flag(message, {"is_me"})
                                                           : read_flag(message, {"is_staff", "staff", "is_admin", "admin"});
    json::Json out = json::Json::object();
    out["id"] = read_int(message, {"id", "message_id"}).value_or(0);
    out["message"] = read_text(message, {"message", "content", "text"});
    out["isStaff"] = staff;
    out["createdAt"] = read_int(message, {"created_at", "createdAt"}).value_or(0);
    return out;
}

std::optional<json::Json> parse_ticket_detail(const json::Json& reply) {
    const json::Json& data = unwrap_data(reply);
    if (!data.is_object()) return std::nullopt;
    const json::Json& ticket = ticket_object(data);
    const auto id = read_int(ticket, {"id", "ticket_id"});
    // A ticket needs an id of at least 1. service_ticket_detail later compares this id with the
    // one it asked for.
    if (!id || *id < 1) return std::nullopt;
    std::string subject = read_text(ticket, {"subject", "title", "name"});
    // Trimming serves only to find a blank subject. A subject with text in it keeps its outer
    // spaces.
    if (utf::trim_white_space(subject).empty()) subject = std::string(kUnnamedTicket);
    json::Json out = json::Json::object();
    out["id"] = *id;
    out["subject"] = std::move(subject);
    out["level"] = read_int(ticket, {"level", "priority"}).value_or(0);
    out["status"] = read_int(ticket, {"status"}).value_or(0);
    out["createdAt"] = read_int(ticket, {"created_at", "createdAt"}).value_or(0);
    out["updatedAt"] = read_int(ticket, {"updated_at", "updatedAt"}).value_or(0);
    out["messages"] = ticket_messages(ticket);
    return out;
}

}  // namespace corvent::panel
