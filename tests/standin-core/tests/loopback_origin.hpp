/*
 * Gives tests both ends of a TCP conversation. The server runs asio handlers on its own thread:
 * each accept queues the next one, and each read leads to a reply or another read. What it
 * receives is shared with the test's thread under a mutex. The client has a separate io_context
 * that runs only while a receive call is waiting, so its reads look blocking to the test.
 */
#pragma once
// A destination server on 127.0.0.1 for traffic tests: it either echoes what
// it receives, or answers every request head with a fixed reply and closes.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace standin::testing {

// Not copyable, since the thread and the pending handlers hold `this`.
class LoopbackOrigin {
public:
    // No reply: echo. A reply: written once the request head arrived.
    explicit LoopbackOrigin(std::optional<std::string> reply = std::nullopt)
        : reply_(std::move(reply)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        // Queued before the thread starts; without pending work run() would return at once.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LoopbackOrigin() {
        // Ends run() even with an accept pending. The join must follow before the members used by
        // the handlers are destroyed.
        io_.stop();
        thread_.join();
    }
    LoopbackOrigin(const LoopbackOrigin&) = delete;
    LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

    // The constructor binds to port 0, so the system picks a free port and this is how a test
    // learns it.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t accepted() const { return accepted_; }
    // A copy taken under the lock, with one entry per accepted connection in order of arrival. A
    // connection that sent nothing has an empty entry.
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // State of one connection. `data` gathers all its reads, and `index` is its entry in
    // `received_`.
    struct Session {
        asio::ip::tcp::socket socket;
        std::string data;
        std::array<char, 8192> chunk{};
        std::size_t index = 0;
    };

    void accept() {
        acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            // Owned by the handlers: once none is pending, the session and its socket go away.
            auto session = std::make_shared<Session>(Session{std::move(socket)});
            {
                std::lock_guard lock(mutex_);
                // An index stays valid when the vector grows, which a reference to the entry would
                // not.
                session->index = received_.size();
                received_.emplace_back();
            }
            ++accepted_;
            read(session);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& session) {
        session->socket.async_read_some(asio::buffer(session->chunk), [this, session](asio::error_code ec, std::size_t n) {
            if (ec) return;
            const std::string piece(session->chunk.data(), n);
            {
                std::lock_guard lock(mutex_);
                received_[session->index] += piece;
            }
            session->data += piece;
            if (!reply_) {
                // The handler owns the copy, because the buffer must live until the write is done.
                // Reading resumes only then, which keeps the echo in order.
                auto copy = std::make_shared<std::string>(piece);
                asio::async_write(session->socket, asio::buffer(*copy), [this, session, copy](asio::error_code write_error, std::size_t) {
                    if (!write_error) read(session);
                });
                return;
            }
            // Searches everything received so far, since the blank line may be split between two
            // reads.
            if (session->data.find("\r\n\r\n") == std::string::npos) {
                read(session);
                return;
            }
            // `reply_` lives as long as the server, so no copy is needed here.
            asio::async_write(session->socket, asio::buffer(*reply_), [session](asio::error_code, std::size_t) {
                asio::error_code ignored;
                session->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                session->socket.close(ignored);
            });
        });
    }

    std::optional<std::string> reply_;
    // Must stay before `acceptor_`, which is constructed from it.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<std::size_t> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// A client socket of the test, with blocking helpers and a bounded read.
class TestClient {
public:
    explicit TestClient(std::uint16_t port) : socket_(io_) {
        asio::error_code ec;
        // A failed connect does not throw; it shows in connected().
        socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        connected_ = !ec;
    }
    bool connected() const { return connected_; }
    void send(const std::string& data) {
        asio::error_code ec;
        // Write errors are dropped, and a test notices them by the missing answer.
        asio::write(socket_, asio::buffer(data), ec);
    }
    // Reads until `count` bytes arrived, the peer closed, or `limit` passed.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out;
        std::array<char, 8192> chunk{};
        // `count` is a minimum: a read takes up to 8192 bytes, so more may come back. The function
        // queues itself again until there is enough or a read fails.
        std::function<void()> next = [&] {
            socket_.async_read_some(asio::buffer(chunk), [&](asio::error_code ec, std::size_t n) {
                out.append(chunk.data(), n);
                // A reset counts as closed by the peer, just like an orderly end.
                if (ec == asio::error::eof || ec == asio::error::connection_reset) eof_seen_ = true;
                if (!ec && out.size() < count) next();
            });
        };
        next();
        // The previous call left the context stopped, and it would not run again without this.
        io_.restart();
        io_.run_for(limit);
        // Still not stopped means the time ran out with a read pending. Its handler refers to
        // locals of this function, so it is cancelled and run to its end before returning.
        if (!io_.stopped()) {
            asio::error_code ignored;
            socket_.cancel(ignored);
            io_.restart();
            io_.run();
        }
        return out;
    }
    // True when the peer closed the connection (read gives end of file).
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Asks for a megabyte, more than the tests send, so that the read ends by closing or by
        // the limit.
        receive(1 << 20, limit);
        return eof_seen_;
    }
    void close() {
        asio::error_code ignored;
        socket_.close(ignored);
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    bool connected_ = false;
    bool eof_seen_ = false;
};

// SOCKS5 no-auth CONNECT request for a domain name.
inline std::string socks5_connect_request(const std::string& host, std::uint16_t port) {
    // The length is given because the text contains zero bytes. Three bytes of greeting and the
    // start of the request go out together, without waiting for the reply in between.
    std::string request("\x05\x01\x00\x05\x01\x00\x03", 7);
    // The length takes a single byte, so a host may have at most 255 characters.
    request += static_cast<char>(host.size());
    request += host;
    // High byte first: port 8080 is 0x1F90 and is sent as 1F 90.
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xFF);
    return request;
}

}  // namespace standin::testing
