/*
 * Converts bytes to Base64 text and back, in the standard alphabet with padding and in the URL
 * alphabet without it. Both encoders share one routine that takes the alphabet and a padding flag.
 * Both decoders share one symbol loop that looks characters up in a reverse table, and the
 * standard one strips the padding first. Malformed text gives an empty optional, while empty text
 * decodes to empty bytes.
 */
#include "corvent/base/base64.hpp"

#include <array>

namespace corvent::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its 6-bit symbol value, or to -1 when the alphabet lacks it. The casts
// to unsigned char here and in decode_symbols keep bytes above 0x7F from becoming negative
// indexes.
std::array<int, 256> reverse_table(std::string_view alphabet) {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

std::string encode_with(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
    std::string out;
    // Four characters for every started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    // Unpadded output may end up shorter.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        // A single byte fills two symbols, the second padded with four zero bits: 0x4D gives 19
        // and 16, so "TQ==".
        std::uint32_t n = data[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes unpadded symbols; the caller has already removed and checked padding.
std::optional<Bytes> decode_symbols(std::string_view text, const std::array<int, 256>& table) {
    // One symbol left over holds 6 bits, too few for a byte, so no encoder can produce this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits are never masked off; they just shift out at the top. At most 6 undecoded bits
        // wait between rounds, so 32 bits are plenty.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, otherwise two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> data) { return encode_with(data, kStandard, true); }

std::string encode(std::string_view data) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<Bytes> decode(std::string_view text) {
    static const auto table = reverse_table(kStandard);
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' are stripped. A third stays in the text, maps to -1 in the table and makes
    // the decoding fail.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decode_symbols(text.substr(0, text.size() - padding), table);
}

std::string encode_url(std::span<const std::uint8_t> data) { return encode_with(data, kUrl, false); }

// Padding is refused here, since '=' is not in the URL alphabet.
std::optional<Bytes> decode_url(std::string_view text) {
    static const auto table = reverse_table(kUrl);
    return decode_symbols(text, table);
}

}  // namespace corvent::base64
