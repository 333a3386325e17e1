// The lenient readers of the account detail replies and the deep list finders.
#include <charconv>
#include <cmath>
#include <limits>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/panel_service/account_details.hpp"

namespace corvent::panel {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// An optional single sign and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
    // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    const std::size_t digits_from = text.front() == '-' ? 1 : 0;
    for (std::size_t i = digits_from; i < text.size(); ++i) {
        if (!ascii::is_digit(text[i])) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits beyond the 64-bit range are an error, not a clamp: "9223372036854775808" gives no
    // value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 2.5 becomes 3 and -2.5 becomes -3. Values outside the 64-bit range stop at its ends, because
// casting them would be undefined; the upper literal is 2^63 as a double, hence >=.
std::int64_t rounded(double value) {
    const double r = std::round(value);  // halves away from zero
    if (r >= 9223372036854775807.0) return kMax;
    if (r <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(r);
}

// The integer reading comes first because going through double would lose digits above 2^53. Text
// is stricter than numbers: " 42 " gives 42, but "12.5" gives no value, since only digits pass.
std::optional<std::int64_t> int_of(const json::Json& value) {
    if (const auto exact = json::as_i64(value)) return exact;
    if (value.is_number()) return rounded(value.get<double>());
    if (value.is_string()) return decimal_integer(utf::trim_white_space(value.get_ref<const std::string&>()));
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return std::nullopt;
}

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return ascii::is_digit(c); });
}

// The decimal float forms: digits with an optional fraction and exponent, or the words for infinity and NaN.
bool is_float_text(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    for (const std::string_view word : {"inf", "infinity", "nan"}) {
        if (ascii::iequals(text, word)) return true;
    }
    const std::size_t exponent = text.find_first_of("eE");
    // Without an exponent the position is npos, and substr then takes the whole text.
    std::string_view mantissa = text.substr(0, exponent);
    if (exponent != std::string_view::npos) {
        std::string_view power = text.substr(exponent + 1);
        if (!power.empty() && (power.front() == '+' || power.front() == '-')) power.remove_prefix(1);
        // An exponent needs at least one digit, so "1e" and "1e+" are refused.
        if (!is_digits(power)) return false;
    }
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    // One side of the dot may be empty but not both: ".5" and "5." pass, while "." and empty text
    // do not.
    if (whole.empty() && fraction.empty()) return false;
    return (whole.empty() || is_digits(whole)) && (fraction.empty() || is_digits(fraction));
}

// The form is tested before the conversion. That test also refuses empty text, which makes the
// calls to front() below valid.
std::optional<double> float_of_text(std::string_view text) {
    if (!is_float_text(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double becomes an infinity of its sign. "1e999" therefore ends as
    // no value in read_number, which refuses anything not finite.
    if (error == std::errc::result_out_of_range) {
        return text.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Searches depth first in key order and returns a pointer into value. In {"data": {"list": [1]}}
// it goes through data to list and returns [1]. A member that leads to no list lets the next key
// be tried, and the recursion goes no deeper than the JSON itself.
const json::Json* deep_list(const json::Json& value, std::initializer_list<std::string_view> keys) {
    if (value.is_array()) return &value;
    if (!value.is_object()) return nullptr;
    for (const auto key : keys) {
        const json::Json* member = json::find_member(value, key);
        if (!member) continue;
        if (const json::Json* list = deep_list(*member, keys)) return list;
    }
    return nullptr;
}

}  // namespace

// A value that cannot be read as an integer does not end the search: {"id": "x", "ticket_id": 7}
// read with both keys gives 7.
std::optional<std::int64_t> read_int(const json::Json& object, Keys keys) {
    if (!object.is_object()) return std::nullopt;
    for (const auto key : keys) {
        const json::Json* value = json::find_member(object, key);
        if (!value) continue;
        if (auto number = int_of(*value)) return number;
    }
    return std::nullopt;
}

// A string ends the search even when empty. A number is returned as its JSON text, so 15 gives
// "15"; null, booleans, arrays and objects let the next key be tried.
std::string read_text(const json::Json& object, Keys keys) {
    if (!object.is_object()) return {};
    for (const auto key : keys) {
        const json::Json* value = json::find_member(object, key);
        if (!value) continue;
        if (value->is_string()) return value->get<std::string>();
        if (value->is_number()) return value->dump();
    }
    return {};
}

bool read_flag(const json::Json& object, Keys keys) {
    if (!object.is_object()) return false;
    for (const auto key : keys) {
        const json::Json* value = json::find_member(object, key);
        if (!value) continue;
        if (value->is_boolean()) return value->get<bool>();
        if (const auto number = json::as_i64(*value)) return *number != 0;
        if (value->is_string()) {
            const auto& text = value->get_ref<const std::string&>();
            // Any string settles the flag: "1" and "true" in any case are true, and other text
            // such as "yes" is false without a look at the next key.
            return text == "1" || ascii::iequals(text, "true");
        }
    }
    return false;
}

std::optional<double> read_number(const json::Json& object, Keys keys) {
    if (!object.is_object()) return std::nullopt;
    for (const auto key : keys) {
        const json::Json* value = json::find_member(object, key);
        if (!value) continue;
        std::optional<double> number;
        if (value->is_number()) number = value->get<double>();
        // Text is not trimmed here, unlike in int_of, so " 1.5" is no number and the search goes
        // on.
        if (value->is_string()) number = float_of_text(value->get_ref<const std::string&>());
        if (!number) continue;
        // A value that is not finite ends the search with nothing instead of trying the next key.
        // Callers can then clamp, compare and cast without meeting NaN or infinity.
        if (!std::isfinite(*number)) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

const json::Json* find_list_deep(const json::Json& value) {
    return deep_list(value, {"data", "list", "items", "records", "tickets"});
}

// The order of the keys differs from find_list_deep: with both records and list present, records
// wins here.
const json::Json* find_traffic_list(const json::Json& value) { return deep_list(value, {"data", "records", "list", "items"}); }

}  // namespace corvent::panel
