#pragma once
// Code-point checks on UTF-8 text shared by the controller's input rules,
// and the ASCII case folding of protocol words (schemes, hosts, headers).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/utf.hpp"

namespace corvent::mihomo::text {

// nullopt on malformed UTF-8 (overlong forms, surrogates, truncation).
inline std::optional<std::vector<char32_t>> code_points(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto point = utf::next_code_point(text, i);
        if (!point) return std::nullopt;
        points.push_back(*point);
    }
    return points;
}

inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when nothing is left after trimming white space; malformed text is
// not blank.
inline bool is_blank(std::string_view text) {
    const auto points = code_points(text);
    if (!points) return false;
    for (const char32_t c : *points) {
        if (!utf::is_white_space(c)) return false;
    }
    return true;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace corvent::mihomo::text
