// The argument readers. Numbers are read from JSON integers only: a fraction,
// even 1.0, is of the wrong type, and so is a quoted number.
#include "corvent/client/dispatch/arguments.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace corvent::client::dispatch {
namespace {

using Checked = std::expected<void, std::string>;

// Reduces both integer forms of the JSON library to one signed type. The unsigned test has to come
// first, because is_number_integer is true for unsigned values too, and reading a huge one as
// signed would turn it negative.
std::optional<std::int64_t> integer_of(const json::Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 still passes; 9223372036854775808, one more, does not fit and counts
        // as no integer at all.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Both bounds are inclusive. For a port, 0 and 65535 pass while -1 and 65536 fail; a value that is
// not an integer fails before any comparison.
bool integer_within(const json::Json& value, std::int64_t low, std::int64_t high) {
    const auto number = integer_of(value);
    return number && *number >= low && *number <= high;
}

// Reasons built in this file name the expected type, the field or the record, never the value that
// was sent, so a password of the wrong type does not end up in an error text.
Checked refuse(std::string reason) { return std::unexpected(std::move(reason)); }

Checked check_bool(const json::Json& value) {
    if (value.is_boolean()) return {};
    return refuse("invalid type: expected a boolean");
}
Checked check_string(const json::Json& value) {
    if (value.is_string()) return {};
    return refuse("invalid type: expected a string");
}
Checked check_i64(const json::Json& value) {
    if (integer_of(value)) return {};
    return refuse("invalid type: expected a signed 64-bit integer");
}
Checked check_port(const json::Json& value) {
    if (integer_within(value, 0, 65535)) return {};
    return refuse("invalid value: expected a port, an integer from 0 to 65535");
}
Checked check_small(const json::Json& value) {
    if (integer_within(value, 0, 255)) return {};
    return refuse("invalid value: expected an integer from 0 to 255");
}
// The upper bound, 4294967295, fits in a signed 64-bit integer, so the shared range check can
// compare it without loss.
Checked check_u32(const json::Json& value) {
    if (integer_within(value, 0, std::numeric_limits<std::uint32_t>::max())) return {};
    return refuse("invalid value: expected an unsigned 32-bit integer");
}
// An empty array passes. One item that is not a string, null included, refuses the whole array.
Checked check_string_array(const json::Json& value) {
    if (!value.is_array()) return refuse("invalid type: expected an array of strings");
    for (const auto& item : value) {
        if (!item.is_string()) return refuse("invalid type: expected an array of strings");
    }
    return {};
}

// Completes the "expected ..." part of a field's refusal. It must agree with what fits accepts: a
// new FieldType needs a case in both, or its fields are refused with the vague "a value".
std::string_view type_phrase(FieldType type) {
    switch (type) {
        case FieldType::String: return "a string";
        case FieldType::Bool: return "a boolean";
        case FieldType::I64: return "a signed 64-bit integer";
        case FieldType::U32: return "an unsigned 32-bit integer";
        case FieldType::Small: return "an integer from 0 to 255";
        case FieldType::ConnectionMode: return "one of `tun`, `system_proxy`, `local_proxy`";
        case FieldType::RouteMode: return "one of `rule`, `global`";
        case FieldType::CandidateList: return "an array of objects with `groupName` and `nodeName`";
    }
    return "a value";
}

// Compares exactly, case included: "tun" matches and "TUN" does not. The string test must precede
// get_ref, which throws on a value of another type.
bool word_in(const json::Json& value, std::initializer_list<std::string_view> words) {
    if (!value.is_string()) return false;
    const auto& word = value.get_ref<const std::string&>();
    for (const auto candidate : words) {
        if (word == candidate) return true;
    }
    return false;
}

// Built on first use and then shared by every list check. Neither field has a second name, and a
// candidate with a key besides these two is refused.
const RecordShape& candidate_shape() {
    static const RecordShape shape{"FailoverCandidateRequest",
                                   {{"groupName", {}, FieldType::String, FieldPresence::Required},
                                    {"nodeName", {}, FieldType::String, FieldPresence::Required}},
                                   true};
    return shape;
}

// Tells only yes or no. For a candidate list the inner reason from check_record is dropped, and
// the caller reports the phrase for the whole list. The recursion ends there, because a
// candidate's own fields are plain strings. An empty list fits.
bool fits(FieldType type, const json::Json& value) {
    switch (type) {
        case FieldType::String: return value.is_string();
        case FieldType::Bool: return value.is_boolean();
        case FieldType::I64: return integer_of(value).has_value();
        case FieldType::U32: return integer_within(value, 0, std::numeric_limits<std::uint32_t>::max());
        case FieldType::Small: return integer_within(value, 0, 255);
        case FieldType::ConnectionMode: return word_in(value, {"tun", "system_proxy", "local_proxy"});
        case FieldType::RouteMode: return word_in(value, {"rule", "global"});
        case FieldType::CandidateList:
            if (!value.is_array()) return false;
            for (const auto& item : value) {
                if (!check_record(candidate_shape(), item)) return false;
            }
            return true;
    }
    return false;
}

// The field's value under either of its names; a field given under both is refused.
std::expected<const json::Json*, std::string> field_value(const FieldShape& field, const json::Json& object) {
    const json::Json* first = json::find_member(object, field.name);
    // Without an alias no second lookup is made, so a key that happens to be empty in the page's
    // object is not mistaken for one.
    const json::Json* second = field.alias.empty() ? nullptr : json::find_member(object, field.alias);
    // Refused even when both values agree, so no rule is needed for which name wins.
    if (first && second) return std::unexpected("duplicate field `" + std::string(field.name) + "`");
    return first ? first : second;
}

Checked check_field(const FieldShape& field, const json::Json& object) {
    auto found = field_value(field, object);
    if (!found) return refuse(found.error());
    const json::Json* value = *found;
    const std::string name(field.name);
    // No value means the key is missing under both names, which is different from a key holding
    // null. Only a Required field is refused for it.
    if (!value) {
        if (field.presence == FieldPresence::Required) return refuse("missing field `" + name + "`");
        return {};
    }
    // Null stands for absence only in an Optional field. Under any other presence it goes on to
    // fits, where no type accepts it, and is refused as an invalid value.
    if (value->is_null() && field.presence == FieldPresence::Optional) return {};
    if (!fits(field.type, *value)) {
        return refuse("invalid value for field `" + name + "`: expected " + std::string(type_phrase(field.type)));
    }
    return {};
}

bool known_key(const RecordShape& shape, std::string_view key) {
    for (const auto& field : shape.fields) {
        if (key == field.name || (!field.alias.empty() && key == field.alias)) return true;
    }
    return false;
}

}  // namespace

// A reader only judges: its check returns success or a reason and converts nothing, so the handler
// still reads the original JSON afterwards.
const ArgumentReader kBoolReader{"bool", check_bool};
const ArgumentReader kStringReader{"string", check_string};
const ArgumentReader kI64Reader{"i64", check_i64};
const ArgumentReader kPortReader{"port", check_port};
const ArgumentReader kSmallReader{"small", check_small};
const ArgumentReader kU32Reader{"u32", check_u32};
const ArgumentReader kStringArrayReader{"string array", check_string_array};

// Stops at the first failure, taking the fields in the shape's order and unknown keys last. A
// candidate that lacks "groupName" and carries a stray key is told about the missing field, not
// the stray one.
std::expected<void, std::string> check_record(const RecordShape& shape, const json::Json& value) {
    if (!value.is_object()) return refuse("invalid type: expected " + std::string(shape.name) + ", an object");
    for (const auto& field : shape.fields) {
        if (auto checked = check_field(field, value); !checked) return checked;
    }
    // Shapes without this flag let extra keys through unmentioned.
    if (shape.rejects_unknown) {
        for (const auto& item : value.items()) {
            // The unknown key is the page's own word, not a value it sent; it is still left out.
            if (!known_key(shape, item.key())) return refuse("unknown field in " + std::string(shape.name));
        }
    }
    return {};
}

}  // namespace corvent::client::dispatch
