#pragma once
// The account HTTP client that follows a panel's redirects under auth_redirect_rule, and the check of the panel
// addresses a project configuration names.
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "corvent/auth/client_factory.hpp"
#include "corvent/auth/project_config_error.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::auth {

struct AccountHttpClient {
    std::shared_ptr<http::HttpTransport> transport;
    bool allow_loopback_http = false;  // plain http to a loopback host; false in this build
    // For requests that carry an account's password: the same settings, but a redirect is followed only within
    // the request's own origin, so a 307/308 cannot resend the password to another host. A client put together
    // by hand without one sends those requests through `transport`.
    std::shared_ptr<http::HttpTransport> credential_transport;
};

// Follows a redirect unless the last URL visited is https and the next is not, or more than four URLs were
// visited already (so at most four redirects, never away from https).
bool auth_redirect_rule(const Url& next, std::span<const Url> visited);

// auth_redirect_rule, and only to the origin of the first URL visited.
bool credential_redirect_rule(const Url& next, std::span<const Url> visited);

// Total 18 s, the product user agent, auth_redirect_rule.
http::ClientOptions account_client_options();
// The same with credential_redirect_rule.
http::ClientOptions account_credential_client_options();
// Both transports, from the two option sets above.
std::expected<AccountHttpClient, http::HttpError> make_account_http_client(
    const HttpClientFactory& make_client = http::make_http_client);

// An https URL; plain http only with allow_loopback and a host "localhost", "127.0.0.1" or "[::1]".
// InvalidConfig when the text is no URL, else InsecureUrl.
std::expected<Url, ProjectConfigError> parse_panel_base_url(std::string_view text, bool allow_loopback);

}  // namespace corvent::auth
