#pragma once
// Helpers for the suites that start real child processes.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "corvent/testing/process_alive.hpp"

namespace corvent::mihomo::testing {

using corvent::testing::still_alive_after;

// Whether the file is gone after waiting up to `bound` for it. A deleted
// file stays visible while some handle to it is open, and the handles of a
// child that has just exited may be closed a moment after its exit shows.
inline bool gone_within(const std::filesystem::path& path, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A loopback port that was free a moment ago.
inline std::uint16_t free_loopback_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

inline bool accepts_connections(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    return !ec;
}

}  // namespace corvent::mihomo::testing
