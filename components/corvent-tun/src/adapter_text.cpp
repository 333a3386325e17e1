/*
 * Turns bytes of unknown encoding into valid UTF-8, copying well-formed sequences and putting
 * U+FFFD in place of the rest.
 */
#include "corvent/tun/adapter_text.hpp"

#include <cstdint>

namespace corvent::tun {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = at(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Stays 0 for a lead byte that can start no sequence (0x80 to 0xC1, 0xF5 to 0xFF); that
        // one byte is then replaced alone.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values
            // above U+10FFFF (F4).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // Consume the longest valid prefix of the sequence; an incomplete or
        // broken one becomes a single replacement character.
        std::size_t k = 1;
        while (length != 0 && k < length && i + k < bytes.size()) {
            const std::uint8_t b = at(i + k);
            const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (length != 0 && k == length) out.append(bytes.substr(i, length));
        else out += kReplacement;
        // For E2 82 41, k stops at 2: one replacement is written and 41 is read next as a lead
        // byte, giving U+FFFD and "A".
        i += k;
    }
    return out;
}

}  // namespace corvent::tun
