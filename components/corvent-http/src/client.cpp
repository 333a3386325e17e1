/*
 * Builds the HTTP client in two layers: a libcurl transport that makes single exchanges, and the
 * redirect follower above it, which callers receive; both read the same clock.
 */
#include "corvent/http/client.hpp"

#include "corvent/http/redirects.hpp"
#include "curl_transport.hpp"

namespace corvent::http {

std::expected<std::shared_ptr<HttpTransport>, HttpError> make_http_client(ClientOptions options) {
    using std::chrono::milliseconds;
    const bool limits_ok = options.connect_timeout > milliseconds::zero() &&
                           options.total_timeout > milliseconds::zero() &&
                           (!options.idle_read_timeout || *options.idle_read_timeout > milliseconds::zero());
    if (!limits_ok) {
        return std::unexpected(HttpError::other(false, "every time limit of an HTTP client must be positive"));
    }
    if (!detail::curl_ready()) return std::unexpected(HttpError::other(false, "curl_global_init failed"));
    SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
    // The rule and the total limit are taken out first, because the next step moves `options` into
    // the transport and leaves it unfit to read.
    auto rule = std::move(options.redirect_rule);
    const auto total = options.total_timeout;
    auto single = std::make_shared<detail::CurlTransport>(std::move(options), clock);
    return follow_redirects(std::move(single), std::move(rule), total, std::move(clock));
}

}  // namespace corvent::http
