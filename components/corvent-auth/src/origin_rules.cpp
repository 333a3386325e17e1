/*
 * Decides whether an address may serve as an operator origin. Both validators parse the text, run
 * their checks in order and return the parsed URL or the error of the first check that fails. They
 * share the ban on user info, query and fragment and the host suffix rule.
 */
#include "corvent/auth/origin_rules.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"

namespace corvent::auth {
namespace {

bool has_extras(const Url& url) {
    return !url.username().empty() || !url.password().empty() || url.query().has_value() || url.fragment().has_value();
}

// The offending address goes first in the detail, so that a configuration with several origins
// shows which one failed.
PanelAuthError invalid(std::string_view text, std::string_view why) {
    return PanelAuthError::invalid_origin(std::string(text) + ": " + std::string(why));
}

}  // namespace

// Only the host is lower-cased, so suffixes have to be given in lower case.
bool host_matches_suffixes(std::string_view host, std::span<const std::string> suffixes) {
    const std::string lower = ascii::lower(host);
    return std::ranges::any_of(suffixes, [&](const std::string& suffix) {
        if (lower == suffix) return true;
        // The character before the suffix has to be a dot: for "example.org", "a.example.org"
        // passes and "badexample.org" fails on its "d". The size test comes first and keeps that
        // index from going below zero.
        return lower.size() > suffix.size() && lower.ends_with(suffix) &&
               lower[lower.size() - suffix.size() - 1] == '.';
    });
}

std::expected<Url, PanelAuthError> validate_https_origin(std::string_view text, std::span<const std::string> suffixes) {
    auto url = Url::parse(text);
    if (!url) return std::unexpected(invalid(text, "not a URL"));
    if (url->scheme() != "https") {
        return std::unexpected(PanelAuthError::insecure_origin(std::string(text) + ": not https"));
    }
    if (has_extras(*url)) return std::unexpected(invalid(text, "user info, query or fragment"));
    if (url->port().has_value()) return std::unexpected(invalid(text, "port other than 443"));
    if (url->host().empty()) return std::unexpected(invalid(text, "no host"));
    if (!host_matches_suffixes(url->host(), suffixes)) return std::unexpected(invalid(text, "host not allowed"));
    return *std::move(url);
}

// Looser than the https check in two ways: a port is allowed, and an IP literal needs no matching
// suffix. The path has to equal the primary's, because Gateway joins the same relative target to
// each origin.
std::expected<Url, PanelAuthError> validate_http_origin(std::string_view text, std::string_view required_path,
                                                        std::span<const std::string> suffixes) {
    auto url = Url::parse(text);
    if (!url || url->scheme() != "http") return std::unexpected(invalid(text, "not an http URL"));
    if (has_extras(*url)) return std::unexpected(invalid(text, "user info, query or fragment"));
    if (url->path() != required_path) return std::unexpected(invalid(text, "path differs from the primary's"));
    if (url->host().empty()) return std::unexpected(invalid(text, "no host"));
    const bool ip_literal = url->host_kind() == HostKind::Ipv4 || url->host_kind() == HostKind::Ipv6;
    if (!ip_literal && !host_matches_suffixes(url->host(), suffixes)) {
        return std::unexpected(invalid(text, "host not allowed"));
    }
    return *std::move(url);
}

}  // namespace corvent::auth
