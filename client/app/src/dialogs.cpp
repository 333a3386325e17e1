/*
 * Converts dialog text between UTF-8 and wide strings, whether wchar_t is 16 or 32 bits wide.
 * Invalid UTF-8 is replaced before the conversion, so bad input changes the text shown but does
 * not fail.
 */
#include "corvent/client/app/dialogs.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::client::app {

Dialogs::~Dialogs() = default;

std::wstring dialog_text(std::string_view utf8) {
    const std::string valid = utf::replace_invalid_utf8(utf8);
    std::wstring wide;
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto c = utf::next_code_point(valid, i);
        if (!c) break;
        if constexpr (sizeof(wchar_t) == 2) {
            if (*c >= 0x10000) {
                // Splits a code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper
                // bits give 0xD83D and lower ten bits 0xDE00.
                const char32_t v = *c - 0x10000;
                wide.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
                wide.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
                continue;
            }
        }
        wide.push_back(static_cast<wchar_t>(*c));
    }
    return wide;
}

std::string dialog_text_utf8(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        return utf::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    } else {
        std::string out;
        for (const wchar_t c : text) {
            const auto code = static_cast<char32_t>(c);
            // Surrogates and values above 0x10FFFF are not characters; each becomes U+FFFD.
            const bool valid = code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
            utf::append_utf8(out, valid ? code : char32_t{0xFFFD});
        }
        return out;
    }
}

}  // namespace corvent::client::app
