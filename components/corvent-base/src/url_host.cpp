// Host parsing for http and https: bracketed IPv6, IPv4 in all its historical forms, and ASCII domains.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "url_parts.hpp"

namespace corvent::url_parts {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Above every value an IPv4 address or part can take; larger numbers are held at this.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 33;

// Returns at least one part, even for empty text, so callers may use back() without a check. "a."
// gives "a" and an empty part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == text.npos ? text.npos : dot - start));
        if (dot == text.npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; "0x" alone is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text.front() == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = ascii::hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        // Holding the value here keeps the next multiplication within 64 bits for input of any
        // length, and it is still too large to pass the range checks in parse_ipv4.
        if (value > kNumberCap) value = kNumberCap;
    }
    return value;
}

// A name whose last label is a number is an IPv4 address (or invalid), never a domain.
bool ends_in_number(std::string_view text) {
    auto parts = split_on_dots(text);
    // One trailing dot is allowed and ignored, so the label before it decides.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Digits alone are enough, even when they are no valid number: "09" fails as octal, but must
    // still lead to a refused address and not to a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, where the last one fills all the bytes that the others leave. "127.1"
// has 127 as its top byte and 1 spread over the lower three, which gives 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    auto parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers.back();
    // The limit is 2^32 for one part, 2^24 for two, 2^16 for three and 256 for four. The check for
    // more than four parts above keeps the shift valid.
    if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4"): four decimal parts, no leading zeros.
bool parse_ipv6_tail(std::string_view text, std::size_t& pointer, Ipv6Address& address, std::size_t& piece) {
    // The tail fills two pieces, so it can start at piece 6 at the latest.
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (pointer < text.size()) {
        if (numbers_seen > 0) {
            if (text[pointer] != '.' || numbers_seen >= 4) return false;
            ++pointer;
        }
        if (pointer >= text.size() || !ascii::is_digit(text[pointer])) return false;
        int value = -1;
        while (pointer < text.size() && ascii::is_digit(text[pointer])) {
            const int digit = text[pointer] - '0';
            // A further digit after a leading zero is refused, so "01" fails while "0" is
            // accepted.
            if (value == 0) return false;
            value = value < 0 ? digit : value * 10 + digit;
            if (value > 255) return false;
            ++pointer;
        }
        // Two numbers share one 16-bit piece, the first in the high byte: "1.2" gives 0x0102. That
        // is why piece moves on only after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

// Moves the pieces after a "::" to the end, leaving zeros where the "::" stood.
void expand_compression(Ipv6Address& address, std::size_t piece, std::size_t compress) {
    // The number of pieces read after the "::". For "1::2", piece is 3 and compress is 2, so a
    // single swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
        std::swap(address[piece], address[compress + swaps - 1]);
        --piece;
        --swaps;
    }
}

// Fills the pieces from left to right and notes where a "::" stood, then shifts what followed it
// to the end. Without a "::" there must be exactly eight pieces.
std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    if (at(0) == ':') {
        if (at(1) != ':') return std::nullopt;
        pointer = 2;
        // The "::" itself takes up one zero piece, and compress is the index of the piece that
        // follows it.
        compress = ++piece;
    }
    while (pointer < text.size()) {
        if (piece == 8) return std::nullopt;
        if (text[pointer] == ':') {
            // A second "::" would make the number of zeros in each ambiguous.
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && ascii::hex_value(at(pointer)) >= 0) {
            value = value * 16 + static_cast<unsigned>(ascii::hex_value(text[pointer]));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal were the first decimal number of an IPv4 tail,
            // so they are handed back to be read again.
            pointer -= length;
            if (!parse_ipv6_tail(text, pointer, address, piece)) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", promises a piece that does not come.
            if (pointer >= text.size()) return std::nullopt;
        } else if (pointer < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        expand_compression(address, piece, *compress);
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hexadecimal pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialise_ipv6(const Ipv6Address& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece written as 0, and the strict comparison below keeps
    // the first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // After an earlier piece one colon has already been written, so one more completes the
            // "::".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            // Skips leading zeros but not the last digit, so a zero piece is written as "0".
            if (digit == 0 && leading && shift > 0) continue;
            leading = false;
            out += kHex[digit];
        }
        if (i != 7) out += ':';
    }
    return out;
}

// Decodes in a single pass and leaves malformed escapes as they are. "%2541" becomes "%41" and is
// not decoded again; the percent sign that remains makes the host check refuse it.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && ascii::is_hex_digit(text[i + 1]) &&
            ascii::is_hex_digit(text[i + 2])) {
            out += static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_forbidden_domain_byte(unsigned char byte) {
    constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    return byte < 0x20 || byte == 0x7F || kForbidden.find(static_cast<char>(byte)) != kForbidden.npos;
}

}  // namespace

std::optional<ParsedHost> parse_special_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return ParsedHost{"[" + serialise_ipv6(*address) + "]", HostKind::Ipv6};
    }
    // Decoding comes before the checks, so an encoded delimiter such as "%2F" is refused like a
    // plain one, and "ex%61mple" is the same host as "example".
    std::string domain = percent_decode(input);
    // No IDNA here: a name that is not ASCII once decoded is refused; "xn--" labels pass as they are.
    for (char& c : domain) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || is_forbidden_domain_byte(byte)) return std::nullopt;
        c = ascii::to_lower(c);
    }
    if (domain.empty()) return std::nullopt;
    if (ends_in_number(domain)) {
        const auto address = parse_ipv4(domain);
        if (!address) return std::nullopt;
        return ParsedHost{serialise_ipv4(*address), HostKind::Ipv4};
    }
    return ParsedHost{std::move(domain), HostKind::Domain};
}

}  // namespace corvent::url_parts
