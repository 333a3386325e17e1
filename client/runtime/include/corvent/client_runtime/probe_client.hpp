#pragma once
// The HTTP client of the probes: every request through the client's own
// mixed port as a plain HTTP proxy, never through the system proxy.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/http/transport.hpp"

namespace corvent::client_runtime {

inline constexpr std::string_view kInvalidLocalProxy = "invalid local proxy";
inline constexpr std::string_view kProbeClientNotBuilt = "failed to create local proxy probe";

inline constexpr std::chrono::seconds kProbeTotalTimeout{10};
inline constexpr std::chrono::seconds kProbeConnectTimeout{4};

// Through http://127.0.0.1:<port>: 10 s per request, 4 s to connect, no
// redirects followed, a new connection for every request. Certificates are
// checked against `trust_pem`, or the system's store when it is empty.
std::expected<std::shared_ptr<http::HttpTransport>, std::string> build_probe_client(std::uint16_t port,
                                                                                    const std::string& trust_pem);

}  // namespace corvent::client_runtime
