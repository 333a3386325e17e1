/*
 * Creates version 4 UUIDs and converts UUIDs between bytes and text. new_v4 is new_v4_bytes
 * followed by write_hyphenated, which writes lower-case digits. parse_uuid_text chooses the
 * spelling by length, braces or prefix and leaves the digits to parse_digits, which accepts
 * nothing but an exact fit.
 */
#include "corvent/base/uuid.hpp"

#include <array>
#include <cstdint>

#include "corvent/base/ascii.hpp"
#include "corvent/base/crypto.hpp"

namespace corvent::uuid {
namespace {

// 32 hex digits, with a hyphen after the 8th, 12th, 16th and 20th digit when hyphenated.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
    if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
    UuidBytes bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // These are text positions, so they count the earlier hyphens: the one after the 12th
        // digit sits at 13. digit does not move here.
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = ascii::hex_value(text[i]);
        if (value < 0) return std::nullopt;
        // The first digit of a pair fills the high half: '4' then 'f' gives 0x40, then 0x4F.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
        ++digit;
    }
    return bytes;
}

}  // namespace

UuidBytes new_v4_bytes() {
    UuidBytes bytes{};
    crypto::random_bytes(bytes);
    // Version 4 goes into the high half of byte 6 and the variant bits 10 into the top of byte 8,
    // so the 17th digit is 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

void write_hyphenated(const UuidBytes& bytes, std::span<char, 36> out) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = kDigits[bytes[i] >> 4];
        out[at++] = kDigits[bytes[i] & 0x0F];
    }
}

std::string new_v4() {
    std::string text(36, '\0');
    write_hyphenated(new_v4_bytes(), std::span<char, 36>(text.data(), 36));
    return text;
}

std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 36) return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
    // The prefix matches in either case. The rest must be the 36-character hyphenated form, which
    // parse_digits checks.
    if (ascii::istarts_with(text, kUrnPrefix)) return parse_digits(text.substr(kUrnPrefix.size()), true);
    return std::nullopt;
}

}  // namespace corvent::uuid
