// The lenient readers of the second back end's values.
#include <cmath>
#include <limits>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/kxboard_service/kx_frame.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::kxboard {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

// Gives null both for a value that is not an object and for a missing key, so the readers treat
// the two alike.
const json::Json* member_of(const json::Json& value, std::string_view key) {
    return value.is_object() ? json::find_member(value, key) : nullptr;
}

// Drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2. The bounds are tested first
// because converting a double outside the integer's range is undefined behaviour.
std::int64_t truncated(double number) {
    // 2^63 is exact as a double; anything at or above it saturates.
    if (number >= 9223372036854775808.0) return Limits::max();
    if (number <= -9223372036854775808.0) return Limits::min();
    return static_cast<std::int64_t>(std::trunc(number));
}

// An optional sign and one or more ASCII digits, within range.
std::optional<std::int64_t> decimal(std::string_view text) {
    const bool negative = text.starts_with('-');
    // Removes one sign at most, so "+-5" fails at the "-" as a character that is not a digit.
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the smallest value too.
    std::int64_t value = 0;
    for (const char c : text) {
        if (!ascii::is_digit(c)) return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it can happen. At -922337203685477580 a further digit 8 gives
        // exactly the smallest value and passes; for a 9 the bound is -922337203685477579, so the
        // text is refused.
        if (value < (Limits::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    // 9223372036854775808 without a minus has no positive 64-bit form, and negating the smallest
    // value would overflow.
    if (!negative && value == Limits::min()) return std::nullopt;
    return negative ? value : -value;
}

}  // namespace

std::optional<std::int64_t> kx_read_int(const json::Json& value, std::string_view key) {
    const json::Json* found = member_of(value, key);
    if (!found) return std::nullopt;
    // Tested before the signed case, because an unsigned value also counts as an integer and could
    // lie above the signed range.
    if (found->is_number_unsigned()) {
        const auto number = found->get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(number);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) return truncated(found->get<double>());
    // Text is stricter than a number: 12.5 reads as 12, but "12.5" gives nothing.
    if (found->is_string()) return decimal(utf::trim_white_space(found->get_ref<const std::string&>()));
    return std::nullopt;
}

bool kx_read_flag(const json::Json& value, std::string_view key) {
    const json::Json* found = member_of(value, key);
    if (!found) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number_integer()) {
        // An integer that does not fit the signed range gives nothing here and so reads as false.
        // The number 1.0 is not of the integer kind and is false too.
        const auto number = json::as_i64(*found);
        return number && *number != 0;
    }
    if (found->is_string()) {
        const std::string_view text = utf::trim_white_space(found->get_ref<const std::string&>());
        return text == "true" || text == "1";
    }
    return false;
}

std::string kx_read_text(const json::Json& value, std::string_view key, std::size_t largest) {
    const json::Json* found = member_of(value, key);
    if (!found || !found->is_string()) return {};
    const std::string& text = found->get_ref<const std::string&>();
    std::string kept;
    std::size_t count = 0;
    // next_code_point moves `i` past what it reads, so the loop header has no step of its own.
    // Counting whole code points means the cut cannot split a UTF-8 sequence.
    for (std::size_t i = 0; i < text.size() && count < largest;) {
        const auto c = utf::next_code_point(text, i);
        if (!c) {
            ++i;  // strict JSON holds no ill-formed text; a stray byte is dropped
            continue;
        }
        // Skipped before counting, so control characters use up none of the limit: "a\nb" with a
        // limit of 2 gives "ab".
        if (panel::is_control_character(*c)) continue;
        utf::append_utf8(kept, *c);
        ++count;
    }
    return kept;
}

}  // namespace corvent::kxboard
