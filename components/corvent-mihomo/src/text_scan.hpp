#pragma once
// Code-point checks on UTF-8 text shared by the controller's input rules.
#include <optional>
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

}  // namespace corvent::mihomo::text
