#pragma once
// The typed records of the panel's lists (notices, plans, orders, invitations, tickets) and of coupons and
// payment methods: each field has a kind that fixes how it is read and what it is when absent, and a record is
// written back with every key present, in table order.
#include <optional>
#include <span>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::panel {

enum class FieldKind {
    Integer,          // signed 64-bit JSON integer; null fails; absent 0
    Text,             // JSON string; null fails; absent ""
    OptionalText,     // JSON string; null or absent: null
    OptionalInteger,  // as Integer; null or absent: null
    OptionalValue,    // any JSON value kept as received; null or absent: null
    TextOrNull,       // JSON string; null or absent: ""
    TextListOrNull,   // array of strings; null or absent: []
    LenientFlag,      // lenient_bool of anything; absent: the field's default
    RecordList,       // array of the field's record; null fails; absent []
    IntegerList,      // array of Integer; null fails; absent []
    OptionalRecord,   // object read as the field's record; null or absent: null
};

struct RecordSpec;

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
    bool flag_default = false;
    const RecordSpec* record = nullptr;
};

struct RecordSpec {
    std::string_view name;
    std::span<const FieldSpec> fields;
};

extern const RecordSpec kNoticeRecord;
extern const RecordSpec kPlanRecord;
extern const RecordSpec kOrderPlanRecord;
extern const RecordSpec kOrderRecord;
extern const RecordSpec kInviteCodeRecord;
extern const RecordSpec kInviteSummaryRecord;
extern const RecordSpec kTicketSummaryRecord;
extern const RecordSpec kCouponRecord;
extern const RecordSpec kPaymentMethodRecord;

// null → false; a boolean itself; a signed 64-bit integer other than 0 → true (fractions, exponents and larger
// numbers → false); a string trimmed → true for exactly "true" or "1"; arrays and objects → false.
bool lenient_bool(const json::Json& value);

// An object (keys matched exactly) or an array by position; nothing when the value does not fit.
std::optional<json::Json> read_record(const json::Json& value, const RecordSpec& spec);
// Every element as the record, or nothing at all.
std::optional<json::Json> read_record_list(const json::Json& list, const RecordSpec& spec);

}  // namespace corvent::panel
