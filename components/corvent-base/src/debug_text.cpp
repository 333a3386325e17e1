/*
 * Renders text as one double-quoted line for diagnostics, with control characters, quotes,
 * backslashes and bad bytes made visible. It walks the text code point by code point and copies
 * ordinary ones unchanged, so readable non-ASCII text stays readable.
 */
#include "corvent/base/debug_text.hpp"

#include <cstdio>

#include "corvent/base/utf.hpp"

namespace corvent::debug_text {
namespace {

// Covers both control ranges, DEL, and the Unicode line and paragraph separators, which could
// break the output line.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void append_escape(std::string& out, const char* form, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, form, value);
    out += buffer;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = utf::next_code_point(text, i);
        if (!c) {
            // One undecodable byte is shown and stepped over, then decoding resumes: 0xFF becomes
            // \x{ff}.
            append_escape(out, "\\x{%02x}", static_cast<unsigned char>(text[i++]));
            continue;
        }
        switch (*c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (needs_escape(*c)) {
                    append_escape(out, "\\u{%x}", static_cast<unsigned>(*c));
                } else {
                    out.append(text.substr(start, i - start));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace corvent::debug_text
