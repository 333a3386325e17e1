#pragma once
// The HTTP client on libcurl: time limits, redirect rule, proxy and trust settings of one client.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "corvent/base/url.hpp"
#include "corvent/http/http_error.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::http {

// Asked before each redirect with the next URL and the URLs visited so far (the first request's URL
// first); true follows it, false returns the redirect reply.
using RedirectRule = std::function<bool(const Url& next, std::span<const Url> visited)>;

struct ClientOptions {
    std::string user_agent;  // empty: no User-Agent header unless a request sets one
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{30000};              // the whole exchange, redirects included
    std::optional<std::chrono::milliseconds> idle_read_timeout;  // longest wait for the next reply bytes
    RedirectRule redirect_rule;                                  // empty: never follow, the 3xx is returned
    std::optional<std::string> proxy;  // none: direct, the proxy environment variables ignored
    std::string ca_pem;                // empty: the system's trust store; else trust only these CAs
    bool reuse_connections = true;     // false: every request on a new connection, closed after it
};

// Plain http and https only, HTTP/1.1, no cookies, no content decoding, certificates always verified.
// Fails (Other, not sent) when a limit is not positive or libcurl cannot be set up.
std::expected<std::shared_ptr<HttpTransport>, HttpError> make_http_client(ClientOptions options);

}  // namespace corvent::http
