/*
 * Decides what an unquoted scalar means from its spelling alone. resolve_plain uses the first
 * character to choose which words or number forms are worth trying, and falls back to text.
 * plain_text_is_ambiguous builds on it for writing: it flags text that resolve_plain would not
 * read back as text, and also spellings that older YAML rules give another meaning.
 */
#include "scalar_resolution.hpp"

#include <array>

#include "corvent/base/ascii.hpp"

namespace corvent::profile::detail {
namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

// The hexadecimal and octal forms take no sign: 0x1F is an integer, -0x1F is not. A bare 0x or a
// lone sign fails as well.
bool is_int(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return all_of(s.substr(2), ascii::is_hex_digit);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
        return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
    }
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    return all_of(s, ascii::is_digit);
}

bool is_float(std::string_view s) {
    // Tested before the sign is removed, so -.nan stays text while -.inf is a number.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && ascii::is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ascii::is_digit(s[i])) ++i, ++digits;
    }
    // Digits on one side of the dot are enough: 1. and .5 pass, a lone dot does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t exponent_start = i;
        while (i < s.size() && ascii::is_digit(s[i])) ++i;
        if (i == exponent_start) return false;
    }
    return i == s.size();
}

}  // namespace

NodeKind resolve_plain(std::string_view s) {
    if (s.empty()) return NodeKind::Null;
    switch (s[0]) {
        case '~':
            return s.size() == 1 ? NodeKind::Null : NodeKind::Text;
        case 'n': case 'N':
            return (s == "null" || s == "Null" || s == "NULL") ? NodeKind::Null : NodeKind::Text;
        case 't': case 'T': case 'f': case 'F':
            return (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
                       ? NodeKind::Bool
                       : NodeKind::Text;
        default:
            break;
    }
    const char c = s[0];
    if (!ascii::is_digit(c) && c != '-' && c != '+' && c != '.') return NodeKind::Text;
    if (is_int(s) || is_float(s)) return NodeKind::Number;
    return NodeKind::Text;
}

bool plain_text_is_ambiguous(std::string_view s) {
    // This also catches the empty string, which resolves to null, so s[0] below has a character to
    // read.
    if (resolve_plain(s) != NodeKind::Text || s == kMergeKey) return true;
    static constexpr std::array<std::string_view, 18> kOldBooleans = {
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "=", "<<"};
    for (std::string_view word : kOldBooleans) {
        if (s == word) return true;
    }
    // Numbers in older spellings (0b1, 1_000, 1:30, 2001-12-14): anything that
    // starts like a number is quoted.
    const char c = s[0];
    const bool sign_or_dot = c == '-' || c == '+' || c == '.';
    // With a sign or dot in front, the second character decides: -5x is flagged, while a lone -
    // and -a are not.
    return ascii::is_digit(c) || (sign_or_dot && s.size() > 1 && (ascii::is_digit(s[1]) || s[1] == '.'));
}

}  // namespace corvent::profile::detail
