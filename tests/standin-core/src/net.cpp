/*
 * Gives socket operations a time limit and reports their failures as text. connect_within and
 * read_head each race the operation against a timer, and the index of the winner tells a timeout
 * from a finished operation. The remaining helpers sleep, close sockets and format endpoints.
 */
#include "net.hpp"

namespace standin {

using namespace asio::experimental::awaitable_operators;

awaitable<std::expected<void, std::string>> connect_within(tcp::socket& socket, tcp::endpoint endpoint,
                                                          std::chrono::milliseconds limit) {
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(limit);
    // Errors are kept as values: the race ends with whichever side finishes
    // first, a failed connect included.
    asio::error_code connect_error;
    asio::error_code timer_error;
    const auto result = co_await (socket.async_connect(endpoint, asio::redirect_error(use_awaitable, connect_error)) ||
                                  timer.async_wait(asio::redirect_error(use_awaitable, timer_error)));
    // Index 1 means the timer finished first; the connect attempt has then been cancelled.
    if (result.index() == 1) co_return std::unexpected(std::string("connect timed out"));
    if (connect_error) co_return std::unexpected(std::string("connect: ") + connect_error.message());
    co_return std::expected<void, std::string>{};
}

// `buffer` may already hold bytes and may end up with more than the head, so callers must cut it
// at the returned length.
awaitable<std::expected<std::size_t, std::string>> read_head(tcp::socket& socket, std::string& buffer,
                                                             std::size_t max_bytes, std::chrono::milliseconds limit) {
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(limit);
    asio::error_code read_error;
    asio::error_code timer_error;
    // Filling `max_bytes` without finding the blank line ends the read with an error.
    const auto result = co_await (asio::async_read_until(socket, asio::dynamic_buffer(buffer, max_bytes), "\r\n\r\n",
                                                         asio::redirect_error(use_awaitable, read_error)) ||
                                  timer.async_wait(asio::redirect_error(use_awaitable, timer_error)));
    if (result.index() == 1) co_return std::unexpected(std::string("timed out"));
    if (read_error) co_return std::unexpected(read_error.message());
    co_return std::get<0>(result);
}

// A cancelled wait returns early without an error.
awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
}

// Errors are ignored so that a socket already disconnected or closed can be passed again, as after
// a record's close callback.
void close_quietly(tcp::socket& socket) {
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

std::string host_port(const std::string& host, std::uint16_t port) {
    // A colon in the host marks an IPv6 literal: "::1" and 443 give "[::1]:443".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace standin
