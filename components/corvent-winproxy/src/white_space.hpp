#pragma once
// Unicode White_Space in UTF-8 text: users and other programs put more than
// ASCII spaces into proxy settings.
#include <cstdint>
#include <string_view>

#include "corvent/base/utf.hpp"

namespace corvent::winproxy {

// The code point at text[i], advancing i. The texts come from UTF-16 registry
// values, so they are valid UTF-8; a stray byte counts as itself.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
    if (const auto point = utf::next_code_point(text, i)) return *point;
    return static_cast<std::uint8_t>(text[i++]);
}

using utf::trim_white_space;

inline bool contains_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (utf::is_white_space(next_code_point(text, i))) return true;
    }
    return false;
}

}  // namespace corvent::winproxy
