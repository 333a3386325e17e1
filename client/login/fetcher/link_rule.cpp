// Which subscription links the client downloads. The host is judged after the URL parser has read it, so every
// spelling the parser accepts for an address ("2130706433", "0x7f.1", "0177.0.0.1", "127.1", "[0::1]") is judged
// as the address the request will go to.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "corvent/base/url.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/subscription_link.hpp"

namespace corvent::login {
namespace {

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// The resolver reads "name." as "name".
std::string_view without_final_dot(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    return host;
}

bool is_local_name(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
}

// The parser's dotted form of an IPv4 host: four decimal parts.
std::optional<std::uint32_t> dotted_ipv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || value > 255) return std::nullopt;
        address = (address << 8) | value;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (part < 3) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

bool is_refused_ipv4(std::uint32_t address) {
    const auto in = [&](std::uint32_t network, int prefix) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
        return (address & mask) == network;
    };
    return address == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16);
}

// Hexadecimal pieces separated by ":", as many as `pieces` has room for from `at` on.
bool read_ipv6_pieces(std::string_view text, Ipv6Pieces& pieces, std::size_t at, std::size_t& count) {
    count = 0;
    if (text.empty()) return true;
    for (;;) {
        if (at + count >= pieces.size()) return false;
        const auto colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        std::uint16_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
        if (piece.empty() || piece.size() > 4 || ec != std::errc() || end != piece.data() + piece.size()) {
            return false;
        }
        pieces[at + count++] = value;
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
    }
}

// The parser's form of an IPv6 host without its brackets: hexadecimal pieces, at most one "::".
std::optional<Ipv6Pieces> ipv6_address(std::string_view text) {
    Ipv6Pieces pieces{};
    const auto gap = text.find("::");
    std::size_t head = 0;
    if (gap == std::string_view::npos) {
        if (!read_ipv6_pieces(text, pieces, 0, head) || head != pieces.size()) return std::nullopt;
        return pieces;
    }
    Ipv6Pieces tail{};
    std::size_t tail_count = 0;
    if (!read_ipv6_pieces(text.substr(0, gap), pieces, 0, head) ||
        !read_ipv6_pieces(text.substr(gap + 2), tail, 0, tail_count) || head + tail_count >= pieces.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < tail_count; ++i) pieces[pieces.size() - tail_count + i] = tail[i];
    return pieces;
}

bool is_refused_ipv6(const Ipv6Pieces& pieces) {
    bool leading_zero = true;  // the first seven pieces are zero
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) leading_zero = leading_zero && pieces[i] == 0;
    const std::uint16_t last = pieces.back();
    if (leading_zero && (last == 0 || last == 1)) return true;  // "::" and "::1"
    return (pieces[0] & 0xFE00) == 0xFC00 || (pieces[0] & 0xFFC0) == 0xFE80;
}

bool is_refused_host(const Url& url) {
    const std::string& host = url.host();
    switch (url.host_kind()) {
        case HostKind::Ipv4: {
            const auto address = dotted_ipv4(host);
            return !address || is_refused_ipv4(*address);
        }
        case HostKind::Ipv6: {
            if (host.size() < 2) return true;
            const auto address = ipv6_address(std::string_view(host).substr(1, host.size() - 2));
            return !address || is_refused_ipv6(*address);
        }
        case HostKind::Domain: return is_local_name(without_final_dot(host));
        case HostKind::None: return true;
    }
    return true;
}

}  // namespace

bool subscription_url_is_safe(std::string_view text) {
    const auto url = Url::parse(utf::trim_white_space(text));
    if (!url || url->scheme() != "https") return false;
    if (url->host().empty() || !url->username().empty() || !url->password().empty()) return false;
    return !is_refused_host(*url);
}

}  // namespace corvent::login
