/*
 * Turns host names into addresses without DNS and decides which of them may be dialed. The
 * AddressPolicy constructor fills a name table and an allowed list, which the const methods then
 * only read. resolve_for_dial chains lookup and is_allowed, so a name that resolves can still be
 * refused. parse_ip is the literal parser used throughout, also by the separate prefix test in
 * cidr_contains.
 */
#include "names.hpp"

#include "command_line.hpp"
#include "corvent/base/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace standin {
namespace {

using corvent::ascii::lower;

// Drops empty parts, so "a;;b;" gives "a" and "b".
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto cut = text.find(separator);
        if (cut != 0) parts.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return parts;
}

}  // namespace

std::optional<asio::ip::address> parse_ip(std::string_view text) {
    // Accepts the bracketed IPv6 form too: "[::1]" is parsed as "::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    asio::error_code ec;
    const auto address = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

// Text without a slash, with a bad network or without a numeric prefix length matches nothing.
bool cidr_contains(std::string_view cidr, const asio::ip::address& address) {
    const auto slash = cidr.find('/');
    if (slash == std::string_view::npos) return false;
    const auto network = parse_ip(cidr.substr(0, slash));
    int bits = 0;
    const auto prefix = cidr.substr(slash + 1);
    if (!network || std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits).ec != std::errc()) return false;
    auto candidate = address;
    if (candidate.is_v6() && candidate.to_v6().is_v4_mapped() && network->is_v4()) {
        candidate = asio::ip::make_address_v4(asio::ip::v4_mapped, candidate.to_v6());
    }
    if (candidate.is_v4() != network->is_v4()) return false;
    const auto bytes = [](const asio::ip::address& a) {
        std::vector<unsigned char> out;
        if (a.is_v4()) {
            const auto b = a.to_v4().to_bytes();
            out.assign(b.begin(), b.end());
        } else {
            const auto b = a.to_v6().to_bytes();
            out.assign(b.begin(), b.end());
        }
        return out;
    };
    const auto a = bytes(candidate);
    const auto n = bytes(*network);
    for (int bit = 0; bit < bits && bit < static_cast<int>(a.size() * 8); ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((a[bit / 8] & mask) != (n[bit / 8] & mask)) return false;
    }
    return true;
}

AddressPolicy::AddressPolicy(std::map<std::string, std::string> hosts) {
    for (auto& [name, address] : hosts) names_[lower(name)] = address;
    // Read after the given hosts, so an entry here replaces one of the same name.
    if (const auto table = environment_value("STANDIN_RESOLVE")) {
        for (const auto& entry : split(*table, ';')) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos) names_[lower(entry.substr(0, equals))] = entry.substr(equals + 1);
        }
    }
    if (const auto allowed = environment_value("STANDIN_ALLOW")) {
        for (const auto& entry : split(*allowed, ';')) {
            if (const auto address = parse_ip(entry)) allowed_.push_back(*address);
        }
    }
}

// Tries a literal, then the table, then the built-in localhost, so a table entry can redirect
// "localhost". A table value must itself be an IP literal; names do not chain.
std::optional<asio::ip::address> AddressPolicy::lookup(std::string_view host) const {
    if (const auto literal = parse_ip(host)) return literal;
    const auto name = lower(host);
    if (const auto it = names_.find(name); it != names_.end()) return parse_ip(it->second);
    if (name == "localhost") return asio::ip::make_address("127.0.0.1");
    return std::nullopt;
}

bool AddressPolicy::is_allowed(const asio::ip::address& address) const {
    if (address.is_loopback()) return true;
    if (address.is_v6() && address.to_v6().is_v4_mapped() &&
        asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback()) {
        return true;
    }
    return std::find(allowed_.begin(), allowed_.end(), address) != allowed_.end();
}

// The two failures have different texts, which dial hands on to the log.
std::expected<asio::ip::address, std::string> AddressPolicy::resolve_for_dial(std::string_view host) const {
    const auto address = lookup(host);
    if (!address) return std::unexpected("dns resolve refused for " + std::string(host) + ": only hosts entries resolve");
    if (!is_allowed(*address)) {
        return std::unexpected("address " + address->to_string() + " is outside loopback and the allowed list");
    }
    return *address;
}

}  // namespace standin
