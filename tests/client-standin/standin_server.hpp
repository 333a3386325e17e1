#pragma once
// A loopback HTTP server for the stand-in web view: a thread that accepts,
// a thread per connection, every wait sliced so that stopping ends them all
// within a fraction of a second.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "http_message.hpp"

namespace corvent::client::standin {

class StandinServer {
public:
    // Answers one request; may wait, checking `stopping`.
    using Handler = std::function<HttpResponse(const HttpRequest& request, const std::atomic<bool>& stopping)>;

    // Listens on 127.0.0.1 at a port the system picks.
    explicit StandinServer(Handler handler);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::atomic<bool>& stopping() const { return stopping_; }

private:
    struct Connection;
    void accept_loop();
    void serve(asio::ip::tcp::socket& socket);
    void reap_finished();

    Handler handler_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::thread accept_thread_;
};

}  // namespace corvent::client::standin
