/*
 * Builds an HTTP client that sends its requests through the proxy on a loopback port, with the
 * probe's own time limits and the certificates passed in by the caller.
 */
#include "corvent/client_runtime/probe_client.hpp"

#include "corvent/http/client.hpp"

namespace corvent::client_runtime {

std::expected<std::shared_ptr<http::HttpTransport>, std::string> build_probe_client(std::uint16_t port,
                                                                                    const std::string& trust_pem) {
    // Port 0 names no listener: the proxy address itself is refused.
    if (port == 0) return std::unexpected(std::string(kInvalidLocalProxy));
    http::ClientOptions options;
    options.connect_timeout = kProbeConnectTimeout;
    options.total_timeout = kProbeTotalTimeout;
    options.proxy = "http://127.0.0.1:" + std::to_string(port);
    options.ca_pem = trust_pem;
    // Makes each request open its own connection, so a result cannot come over one opened earlier
    // through another node.
    options.reuse_connections = false;
    auto client = http::make_http_client(std::move(options));
    if (!client) return std::unexpected(std::string(kProbeClientNotBuilt));
    return std::move(*client);
}

}  // namespace corvent::client_runtime
