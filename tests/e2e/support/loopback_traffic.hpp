#pragma once
// Traffic on 127.0.0.1: the page a test origin serves, and clients that
// reach an origin through the core's mixed port as an HTTP proxy and as a
// SOCKS5 proxy, the two ways applications use that port. The origin itself,
// the raw exchange and the client socket are the stand-in's test helpers.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "loopback_origin.hpp"
#include "standin_harness.hpp"

namespace corvent::e2e {

// The body of the page the origin answers every request with.
inline constexpr std::string_view kOriginBody = "origin reached";

// The whole reply an origin started with it sends, then closing.
std::string origin_page();

// The whole reply (until the peer closes or `limit` passes), or "" when the
// proxy could not be reached.
std::string get_through_http_proxy(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
std::string get_through_socks5(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether something accepts connections on 127.0.0.1:`port`.
bool accepts_connections(std::uint16_t port);

}  // namespace corvent::e2e
