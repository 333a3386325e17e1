/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, one request
 * per connection. A connection's thread reads the request, calls the handler, writes the reply and
 * marks itself done. The accept thread joins finished ones when it is idle, and the destructor
 * joins the rest. All of them watch one stopping flag between short waits.
 */
#include "standin_server.hpp"

#include <winsock2.h>

#include <asio/write.hpp>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::standin {
namespace {

// Waits up to a tenth of a second for `socket` to become readable.
bool wait_readable(SOCKET socket) {
    // select overwrites the set, so it is built anew for each call. Winsock ignores the first
    // argument. A socket closed by its peer also counts as readable, and the read that follows
    // reports the end.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval slice{0, 100000};
    return ::select(0, &set, nullptr, nullptr, &slice) > 0;
}

}  // namespace

// Shared by the list and the running thread, so the socket lives until both have let go.
struct StandinServer::Connection {
    asio::ip::tcp::socket socket;
    std::thread thread;
    std::atomic<bool> done{false};
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
};

StandinServer::StandinServer(Handler handler)
    : handler_(std::move(handler)),
      acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    // Binding to port 0 lets the system choose, so the real port has to be read back. A failed
    // bind throws from the constructor before any thread starts.
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] {
        app::set_current_thread_name("standin-accept");
        app::run_catching_panics("stand-in accept loop", [this] { accept_loop(); });
    });
}

StandinServer::~StandinServer() {
    stopping_ = true;
    // The accept thread goes first: once it has ended, nothing can add to the list, and the swap
    // below catches every connection left.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        if (connection->thread.joinable()) connection->thread.join();
    }
}

void StandinServer::accept_loop() {
    while (!stopping_) {
        if (!wait_readable(acceptor_.native_handle())) {
            // Each poll of the page opens a connection, so finished threads are collected in any
            // tenth of a second without a new one.
            reap_finished();
            continue;
        }
        asio::error_code error;
        asio::ip::tcp::socket socket(context_);
        acceptor_.accept(socket, error);
        if (error) continue;
        auto connection = std::make_shared<Connection>(std::move(socket));
        connection->thread = std::thread([this, connection] {
            app::set_current_thread_name("standin-http");
            app::run_catching_panics("stand-in connection", [&] { serve(connection->socket); });
            asio::error_code ignored;
            connection->socket.close(ignored);
            // Set last, so that a join after seeing it has almost nothing to wait for.
            connection->done = true;
        });
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
    }
}

void StandinServer::serve(asio::ip::tcp::socket& socket) {
    std::string data;
    std::size_t head_end = std::string::npos;
    std::array<char, 8192> buffer{};
    auto read_more = [&]() -> bool {
        while (!stopping_ && !wait_readable(socket.native_handle())) {
        }
        if (stopping_) return false;
        asio::error_code error;
        const std::size_t got = socket.read_some(asio::buffer(buffer), error);
        if (error || got == 0) return false;
        data.append(buffer.data(), got);
        return true;
    };
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        // The limit is tested before each read, so the data can pass it by at most one buffer. A
        // head that is too long closes the connection without a reply.
        if (data.size() > kMaxRequestHead || !read_more()) return;
    }
    std::size_t length = 0;
    auto request = parse_request_head(std::string_view(data).substr(0, head_end), length);
    if (!request || length > kMaxRequestBody) {
        asio::error_code ignored;
        asio::write(socket, asio::buffer(format_response(HttpResponse::text(400, "bad request"))), ignored);
        return;
    }
    // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a length of 5, the body
    // starts at 104 and reading goes on until 109 bytes are there. Anything beyond is cut off.
    while (data.size() - head_end - 4 < length) {
        if (!read_more()) return;
    }
    request->body = data.substr(head_end + 4, length);
    HttpResponse response = handler_(*request, stopping_);
    asio::error_code ignored;
    asio::write(socket, asio::buffer(format_response(response)), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // Runs after the reply is written, so an action placed here cannot overtake it. Write errors
    // are ignored, so it also runs if the client has gone.
    if (response.after_send) response.after_send();
}

void StandinServer::reap_finished() {
    std::list<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock. A thread must be joined before its Connection is destroyed, or
    // std::thread ends the program.
    for (auto& connection : finished) connection->thread.join();
}

}  // namespace corvent::client::standin
