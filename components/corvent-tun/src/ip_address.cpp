/*
 * Parses and prints IPv4 and IPv6 addresses, keeping either kind as octets in network order.
 * Parsing takes the IPv6 path when the text has a colon: parse_v6 splits at "::", parse_groups
 * reads each side, and v6_groups turns the eight groups into octets. Parsing is strict, and text
 * that breaks a rule gives nullopt with no partial result. Printing rebuilds the groups and writes
 * the short lowercase form of RFC 5952, so different spellings of one address print alike.
 */
#include "corvent/tun/ip_address.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "corvent/base/ascii.hpp"

namespace corvent::tun {
namespace {

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        unsigned value = 0;
        // Three digits at most keep value small; a fourth digit then fails the check for a dot.
        while (i < text.size() && ascii::is_digit(text[i]) && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        }
        const std::size_t length = i - start;
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
        octets[count++] = static_cast<std::uint8_t>(value);
        // The fourth octet must end the text, so "1.2.3.4.5" is refused and octets is never
        // indexed past 3.
        if (count == 4) return i == text.size() ? std::optional(octets) : std::nullopt;
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
    }
}

// Groups of one side of "::" (or of the whole address without it). A dotted
// IPv4 tail is allowed only where allow_v4_tail says so.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool allow_v4_tail) {
    std::vector<std::uint16_t> groups;
    // An empty side is valid: "::1" has no groups before the gap.
    if (text.empty()) return groups;
    std::size_t i = 0;
    while (true) {
        const std::size_t end = std::min(text.find(':', i), text.size());
        const std::string_view group_text = text.substr(i, end - i);
        if (end == text.size() && allow_v4_tail && group_text.find('.') != std::string_view::npos) {
            auto v4 = parse_v4(group_text);
            if (!v4) return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return groups;
        }
        // An empty group means a leading single colon; four hex digits are the most that fit 16
        // bits.
        if (group_text.empty() || group_text.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : group_text) {
            const int digit = ascii::hex_value(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (end == text.size()) return groups;
        i = end + 1;
        if (i == text.size()) return std::nullopt;  // trailing single colon
    }
}

std::optional<std::array<std::uint16_t, 8>> parse_v6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        auto all = parse_groups(text, true);
        if (!all || all->size() != 8) return std::nullopt;
        std::copy(all->begin(), all->end(), groups.begin());
        return groups;
    }
    // Starting one past the gap also catches ":::".
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    auto head = parse_groups(text.substr(0, gap), false);
    auto tail = parse_groups(text.substr(gap + 2), true);
    // The gap stands for at least one zero group, so the sides may hold seven together. For
    // "fe80::1" the head fills group 0, the tail group 7, and the rest stay zero.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    std::copy(head->begin(), head->end(), groups.begin());
    std::copy(tail->begin(), tail->end(), groups.end() - static_cast<std::ptrdiff_t>(tail->size()));
    return groups;
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return v4({a, b, c, d}); }

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& octets) {
    // Family and the last twelve octets keep their default-constructed values.
    IpAddress address;
    std::copy(octets.begin(), octets.end(), address.octets_.begin());
    return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets) {
    IpAddress address;
    address.family_ = kFamilyIpv6;
    address.octets_ = octets;
    return address;
}

IpAddress IpAddress::v6_groups(const std::array<std::uint16_t, 8>& groups) {
    std::array<std::uint8_t, 16> octets{};
    for (std::size_t k = 0; k < 8; ++k) {
        // High byte first: 0x2001 is stored as 20, 01.
        octets[2 * k] = static_cast<std::uint8_t>(groups[k] >> 8);
        octets[2 * k + 1] = static_cast<std::uint8_t>(groups[k] & 0xFF);
    }
    return v6(octets);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        auto v4_octets = parse_v4(text);
        if (!v4_octets) return std::nullopt;
        return v4(*v4_octets);
    }
    auto groups = parse_v6(text);
    if (!groups) return std::nullopt;
    return v6_groups(*groups);
}

bool IpAddress::is_unspecified() const {
    // IPv4 uses only the first four octets.
    const std::size_t length = is_v4() ? 4 : 16;
    return std::all_of(octets_.begin(), octets_.begin() + static_cast<std::ptrdiff_t>(length),
                       [](std::uint8_t b) { return b == 0; });
}

std::string IpAddress::to_string() const {
    char buffer[64];
    if (is_v4()) {
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", octets_[0], octets_[1], octets_[2], octets_[3]);
        return buffer;
    }
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t k = 0; k < 8; ++k) groups[k] = static_cast<std::uint16_t>((octets_[2 * k] << 8) | octets_[2 * k + 1]);

    // IPv4-mapped addresses keep their IPv4 tail dotted (RFC 5952, section 5).
    const bool mapped = std::all_of(groups.begin(), groups.begin() + 5, [](std::uint16_t g) { return g == 0; }) &&
                        groups[5] == 0xFFFF;
    if (mapped) {
        std::snprintf(buffer, sizeof buffer, "::ffff:%u.%u.%u.%u", octets_[12], octets_[13], octets_[14], octets_[15]);
        return buffer;
    }

    // The longest run of two or more zero groups is shortened to "::"; on a
    // tie the first run wins.
    std::size_t best_start = 8, best_length = 0;
    for (std::size_t k = 0; k < 8;) {
        if (groups[k] != 0) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < 8 && groups[end] == 0) ++end;
        // 2001:db8:0:0:1:0:0:1 has two runs of length 2; the strict comparison keeps the one at 2,
        // giving 2001:db8::1:0:0:1.
        if (end - k > best_length) {
            best_start = k;
            best_length = end - k;
        }
        k = end;
    }
    // 8 means no run: a lone zero group is printed as "0".
    if (best_length < 2) best_start = 8;

    std::string text;
    for (std::size_t k = 0; k < 8; ++k) {
        if (k == best_start) {
            text += "::";
            // The loop's own ++k makes the last step: for fe80::1 the run starts at 1 with length
            // 6, k becomes 6, then 7.
            k += best_length - 1;
            continue;
        }
        // No separator at the start or right after "::", which already ends in a colon.
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(buffer, sizeof buffer, "%x", groups[k]);
        text += buffer;
    }
    return text;
}

}  // namespace corvent::tun
