#pragma once
// Unicode White_Space in UTF-8 text: users and other programs put more than
// ASCII spaces into proxy settings.
#include <cstdint>
#include <string_view>

namespace corvent::winproxy {

inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at text[i] and advances i. The texts come from
// UTF-16 registry values, so they are valid UTF-8; a stray byte counts as
// itself.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    const int length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    if (length == 1 || i + length > text.size()) {
        ++i;
        return b0;
    }
    char32_t cp = b0 & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    i += length;
    return cp;
}

inline std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;  // one past the last non-space code point
    for (std::size_t i = begin; i < text.size();) {
        const bool space = is_white_space(next_code_point(text, i));
        if (!space) end = i;
    }
    return text.substr(begin, end - begin);
}

inline bool contains_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_white_space(next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace corvent::winproxy
