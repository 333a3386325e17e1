#pragma once
// Following redirects and keeping the total time limit across them, over a transport that makes
// single exchanges. make_http_client puts this over libcurl; tests put it over a scripted transport.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "corvent/http/client.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::http {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The request to send for a redirect reply with this status to `next`: 301, 302 and 303 become GET without
// a body (HEAD stays HEAD), 307 and 308 keep method and body; Authorization and Cookie are dropped when `next`
// has another origin than the current URL. None when the request cannot be repeated (307/308 with a stream
// body) or the status is no redirect.
std::optional<Request> redirected_request(const Request& current, std::uint16_t status, const Url& next);

// Sends through `single` (which must not follow redirects itself), asks `rule` before each redirect, and
// gives every exchange only what is left of min(total_timeout, request.timeout), measured on `clock`.
std::shared_ptr<HttpTransport> follow_redirects(std::shared_ptr<HttpTransport> single, RedirectRule rule,
                                                std::chrono::milliseconds total_timeout, SteadyClock clock);

}  // namespace corvent::http
