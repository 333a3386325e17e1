/*
 * Reads one JSON record, written as an object or as a positional array, into typed values.
 * gather_fields resolves the record to one pointer per field, in the order of the given keys, and
 * each pointer can then go to a required or optional reader together with the key used in
 * messages. The pointers lead into the JSON value, which must stay alive and unchanged while they
 * are used. The readers treat a null member like a missing one, and every failure comes back as
 * message text.
 */
#include "corvent/panel_service/record_fields.hpp"

namespace corvent::panel::detail {
namespace {

std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

std::string missing(std::string_view key) { return "missing field " + quoted(key); }

std::string wrong_type(std::string_view key, std::string_view type) {
    return "invalid type for " + quoted(key) + ": expected " + std::string(type);
}

bool absent(const json::Json* value) { return value == nullptr || value->is_null(); }

// Walks all members instead of looking keys up, so both spellings in one object are caught:
// {"plan_id":1,"planId":1} gives "duplicate field `plan_id`". No match is no error here and gives
// a null pointer.
std::expected<const json::Json*, std::string> member_of(const json::Json& object, const FieldKeys& keys) {
    const json::Json* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An empty camel key means the field has one spelling; without that test a member named ""
        // would match it.
        if (it.key() != keys.snake && (keys.camel.empty() || it.key() != keys.camel)) continue;
        if (found) return std::unexpected("duplicate field " + quoted(keys.snake));
        found = &it.value();
    }
    return found;
}

}  // namespace

// In an object, members outside the list are ignored. An array is matched by position and must
// hold from shortest up to fields.size() elements.
std::expected<std::vector<const json::Json*>, std::string> gather_fields(const json::Json& value,
                                                                          std::span<const FieldKeys> fields,
                                                                          std::size_t shortest) {
    std::vector<const json::Json*> found;
    if (value.is_object()) {
        for (const auto& keys : fields) {
            auto member = member_of(value, keys);
            if (!member) return std::unexpected(std::move(member.error()));
            found.push_back(*member);
        }
        return found;
    }
    if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a record object or array"));
    if (value.size() < shortest || value.size() > fields.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                               std::to_string(fields.size()) + " elements");
    }
    // Missing tail elements become null pointers, so both forms give fields.size() entries. With
    // three fields and shortest 2, [1,"u"] gives two pointers and a null.
    for (std::size_t i = 0; i < fields.size(); ++i) found.push_back(i < value.size() ? &value[i] : nullptr);
    return found;
}

std::expected<std::int64_t, std::string> required_i64(const json::Json* value, std::string_view key) {
    if (absent(value)) return std::unexpected(missing(key));
    const auto number = json::as_i64(*value);
    if (!number) return std::unexpected(wrong_type(key, "a signed 64-bit integer"));
    return *number;
}

// Only absence gives an empty optional; a present value of the wrong type is still an error.
std::expected<std::optional<std::int64_t>, std::string> optional_i64(const json::Json* value, std::string_view key) {
    if (absent(value)) return std::optional<std::int64_t>();
    auto number = required_i64(value, key);
    if (!number) return std::unexpected(std::move(number.error()));
    return std::optional<std::int64_t>(*number);
}

std::expected<std::uint64_t, std::string> required_unsigned(const json::Json* value, std::string_view key,
                                                            std::uint64_t largest, std::string_view type) {
    if (absent(value)) return std::unexpected(missing(key));
    const auto number = json::as_u64(*value);
    // A number above largest gets the same message as a wrong type, so the type text should name
    // the range. With largest 255, 255 passes and 256 is refused.
    if (!number || *number > largest) return std::unexpected(wrong_type(key, type));
    return *number;
}

std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const json::Json* value,
                                                                           std::string_view key,
                                                                           std::uint64_t largest,
                                                                           std::string_view type) {
    if (absent(value)) return std::optional<std::uint64_t>();
    auto number = required_unsigned(value, key, largest, type);
    if (!number) return std::unexpected(std::move(number.error()));
    return std::optional<std::uint64_t>(*number);
}

// The text is returned untrimmed, and an empty string counts as present.
std::expected<std::string, std::string> required_text(const json::Json* value, std::string_view key) {
    if (absent(value)) return std::unexpected(missing(key));
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const json::Json* value, std::string_view key) {
    if (absent(value)) return std::optional<std::string>();
    auto text = required_text(value, key);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

}  // namespace corvent::panel::detail
