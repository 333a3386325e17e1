// The typed records: their field tables, the lenient flag and the reader that writes every key back in order.
#include "corvent/panel_service/panel_records.hpp"

#include <array>

#include "corvent/base/utf.hpp"

namespace corvent::panel {
namespace {

using K = FieldKind;

// Reads panel JSON into records of a fixed shape, driven by field tables that give each key its
// kind, flag default and nested record. read_record walks a table, and write_field takes
// absent_value or present_value for each entry. A single value that does not fit rejects the whole
// record, and through it a list that contains it. A successful record holds every key of its
// table, and keys outside the table are dropped. Table order matters twice: it is the order of
// writing, and the position of each value when a record arrives as an array.
constexpr std::array kNoticeFields{
    FieldSpec{"id", K::Integer},        FieldSpec{"title", K::TextOrNull},       FieldSpec{"content", K::TextOrNull},
    FieldSpec{"tags", K::TextListOrNull}, FieldSpec{"show", K::LenientFlag, true}, FieldSpec{"img_url", K::OptionalText},
    FieldSpec{"created_at", K::Integer},
};

constexpr std::array kPlanFields{
    FieldSpec{"id", K::Integer},
    FieldSpec{"name", K::Text},
    FieldSpec{"description", K::OptionalText},
    FieldSpec{"content", K::OptionalText},
    FieldSpec{"transfer_enable", K::Integer},
    FieldSpec{"speed_limit", K::OptionalInteger},
    FieldSpec{"device_limit", K::OptionalInteger},
    FieldSpec{"month_price", K::OptionalValue},
    FieldSpec{"quarter_price", K::OptionalValue},
    FieldSpec{"half_year_price", K::OptionalValue},
    FieldSpec{"year_price", K::OptionalValue},
    FieldSpec{"two_year_price", K::OptionalValue},
    FieldSpec{"three_year_price", K::OptionalValue},
    FieldSpec{"onetime_price", K::OptionalValue},
    FieldSpec{"reset_price", K::OptionalValue},
    FieldSpec{"show", K::LenientFlag, true},
    FieldSpec{"renew", K::LenientFlag, true},
};

constexpr std::array kOrderPlanFields{FieldSpec{"id", K::Integer}, FieldSpec{"name", K::Text}};

constexpr std::array kInviteCodeFields{
    FieldSpec{"id", K::Integer}, FieldSpec{"code", K::Text},        FieldSpec{"status", K::LenientFlag, false},
    FieldSpec{"pv", K::Integer}, FieldSpec{"created_at", K::Integer},
};

constexpr std::array kTicketSummaryFields{
    FieldSpec{"id", K::Integer},    FieldSpec{"subject", K::Text},         FieldSpec{"status", K::Integer},
    FieldSpec{"level", K::Integer}, FieldSpec{"created_at", K::Integer}, FieldSpec{"updated_at", K::Integer},
};

constexpr std::array kCouponFields{
    FieldSpec{"id", K::Integer},   FieldSpec{"name", K::Text},    FieldSpec{"code", K::Text},
    FieldSpec{"type", K::Integer}, FieldSpec{"value", K::Integer}, FieldSpec{"plan_id", K::OptionalInteger},
};

constexpr std::array kPaymentMethodFields{
    FieldSpec{"id", K::Integer},
    FieldSpec{"name", K::Text},
    FieldSpec{"payment", K::Text},
    FieldSpec{"icon", K::OptionalText},
};

// An integer here is whatever as_i64 can deliver, so a value it cannot give as a signed 64-bit
// number does not fit.
bool is_integer(const json::Json& value) { return json::as_i64(value).has_value(); }

bool is_text_list(const json::Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// An empty list is accepted. One element that is not an integer rejects the list; otherwise the
// input is copied unchanged.
std::optional<json::Json> integer_list(const json::Json& value) {
    if (!value.is_array()) return std::nullopt;
    for (const auto& element : value) {
        if (!is_integer(element)) return std::nullopt;
    }
    return value;
}

json::Json absent_value(const FieldSpec& field) {
    switch (field.kind) {
        case K::Integer: return 0;
        case K::Text:
        case K::TextOrNull: return "";
        case K::TextListOrNull:
        case K::RecordList:
        case K::IntegerList: return json::Json::array();
        // The flag default applies only to a missing key. A plan without "show" reads as true, but
        // one with "show": null reads as false, because present_value handles null separately.
        case K::LenientFlag: return field.flag_default;
        default: return nullptr;
    }
}

// A present value read as the field's kind; nothing when it does not fit.
std::optional<json::Json> present_value(const FieldSpec& field, const json::Json& value) {
    // Null is settled first, so the switch below sees only real values. Integer, Text and the two
    // plain list kinds refuse it, TextOrNull turns it into "", TextListOrNull into [], and the
    // optional kinds keep it as null.
    if (value.is_null()) {
        switch (field.kind) {
            case K::Integer:
            case K::Text:
            case K::RecordList:
            case K::IntegerList: return std::nullopt;
            case K::LenientFlag: return false;
            default: return absent_value(field);
        }
    }
    switch (field.kind) {
        case K::Integer:
        case K::OptionalInteger: return is_integer(value) ? std::optional(value) : std::nullopt;
        case K::Text:
        case K::OptionalText:
        case K::TextOrNull: return value.is_string() ? std::optional(value) : std::nullopt;
        // Passed through without a type check, so a price may be a number, a string or something
        // else, and users of the record must test its type.
        case K::OptionalValue: return value;
        case K::TextListOrNull: return is_text_list(value) ? std::optional(value) : std::nullopt;
        // Cannot fail: whatever lenient_bool does not recognize becomes false, so a flag never
        // rejects its record.
        case K::LenientFlag: return json::Json(lenient_bool(value));
        // The nested spec is dereferenced without a test, so a RecordList or OptionalRecord entry
        // must name its record in the table.
        case K::RecordList: return read_record_list(value, *field.record);
        case K::IntegerList: return integer_list(value);
        // A nested record must be an object; the array form that read_record also accepts is
        // refused here.
        case K::OptionalRecord: return value.is_object() ? read_record(value, *field.record) : std::nullopt;
    }
    return std::nullopt;
}

// The caller may only test whether the result holds something. On success its content has already
// been moved into out; on failure nothing is written for this key.
std::optional<json::Json> write_field(json::Json& out, const FieldSpec& field, const json::Json* value) {
    auto read = value ? present_value(field, *value) : std::optional(absent_value(field));
    if (read) out[std::string(field.key)] = std::move(*read);
    return read;
}

}  // namespace

const RecordSpec kNoticeRecord{"Notice", kNoticeFields};
const RecordSpec kPlanRecord{"Plan", kPlanFields};
const RecordSpec kOrderPlanRecord{"OrderPlan", kOrderPlanFields};
const RecordSpec kInviteCodeRecord{"InviteCode", kInviteCodeFields};
const RecordSpec kTicketSummaryRecord{"TicketSummary", kTicketSummaryFields};
const RecordSpec kCouponRecord{"Coupon", kCouponFields};
const RecordSpec kPaymentMethodRecord{"PaymentMethod", kPaymentMethodFields};

namespace {
// These two tables point at the record specs above, so they have to follow them. The false before
// each pointer only fills the flag default's position, as these kinds do not use it.
const std::array kOrderFields{
    FieldSpec{"id", K::Integer},         FieldSpec{"trade_no", K::Text},   FieldSpec{"total_amount", K::Integer},
    FieldSpec{"status", K::Integer},     FieldSpec{"period", K::Text},     FieldSpec{"created_at", K::Integer},
    FieldSpec{"expired_at", K::Integer}, FieldSpec{"plan", K::OptionalRecord, false, &kOrderPlanRecord},
};
const std::array kInviteSummaryFields{
    FieldSpec{"codes", K::RecordList, false, &kInviteCodeRecord},
    FieldSpec{"stat", K::IntegerList},
};
}  // namespace

const RecordSpec kOrderRecord{"Order", kOrderFields};
const RecordSpec kInviteSummaryRecord{"InviteSummary", kInviteSummaryFields};

// Numbers count as true when as_i64 gives a value other than 0. Strings must be "true" or "1"
// after trimming, with case respected, so " 1 " is true while "TRUE" and "yes" are false. Null,
// arrays and objects are false.
bool lenient_bool(const json::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const auto number = json::as_i64(value);
        return number && *number != 0;
    }
    if (value.is_string()) {
        const std::string_view text = utf::trim_white_space(value.get_ref<const std::string&>());
        return text == "true" || text == "1";
    }
    return false;
}

// Accepts an object by key or an array by position. A short array is filled up with the values for
// missing fields, a longer one than the table is refused: for kOrderPlanRecord, [7] gives id 7 and
// name "", while [7, "a", 1] gives nothing.
std::optional<json::Json> read_record(const json::Json& value, const RecordSpec& spec) {
    json::Json out = json::Json::object();
    if (value.is_object()) {
        for (const auto& field : spec.fields) {
            if (!write_field(out, field, json::find_member(value, field.key))) return std::nullopt;
        }
        return out;
    }
    if (!value.is_array() || value.size() > spec.fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (!write_field(out, spec.fields[i], i < value.size() ? &value[i] : nullptr)) return std::nullopt;
    }
    return out;
}

// One unreadable element rejects the whole list instead of being skipped, so a caller never gets a
// silently shortened list. An empty list stays an empty list.
std::optional<json::Json> read_record_list(const json::Json& list, const RecordSpec& spec) {
    if (!list.is_array()) return std::nullopt;
    json::Json out = json::Json::array();
    for (const auto& element : list) {
        auto record = read_record(element, spec);
        if (!record) return std::nullopt;
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace corvent::panel
