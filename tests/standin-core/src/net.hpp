#pragma once
// Small coroutine helpers over Asio shared by the listeners.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace standin {

using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

// Connects within `limit`; the error text otherwise.
awaitable<std::expected<void, std::string>> connect_within(tcp::socket& socket, tcp::endpoint endpoint,
                                                          std::chrono::milliseconds limit);

// Reads until "\r\n\r\n" within `limit`, keeping at most `max_bytes`
// buffered; gives the length of the head including its blank line.
awaitable<std::expected<std::size_t, std::string>> read_head(tcp::socket& socket, std::string& buffer,
                                                             std::size_t max_bytes, std::chrono::milliseconds limit);

awaitable<void> sleep_for(std::chrono::milliseconds duration);

void close_quietly(tcp::socket& socket);

// Accepts until the acceptor is closed and serves each connection in a
// coroutine of its own; a failed accept is skipped.
template <typename Context>
awaitable<void> serve_each(tcp::acceptor& acceptor, Context& context, awaitable<void> (*serve)(tcp::socket, Context&)) {
    while (true) {
        asio::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), context), asio::detached);
    }
}

// "host:port" with IPv6 hosts in brackets.
std::string host_port(const std::string& host, std::uint16_t port);

}  // namespace standin
