/*
 * Builds the two HTTP clients for account traffic and vets the addresses they are pointed at. Both
 * clients share the operator options and an 18 s total time-out; they differ in the redirect rule,
 * where the credential one adds a same-origin condition to the general one. The address check
 * covers only a starting URL, so redirects rely on the rules alone.
 */
#include "corvent/auth/account_client.hpp"

namespace corvent::auth {

using namespace std::chrono_literals;

// An https chain may not drop to another scheme, and a redirect is refused once five URLs have
// been visited.
bool auth_redirect_rule(const Url& next, std::span<const Url> visited) {
    if (!visited.empty() && visited.back().scheme() == "https" && next.scheme() != "https") return false;
    return visited.size() <= 4;
}

bool credential_redirect_rule(const Url& next, std::span<const Url> visited) {
    // The comparison is with the first URL, not the latest, so a chain cannot drift to another
    // origin step by step.
    return auth_redirect_rule(next, visited) && !visited.empty() && next.same_origin(visited.front());
}

http::ClientOptions account_client_options() {
    http::ClientOptions options = operator_client_options(http::ClientOptions{}.connect_timeout, 18s);
    options.redirect_rule = auth_redirect_rule;
    return options;
}

http::ClientOptions account_credential_client_options() {
    http::ClientOptions options = account_client_options();
    options.redirect_rule = credential_redirect_rule;
    return options;
}

std::expected<AccountHttpClient, http::HttpError> make_account_http_client(const HttpClientFactory& make_client) {
    auto transport = make_client(account_client_options());
    if (!transport) return std::unexpected(std::move(transport.error()));
    auto credential_transport = make_client(account_credential_client_options());
    if (!credential_transport) return std::unexpected(std::move(credential_transport.error()));
    return AccountHttpClient{*std::move(transport), false, *std::move(credential_transport)};
}

std::expected<Url, ProjectConfigError> parse_panel_base_url(std::string_view text, bool allow_loopback) {
    auto url = Url::parse(text);
    if (!url) return std::unexpected(ProjectConfigError::of(ProjectConfigError::Kind::InvalidConfig));
    if (url->scheme() == "https") return *std::move(url);
    // Matched by exact text: any other 127.x address gives InsecureUrl even when loopback is
    // allowed.
    const bool loopback_host = url->host() == "localhost" || url->host() == "127.0.0.1" || url->host() == "[::1]";
    if (allow_loopback && loopback_host) return *std::move(url);
    return std::unexpected(ProjectConfigError::of(ProjectConfigError::Kind::InsecureUrl));
}

}  // namespace corvent::auth
