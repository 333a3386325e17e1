#pragma once
// The HTTP client seam: what callers send requests through, real (libcurl) or scripted in tests.
#include <expected>
#include <functional>
#include <stop_token>
#include <string_view>

#include "corvent/http/http_error.hpp"
#include "corvent/http/message.hpp"

namespace corvent::http {

// Receives the reply body piece by piece; returning false ends the transfer (HttpError Cancelled).
using BodySink = std::function<bool(std::string_view)>;

class HttpTransport {  // thread-safe, shared
public:
    virtual ~HttpTransport() = default;

    // The whole reply in memory. A stop request ends the transfer promptly with HttpError Cancelled.
    virtual std::expected<Response, HttpError> send(Request request, std::stop_token stop = {}) = 0;

    // The reply body goes to the sink chunk by chunk and response.body stays empty. A redirect reply
    // (is_redirect_status with a Location header) is the exception: its body is never given to the sink;
    // when such a reply is returned, its body is in response.body.
    virtual std::expected<Response, HttpError> send_to(Request request, const BodySink& sink,
                                                       std::stop_token stop = {}) = 0;
};

}  // namespace corvent::http
