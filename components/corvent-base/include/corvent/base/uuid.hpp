#pragma once
// UUIDs: making random ones and reading the textual forms other programs write.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvent::uuid {

using UuidBytes = std::array<std::uint8_t, 16>;

// A random (version 4, RFC 4122 variant) UUID in its lower-case hyphenated
// 36-character form.
std::string new_v4();
// The same as bytes, and the text written into a caller's buffer, for identifiers that must not be left in
// freed memory.
UuidBytes new_v4_bytes();
void write_hyphenated(const UuidBytes& bytes, std::span<char, 36> out);

// The 16 bytes of a UUID written in one of its four textual forms: 32 hexadecimal digits, the hyphenated
// 36-character form (8-4-4-4-12), that form in braces, or that form after the URN prefix "urn:uuid:". Hex digits
// and the prefix may be of either case; no blanks are allowed anywhere. None for anything else.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);

}  // namespace corvent::uuid
