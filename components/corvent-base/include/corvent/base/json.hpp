#pragma once
// Strict JSON: one value, no trailing text, no duplicate members, integers
// kept exact and told apart from fractions, members kept in their order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvent::json {

// Insertion-ordered, so records serialise in the order their fields are set.
using Json = nlohmann::ordered_json;

struct JsonError {
    std::string message;
};

struct ParseLimits {
    std::size_t max_depth = 256;
};

// Parses exactly one JSON value; only whitespace may follow it. Duplicate
// object members are refused. Integers that fit i64/u64 stay integers; any
// number written with a fraction or exponent is a float; an integer too large
// for u64 is refused rather than silently rounded.
std::expected<Json, JsonError> parse_strict(std::string_view text, ParseLimits limits = {});

// Two blanks per level, one member per line, ": " between key and value and no
// line break at the end. Fails (instead of throwing) on invalid UTF-8.
std::expected<std::string, JsonError> dump_pretty(const Json& value);
// No whitespace at all.
std::expected<std::string, JsonError> dump_compact(const Json& value);

// A copy whose objects, at every depth, list their members sorted by key
// (byte order); arrays keep their order.
Json with_sorted_keys(const Json& value);

// Field readers for records with required and optional members. A missing or
// mistyped member gives a JsonError naming the member.
std::expected<const Json*, JsonError> member(const Json& object, std::string_view key);
const Json* find_member(const Json& object, std::string_view key);

std::expected<std::string, JsonError> get_string(const Json& object, std::string_view key);
std::expected<bool, JsonError> get_bool(const Json& object, std::string_view key);
std::expected<std::uint64_t, JsonError> get_u64(const Json& object, std::string_view key);
std::expected<std::int64_t, JsonError> get_i64(const Json& object, std::string_view key);
std::expected<double, JsonError> get_number(const Json& object, std::string_view key);

// Optional members: absent or null gives std::nullopt; a member of the wrong
// type is still an error.
std::expected<std::optional<std::string>, JsonError> get_optional_string(const Json& object, std::string_view key);
std::expected<std::optional<bool>, JsonError> get_optional_bool(const Json& object, std::string_view key);
std::expected<std::optional<std::uint64_t>, JsonError> get_optional_u64(const Json& object, std::string_view key);
std::expected<std::optional<std::int64_t>, JsonError> get_optional_i64(const Json& object, std::string_view key);

// Value checks usable on array elements as well.
std::optional<std::uint64_t> as_u64(const Json& value);
std::optional<std::int64_t> as_i64(const Json& value);

}  // namespace corvent::json
