#pragma once
// How the operator clients get their HTTP clients: the real one by default, a scripted one in tests.
#include <expected>
#include <functional>
#include <memory>

#include "corvent/http/client.hpp"

namespace corvent::auth {

using HttpClientFactory =
    std::function<std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(http::ClientOptions)>;

// The settings every operator client shares: the product user agent, the deployment's CAs, no proxy.
http::ClientOptions operator_client_options(std::chrono::milliseconds connect_timeout,
                                            std::chrono::milliseconds total_timeout);

}  // namespace corvent::auth
