#pragma once
// Reading an argument record's fields: where each field's value is (object keys or array position) and its
// conversion to the field's type. Errors name the key and the type, never the value. The second back end's
// records read their fields with these too.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"

namespace corvent::panel::detail {

struct FieldKeys {
    std::string_view snake;
    std::string_view camel;  // empty for one-word names (or the ticket id's "ticketId")
};

// The fields' values by position (null: missing); an array must have between `shortest` and all of them.
std::expected<std::vector<const json::Json*>, std::string> gather_fields(const json::Json& value,
                                                                          std::span<const FieldKeys> fields,
                                                                          std::size_t shortest);

// Required: missing or null fails. Optional: missing or null gives none.
std::expected<std::int64_t, std::string> required_i64(const json::Json* value, std::string_view key);
std::expected<std::optional<std::int64_t>, std::string> optional_i64(const json::Json* value, std::string_view key);
std::expected<std::uint64_t, std::string> required_unsigned(const json::Json* value, std::string_view key,
                                                            std::uint64_t largest, std::string_view type);
std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const json::Json* value,
                                                                           std::string_view key,
                                                                           std::uint64_t largest,
                                                                           std::string_view type);
std::expected<std::string, std::string> required_text(const json::Json* value, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_text(const json::Json* value, std::string_view key);

}  // namespace corvent::panel::detail
