#pragma once
// The process-wide path to the operator's service endpoints: a request is tried on one origin after the other
// (primary, backups, sealed plain-HTTP fallbacks), starting with the origin that answered last.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/sealed.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/client.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::auth {

struct GatewayOrigin {
    Url url;
    bool sealed = false;  // a plain-HTTP fallback, spoken to only through the sealed transport
};

struct GatewayError {
    enum class Kind {
        Timeout,  // the last failed attempt was a time-out of a direct origin
        Network,  // every other failure
    };
    Kind kind;

    std::string display() const;
    friend bool operator==(const GatewayError&, const GatewayError&) = default;
};

enum class EndpointKind { Release, Telemetry, Revoke };

class Gateway {
public:
    // The gateway of the built-in configuration, built once per process on first use; null when it cannot be
    // built (callers then send directly).
    static const Gateway* global();

    // A gateway of this configuration over its own HTTP client; none when the primary origin is not valid or
    // the client cannot be built.
    static std::unique_ptr<Gateway> create(const DiscoveryConfig& config);
    // The same over a given client (tests).
    static std::unique_ptr<Gateway> create(const DiscoveryConfig& config, std::shared_ptr<http::HttpTransport> client);

    // The options of the gateway's own client: connect 6 s, total 25 s, no redirects, the product user agent.
    static http::ClientOptions client_options();

    // True when the URL has the primary's scheme, host and port and its path starts with the primary's path.
    bool covers(const Url& url) const;

    // Sends a request whose URL lies under the primary origin's path to the first origin that answers.
    std::expected<http::Response, GatewayError> send(const http::Request& request, std::stop_token stop = {}) const;

    // Resolves `target` against each origin in ring order and sends the request there. With
    // per_attempt_timeout each attempt is limited to 20 s.
    std::expected<http::Response, GatewayError> dispatch(const http::Request& request, std::string_view target,
                                                         bool per_attempt_timeout, std::stop_token stop = {}) const;

    // The primary's URL with the path "/v1/<kind>/quendara" and no query.
    Url endpoint_url(EndpointKind kind) const;

    const std::vector<GatewayOrigin>& origins() const { return origins_; }
    std::size_t preferred_index() const { return preferred_.load(std::memory_order_relaxed); }

    Gateway(std::vector<GatewayOrigin> origins, std::optional<SealKey> seal_key,
            std::shared_ptr<http::HttpTransport> client);
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

private:
    struct Attempt;
    Attempt attempt(const GatewayOrigin& origin, http::Request copy, std::string_view target,
                    std::stop_token stop) const;

    std::vector<GatewayOrigin> origins_;  // the primary first
    std::optional<SealKey> seal_key_;
    std::shared_ptr<http::HttpTransport> client_;
    mutable std::atomic<std::size_t> preferred_{0};
};

}  // namespace corvent::auth
