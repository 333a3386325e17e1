#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::base64 {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet with "=" padding.
std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);
// Strict: length a multiple of four, padding only at the end and required,
// unused bits zero, no whitespace. Anything else gives std::nullopt.
std::optional<Bytes> decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding.
std::string encode_url(std::span<const std::uint8_t> data);
// Strict: no "=", no whitespace, unused bits zero.
std::optional<Bytes> decode_url(std::string_view text);

}  // namespace corvent::base64
