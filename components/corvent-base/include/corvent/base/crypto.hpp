#pragma once
// Thin wrappers over OpenSSL's libcrypto for the primitives the programs share.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> data);  // lower case

// Fills the buffer from the operating system's secure random source.
// Terminates the process if no randomness can be had: continuing with
// predictable keys or names would be worse.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace corvent::crypto
