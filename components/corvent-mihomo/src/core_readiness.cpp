#include <asio.hpp>

#include <array>
#include <chrono>
#include <string>

#include "corvent/mihomo/controller_client.hpp"
#include "corvent/mihomo/core_readiness.hpp"

namespace corvent::mihomo {
namespace {

using std::chrono::milliseconds;

// Short limits, so that a port that accepts but stays silent cannot hold up
// the next attempt.
constexpr milliseconds kMixedConnectLimit{150};
constexpr milliseconds kControllerConnectLimit{250};
constexpr milliseconds kControllerReadLimit{300};
constexpr std::size_t kMaxAnswerBytes = 256;

// Runs the queued operation for at most `limit`; an unfinished one is
// cancelled by closing the socket, and its handler still runs.
void run_with_limit(asio::io_context& io, asio::ip::tcp::socket& socket, milliseconds limit) {
    io.restart();
    io.run_for(limit);
    if (!io.stopped()) {
        asio::error_code ignored;
        socket.close(ignored);
        io.run();
    }
}

bool connect_loopback(asio::io_context& io, asio::ip::tcp::socket& socket, std::uint16_t port, milliseconds limit) {
    asio::error_code result = asio::error::timed_out;
    socket.async_connect({asio::ip::address_v4::loopback(), port}, [&result](asio::error_code ec) { result = ec; });
    run_with_limit(io, socket, limit);
    return !result && socket.is_open();
}

bool controller_answers_ok(std::uint16_t port, std::string_view secret) {
    if (!is_valid_secret(secret)) return false;  // it could split the request; never written
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    if (!connect_loopback(io, socket, port, kControllerConnectLimit)) return false;

    const std::string request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + std::string(secret) +
                                "\r\nConnection: close\r\n\r\n";
    asio::error_code ec;
    asio::write(socket, asio::buffer(request), ec);
    if (ec) return false;

    // One read is judged, as the status line arrives in the first segment.
    std::array<char, kMaxAnswerBytes> answer{};
    std::size_t received = 0;
    asio::error_code read_result = asio::error::timed_out;
    socket.async_read_some(asio::buffer(answer), [&](asio::error_code read_ec, std::size_t n) {
        read_result = read_ec;
        received = n;
    });
    run_with_limit(io, socket, kControllerReadLimit);
    if (read_result || received < 12) return false;
    const std::string_view head(answer.data(), 12);
    return head == "HTTP/1.1 200" || head == "HTTP/1.0 200";
}

}  // namespace

bool core_ports_ready(std::uint16_t mixed_port, std::uint16_t controller_port, std::string_view controller_secret) {
    {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        if (!connect_loopback(io, socket, mixed_port, kMixedConnectLimit)) return false;
    }
    return controller_answers_ok(controller_port, controller_secret);
}

}  // namespace corvent::mihomo
