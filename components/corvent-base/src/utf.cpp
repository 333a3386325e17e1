/*
 * Decodes, encodes, checks, repairs and trims Unicode text. UTF-8 is decoded by next_code_point,
 * which moves the caller's index only on success, so a caller that gets nullopt must return or
 * advance the index itself. append_utf8 does the encoding. The strict functions report malformed
 * input as nullopt or false, while replace_invalid_utf8 and utf16_to_utf8 put U+FFFD in its place.
 * No state is kept between calls.
 */
#include "corvent/base/utf.hpp"

#include <cstdint>

namespace corvent::utf {
namespace {

// How many bytes from text[i] on belong to the ill-formed sequence found
// there: the lead byte and the continuation bytes that could still have
// completed it.
std::size_t ill_formed_length(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    std::size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot begin a sequence, so the byte stands
        // alone.
        return 1;
    }
    const auto in = [&](std::size_t k, std::uint8_t from, std::uint8_t to) {
        if (i + k >= text.size()) return false;
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        return b >= from && b <= to;
    };
    // Only the second byte has a narrowed range. ED A0 80 therefore stops here with 1, and as A0
    // and 80 cannot lead either, it ends up as three U+FFFD. E2 82 41 returns 2 below, so the 'A'
    // survives.
    if (!in(1, low, high)) return 1;
    std::size_t n = 2;
    while (n < length && in(n, 0x80, 0xBF)) ++n;
    return n;
}

}  // namespace

// Does not validate: a surrogate would be written as three bytes, so callers pass scalar values
// only. Example: U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (next_code_point(text, i)) {
            out.append(text.substr(start, i - start));
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // The failed decode left i alone. The length is at least 1, so the loop always
            // advances.
            i += ill_formed_length(text, i);
        }
    }
    return out;
}

// Needs i < text.size(), because the lead byte is read before any bounds check.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. C0 80 decodes to 0, which is below 0x80, and
    // is refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; min = 0x10000; }
    else return std::nullopt;
    // Checked for the whole sequence at once, so the loop below cannot read past the end.
    if (i + length > text.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte masks alone let through overlong forms, surrogates and values up to 0x1FFFFF;
    // this is where they are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += length;
    return cp;
}

// U+200B and U+FEFF are not in the set, so trimming keeps them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!next_code_point(text, i)) return false;
    }
    return true;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto cp = next_code_point(text, i);
        if (!cp) return std::nullopt;
        // Example: U+1F600 leaves v = 0xF600, whose upper ten bits give D83D and lower ten bits
        // DE00.
        if (*cp >= 0x10000) {
            const char32_t v = *cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            // Never half a pair, since next_code_point refuses surrogates.
            out += static_cast<char16_t>(*cp);
        }
    }
    return out;
}

bool is_valid_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate counts only with a low one right after it; the pair is then skipped
            // as one.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // An unpaired surrogate of either kind falls through to the U+FFFD branch, so this
        // conversion cannot fail.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    // Windows paths are UTF-16 and may hold unpaired surrogates, which the
    // standard conversion would throw on.
    return from_wide(path.native());
#else
    // In C++20 u8string() holds char8_t, hence the element-wise copy into a plain string.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
#endif
}

#ifdef _WIN32
std::optional<std::wstring> to_wide(std::string_view text) {
    auto converted = utf8_to_utf16(text);
    if (!converted) return std::nullopt;
    return std::wstring(converted->begin(), converted->end());
}

std::string from_wide(std::wstring_view text) {
    // wchar_t is 16 bits wide on Windows, so the units can be viewed in place.
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

namespace {

// Whether a White_Space code point starts at text[i]; moves i past it when so.
bool skip_space(std::string_view text, std::size_t& i) {
    std::size_t next = i;
    const std::optional<char32_t> point = next_code_point(text, next);
    if (!point || !is_white_space(*point)) return false;
    i = next;
    return true;
}

}  // namespace

// The result is a view into text and lives no longer than the caller's buffer.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && skip_space(text, begin)) {
    }
    // Moves only past non-space, so inner spaces stay. For " a b " begin is 1 and end goes to 2,
    // then 4, giving "a b".
    std::size_t end = begin;  // one past the last byte that is not space
    for (std::size_t i = begin; i < text.size();) {
        if (skip_space(text, i)) continue;
        std::size_t next = i;
        // A malformed byte counts as non-space and is stepped over singly, so it is kept.
        if (!next_code_point(text, next)) next = i + 1;
        i = next;
        end = i;
    }
    return text.substr(begin, end - begin);
}

}  // namespace corvent::utf
