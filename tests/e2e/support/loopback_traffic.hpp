#pragma once
// Traffic on 127.0.0.1: a web origin started by the test, and clients that
// reach it through the core's mixed port as an HTTP proxy and as a SOCKS5
// proxy, the two ways applications use that port.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvent::e2e {

// Answers every request with a fixed page and remembers each request head.
class LoopbackOrigin {
public:
    static constexpr const char* kBody = "origin reached";

    LoopbackOrigin();
    ~LoopbackOrigin();
    LoopbackOrigin(const LoopbackOrigin&) = delete;
    LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

    std::uint16_t port() const;
    std::vector<std::string> request_heads() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole reply (until the peer closes or `limit` passes), or "" when the
// proxy could not be reached.
std::string get_through_http_proxy(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
std::string get_through_socks5(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Writes `request` to 127.0.0.1:`port` and reads until the peer closes or
// `limit` passes.
std::string exchange(std::uint16_t port, const std::string& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether something accepts connections on 127.0.0.1:`port`.
bool accepts_connections(std::uint16_t port);

// Two distinct ports that were free on 127.0.0.1 a moment ago (both bound at
// once, then released).
std::pair<std::uint16_t, std::uint16_t> reserve_two_ports();

}  // namespace corvent::e2e
