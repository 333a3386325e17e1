/*
 * Decides which bytes must be percent-encoded in each part of a URL and writes them in that form.
 * Most sets are defined as a few extra characters on top of a smaller set, and membership is
 * resolved by walking down that chain. The URL parser uses the per-byte functions, while form and
 * path segment encoding apply them to a whole string. Text is handled byte by byte, so each byte
 * of a multi-byte character gets its own escape.
 */
#include <string_view>

#include "url_parts.hpp"

namespace corvent {
namespace url_parts {
namespace {

// What each set adds to the one it extends.
constexpr std::string_view kFragmentExtra = " \"<>`";
constexpr std::string_view kQueryExtra = " \"#<>";
constexpr std::string_view kSpecialQueryExtra = "'";
// The percent sign is missing here and first appears in kComponentExtra, so escapes already
// present in a path or in credentials are left intact.
constexpr std::string_view kPathExtra = "?^`{}";
constexpr std::string_view kUserinfoExtra = "/:;=@[\\]|";
constexpr std::string_view kComponentExtra = "$%&+,";
constexpr std::string_view kFormExtra = "!'()~";

bool holds(std::string_view extra, unsigned char byte) { return extra.find(static_cast<char>(byte)) != extra.npos; }

}  // namespace

// Form extends Component, then Userinfo, Path and Query. SpecialQuery extends Query as well, but
// Fragment stands alone, since it holds the backtick and Query does not.
bool in_encode_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) return true;  // the C0 control set: controls and all non-ASCII
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return holds(kFragmentExtra, byte);
        case EncodeSet::Query: return holds(kQueryExtra, byte);
        case EncodeSet::SpecialQuery: return holds(kSpecialQueryExtra, byte) || in_encode_set(byte, EncodeSet::Query);
        case EncodeSet::Path: return holds(kPathExtra, byte) || in_encode_set(byte, EncodeSet::Query);
        case EncodeSet::Userinfo: return holds(kUserinfoExtra, byte) || in_encode_set(byte, EncodeSet::Path);
        case EncodeSet::Component: return holds(kComponentExtra, byte) || in_encode_set(byte, EncodeSet::Userinfo);
        case EncodeSet::Form: return holds(kFormExtra, byte) || in_encode_set(byte, EncodeSet::Component);
    }
    return true;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    out += '%';
    // The byte is unsigned, so both halves index 0 to 15: 0x2F is written as %2F.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    if (in_encode_set(byte, set)) {
        append_percent_encoded(out, byte);
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace url_parts

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Since "+" stands for a space, a real plus sign has to be encoded, which the Form set
        // does: "a b+c" becomes "a+b%2Bc".
        if (c == ' ') {
            out += '+';
        } else {
            url_parts::append_encoded(out, static_cast<unsigned char>(c), url_parts::EncodeSet::Form);
        }
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        // The Path set leaves these three alone, but inside a single segment they are data. Either
        // slash would split the segment when parsed, and a bare percent sign could be read as an
        // escape. "a/b%" becomes "a%2Fb%25".
        if (c == '/' || c == '\\' || c == '%') {
            url_parts::append_percent_encoded(out, byte);
        } else {
            url_parts::append_encoded(out, byte, url_parts::EncodeSet::Path);
        }
    }
    return out;
}

}  // namespace corvent
