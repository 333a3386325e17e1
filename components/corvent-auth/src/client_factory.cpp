/*
 * Prepares the HTTP client options common to operator connections: the caller's two time-outs, the
 * product user agent, no proxy and the deployment's CA certificates.
 */
#include "corvent/auth/client_factory.hpp"

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"

namespace corvent::auth {

http::ClientOptions operator_client_options(std::chrono::milliseconds connect_timeout,
                                            std::chrono::milliseconds total_timeout) {
    http::ClientOptions options;
    options.user_agent = std::string(kProductUserAgent);
    options.connect_timeout = connect_timeout;
    options.total_timeout = total_timeout;
    options.proxy = std::nullopt;  // the operator is always reached directly
    // Copied, so the options own their certificate text.
    options.ca_pem = std::string(operator_deployment().ca_pem);
    return options;
}

}  // namespace corvent::auth
