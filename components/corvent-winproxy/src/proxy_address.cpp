/*
 * Splits proxy address texts into host and port and decides whether two addresses mean the same
 * listener. parse_proxy_address trims the text, takes off a known scheme, separates the port and
 * checks the host, with parse_ipv6 vetting bracketed hosts. address_matches_listener runs the
 * listener text through the same parser, so both sides obey the same rules, and treats different
 * loopback spellings as equal. All of it works on text alone, without name lookup, and anything
 * doubtful gives nullopt instead of a guess.
 */
#include "corvent/winproxy/proxy_address.hpp"

#include <array>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "white_space.hpp"

namespace corvent::winproxy {
namespace {

// Four decimal octets without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', start);
        // The first three parts must be followed by a dot and the fourth must not: "1.2.3" fails
        // at i = 2, "1.2.3.4.5" at i = 3.
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A form like "010" is refused because some parsers read it as octal. Three digits at most
        // also keep value below 1000.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (!ascii::is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(value);
        // After the fourth part dot is npos and this wraps to 0, which does no harm because the
        // loop ends.
        start = dot + 1;
    }
    return octets;
}

// Colon-separated groups of one to four hex digits; the last group of the
// address may be a dotted IPv4 address.
bool parse_ipv6_groups(std::string_view text, bool may_end_in_ipv4, std::vector<std::uint16_t>& groups) {
    // Nothing may stand on either side of "::". Without a "::", the caller's demand for eight
    // groups rejects empty text.
    if (text.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view group =
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
            const auto v4 = parse_ipv4(group);
            if (!v4) return false;
            groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            return true;
        }
        // Catches a stray single colon at either end, as in ":1" or "1:".
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        for (const char c : group) {
            const int digit = ascii::hex_value(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

// For "fe80::1", head is {0xfe80} and tail is {1}; they land in groups 0 and 7, with zeros
// between.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_ipv6_groups(text, true, head) || head.size() != 8) return std::nullopt;
    } else {
        const std::string_view after = text.substr(gap + 2);
        // With two gaps it would be unclear how many zero groups each one stands for.
        if (after.find("::") != std::string_view::npos) return std::nullopt;
        // Text before the gap cannot be the end of the address, so a dotted IPv4 part is allowed
        // only after it.
        if (!parse_ipv6_groups(text.substr(0, gap), false, head) || !parse_ipv6_groups(after, true, tail)) {
            return std::nullopt;
        }
        // "::" stands for at least one zero group.
        if (head.size() + tail.size() > 7) return std::nullopt;
    }
    // Zero-filled, so the groups covered by "::" need no further work.
    std::array<std::uint16_t, 8> address{};
    for (std::size_t i = 0; i < head.size(); ++i) address[i] = head[i];
    for (std::size_t i = 0; i < tail.size(); ++i) address[8 - tail.size() + i] = tail[i];
    return address;
}

// Decimal digits, optionally led by '+'; 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Only one sign is dropped, so "++80" fails at the digit check. Leading zeros pass: "0080" is
    // 80.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!ascii::is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps value from overflowing, however long the text is.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Checks characters only. The colon is allowed for IPv6 hosts, since the parser has already
// refused it in unbracketed ones.
bool is_valid_host(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        if (!(ascii::is_alnum(c) || c == '.' || c == '-' || c == ':')) return false;
    }
    return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme, bool& known) {
    known = true;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") return std::nullopt;
    known = false;
    return std::nullopt;
}

}  // namespace

std::optional<ProxyAddress> parse_proxy_address(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty() || contains_white_space(text)) return std::nullopt;

    std::string_view authority = text;
    std::optional<std::uint16_t> fallback_port;
    if (const std::size_t separator = text.find("://"); separator != std::string_view::npos) {
        bool known = false;
        fallback_port = default_port(ascii::lower(text.substr(0, separator)), known);
        if (!known) return std::nullopt;
        authority = text.substr(separator + 3);
        // A path is cut only after a scheme; without one, "host:80/x" is refused by the next
        // check.
        authority = authority.substr(0, authority.find_first_of("/?#"));
    }
    if (authority.find_first_of("@/?#=;") != std::string_view::npos) return std::nullopt;

    std::string_view host;
    std::optional<std::uint16_t> port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        // Parsed only to validate it: host keeps its original spelling, without the brackets.
        if (!parse_ipv6(host)) return std::nullopt;
        const std::string_view rest = authority.substr(close + 1);
        if (rest.empty()) {
            port = fallback_port;
        } else if (rest.front() == ':') {
            port = parse_port(rest.substr(1));
        } else {
            return std::nullopt;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        // An IPv6 address must be bracketed to carry a port.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
        port = parse_port(authority.substr(colon + 1));
    } else {
        host = authority;
        port = fallback_port;
    }
    if (!port || !is_valid_host(host)) return std::nullopt;
    return ProxyAddress{std::string(host), *port};
}

// Takes a host without brackets. The whole 127.x.x.x range counts, but in IPv6 only ::1 in any
// spelling.
bool is_loopback_host(std::string_view host) {
    if (ascii::lower(host) == "localhost") return true;
    if (const auto v4 = parse_ipv4(host)) return (*v4)[0] == 127;
    if (const auto v6 = parse_ipv6(host)) return *v6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    return false;
}

bool address_matches_listener(const ProxyAddress& candidate, std::string_view listener) {
    const auto ours = parse_proxy_address(listener);
    if (!ours || ours->port != candidate.port) return false;
    return ours->host == candidate.host || (is_loopback_host(ours->host) && is_loopback_host(candidate.host));
}

}  // namespace corvent::winproxy
