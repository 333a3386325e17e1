#pragma once
// Helpers for the crypto tests: hex vectors and byte-sequence building.
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvent/base/ascii.hpp"

namespace corvent::crypto::test {

using Bytes = std::vector<std::uint8_t>;

// Hex text to bytes; a malformed vector fails the test that uses it.
inline Bytes from_hex(std::string_view hex) {
    Bytes out;
    EXPECT_EQ(hex.size() % 2, 0u) << hex;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = ascii::hex_value(hex[i]), low = ascii::hex_value(hex[i + 1]);
        EXPECT_TRUE(high >= 0 && low >= 0) << hex;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

// The bytes first, first + 1, ... (count of them).
inline Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

inline Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace corvent::crypto::test
