#pragma once
// Registry strings are UTF-16LE byte runs; these turn them into text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvent/base/utf.hpp"

namespace corvent::winproxy {

// std::nullopt for an odd byte count.
inline std::optional<std::u16string> utf16_units(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return units;
}

inline void drop_trailing_nuls(std::u16string& units) {
    while (!units.empty() && units.back() == u'\0') units.pop_back();
}

// std::nullopt when a surrogate is unpaired.
inline std::optional<std::string> strict_utf16_to_utf8(const std::u16string& units) {
    if (!utf::is_valid_utf16(units)) return std::nullopt;
    return utf::utf16_to_utf8(units);
}

}  // namespace corvent::winproxy
