#pragma once
// The SHA-256 digests the bundle's documents carry: 64 lowercase hex digits.
#include <algorithm>
#include <string_view>

namespace corvent::bundle::detail {

inline bool lower_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace corvent::bundle::detail
