#include "loopback_traffic.hpp"

#include <asio.hpp>

#include <array>
#include <functional>
#include <mutex>
#include <thread>

namespace corvent::e2e {

using asio::ip::tcp;

namespace {

const tcp::endpoint kLoopback(asio::ip::address_v4::loopback(), 0);

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// A client connection whose every wait is bounded.
class BoundedConnection {
public:
    bool connect(std::uint16_t port, std::chrono::milliseconds limit) {
        bool done = false;
        asio::error_code result = asio::error::timed_out;
        socket_.async_connect(loopback(port), [&](const asio::error_code& ec) {
            result = ec;
            done = true;
        });
        run(limit, done);
        return done && !result;
    }

    bool send(const std::string& data, std::chrono::milliseconds limit) {
        bool done = false;
        asio::error_code result = asio::error::timed_out;
        asio::async_write(socket_, asio::buffer(data), [&](const asio::error_code& ec, std::size_t) {
            result = ec;
            done = true;
        });
        run(limit, done);
        return done && !result;
    }

    // Reads until `count` bytes have arrived, the peer closed, or `limit` passed.
    std::string receive(std::size_t count, std::chrono::milliseconds limit) {
        std::string out;
        bool done = false;
        std::array<char, 4096> chunk{};
        std::function<void()> next = [&] {
            socket_.async_read_some(asio::buffer(chunk), [&](const asio::error_code& ec, std::size_t n) {
                out.append(chunk.data(), n);
                if (ec || out.size() >= count) {
                    done = true;
                    return;
                }
                next();
            });
        };
        next();
        run(limit, done);
        return out;
    }

private:
    // Runs the pending operation until it finished or `limit` passed; a
    // pending operation is cancelled and drained.
    void run(std::chrono::milliseconds limit, const bool& done) {
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(deadline - std::chrono::steady_clock::now());
        }
        if (!done) {
            asio::error_code ignored;
            socket_.cancel(ignored);
            socket_.close(ignored);
        }
        io_.restart();
        io_.poll();
        io_.run();
    }

    asio::io_context io_;
    tcp::socket socket_{io_};
};

std::string origin_request(std::uint16_t origin_port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin_port) +
           "\r\nConnection: close\r\n\r\n";
}

}  // namespace

// ---- origin -----------------------------------------------------------------

struct LoopbackOrigin::State {
    asio::io_context io;
    tcp::acceptor acceptor{io, kLoopback};
    mutable std::mutex mutex;
    std::vector<std::string> heads;
    std::thread thread;

    struct Session {
        tcp::socket socket;
        std::string data;
        std::array<char, 4096> chunk{};
        std::string reply;
    };

    void accept() {
        acceptor.async_accept([this](asio::error_code ec, tcp::socket socket) {
            if (ec) return;
            read(std::make_shared<Session>(Session{std::move(socket)}));
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& session) {
        session->socket.async_read_some(asio::buffer(session->chunk), [this, session](asio::error_code ec, std::size_t n) {
            if (ec) return;
            session->data.append(session->chunk.data(), n);
            const auto end = session->data.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (session->data.size() < 65536) read(session);
                return;
            }
            {
                std::lock_guard lock(mutex);
                heads.push_back(session->data.substr(0, end));
            }
            const std::string body = kBody;
            session->reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            asio::async_write(session->socket, asio::buffer(session->reply), [session](asio::error_code, std::size_t) {
                asio::error_code ignored;
                session->socket.shutdown(tcp::socket::shutdown_both, ignored);
                session->socket.close(ignored);
            });
        });
    }
};

LoopbackOrigin::LoopbackOrigin() : state_(std::make_unique<State>()) {
    state_->accept();
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackOrigin::~LoopbackOrigin() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t LoopbackOrigin::port() const { return state_->acceptor.local_endpoint().port(); }

std::vector<std::string> LoopbackOrigin::request_heads() const {
    std::lock_guard lock(state_->mutex);
    return state_->heads;
}

// ---- clients ----------------------------------------------------------------

std::string exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    BoundedConnection connection;
    if (!connection.connect(port, limit) || !connection.send(request, limit)) return {};
    return connection.receive(std::size_t(-1), limit);
}

std::string get_through_http_proxy(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                                   std::chrono::milliseconds limit) {
    // A proxy request names the whole URL.
    return exchange(proxy_port, origin_request(origin_port, "http://127.0.0.1:" + std::to_string(origin_port) + path),
                    limit);
}

std::string get_through_socks5(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                               std::chrono::milliseconds limit) {
    BoundedConnection connection;
    if (!connection.connect(proxy_port, limit)) return {};
    // No authentication, then CONNECT to 127.0.0.1:origin_port.
    if (!connection.send(std::string("\x05\x01\x00", 3), limit)) return {};
    if (connection.receive(2, limit) != std::string("\x05\x00", 2)) return {};
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request += static_cast<char>(origin_port >> 8);
    request += static_cast<char>(origin_port & 0xFF);
    if (!connection.send(request, limit)) return {};
    const std::string reply = connection.receive(10, limit);
    if (reply.size() < 10 || reply[0] != '\x05' || reply[1] != '\x00') return {};
    if (!connection.send(origin_request(origin_port, path), limit)) return {};
    return connection.receive(std::size_t(-1), limit);
}

bool accepts_connections(std::uint16_t port) {
    BoundedConnection connection;
    return connection.connect(port, std::chrono::seconds(5));
}

std::pair<std::uint16_t, std::uint16_t> reserve_two_ports() {
    asio::io_context io;
    tcp::acceptor first(io, kLoopback);
    tcp::acceptor second(io, kLoopback);
    return {first.local_endpoint().port(), second.local_endpoint().port()};
}

}  // namespace corvent::e2e
