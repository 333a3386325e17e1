/*
 * Runs an asio HTTP server on a thread of its own, so that a client can be tested against exact
 * reply bytes. Each connection goes round a loop of handlers: the head is read and parsed, the
 * announced body is collected, the request is recorded, the script is asked for a reply, and the
 * loop starts again unless that reply or an error ends it. The handlers and the script run on that
 * one thread, while the test thread reads the results through accessors guarded by the same mutex.
 */
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the controller client tests:
// it records every request and answers with the raw bytes a script gives.
#include <asio.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/ascii.hpp"

namespace corvent::mihomo::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct ScriptedReply {
    std::string raw;         // written as it is
    // Wins over close when both are set, because answer tests it first.
    bool keep_open = false;  // leave the connection open after writing, without closing it
    bool close = false;      // close the connection after writing
};

// The content-length is the byte count of the body, so a client can find the end of the reply
// without the connection being closed. Both flags stay false, which leaves the connection ready
// for another request.
inline ScriptedReply json_reply(int status, const std::string& body) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-type: application/json\r\ncontent-length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body};
}

class FakeControllerServer {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit FakeControllerServer(Script script)
        : script_(std::move(script)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        // The first accept is queued before the thread starts, because run() returns at once when
        // the io_context has no work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeControllerServer() {
        // Once the thread is joined no handler can run, so the acceptor and sockets_ can be closed
        // below without a lock.
        io_.stop();
        thread_.join();
        asio::error_code ignored;
        acceptor_.close(ignored);
        for (auto& socket : sockets_) socket->close(ignored);
    }
    FakeControllerServer(const FakeControllerServer&) = delete;
    FakeControllerServer& operator=(const FakeControllerServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    std::size_t accepted_connections() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Connection {
        std::shared_ptr<asio::ip::tcp::socket> socket;
        std::string buffer;
    };

    void accept() {
        acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            auto connection = std::make_shared<Connection>();
            connection->socket = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            // This second owner keeps the socket open after the last handler has let go of the
            // connection, which keep_open relies on.
            sockets_.push_back(connection->socket);
            {
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
            read_request(connection);
            accept();
        });
    }

    void read_request(const std::shared_ptr<Connection>& connection) {
        asio::async_read_until(
            *connection->socket, asio::dynamic_buffer(connection->buffer), "\r\n\r\n",
            [this, connection](asio::error_code ec, std::size_t head_length) {
                if (ec) return;
                auto request = parse_head(connection->buffer.substr(0, head_length));
                // The read may have gone past the blank line, so just the head is cut off and the
                // rest stays in the buffer for read_body.
                connection->buffer.erase(0, head_length);
                std::size_t body_length = 0;
                if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
                    body_length = std::stoul(it->second);
                }
                read_body(connection, std::move(request), body_length);
            });
    }

    void read_body(const std::shared_ptr<Connection>& connection, RecordedRequest request, std::size_t length) {
        // Bytes that arrived with the head may already cover the body, and a length of 0 passes at
        // once. Otherwise one more chunk is read and the check is made again.
        if (connection->buffer.size() >= length) {
            request.body = connection->buffer.substr(0, length);
            connection->buffer.erase(0, length);
            answer(connection, std::move(request));
            return;
        }
        // Shared with the handler, since the array must outlive this call while the read is
        // pending.
        auto chunk = std::make_shared<std::array<char, 4096>>();
        connection->socket->async_read_some(
            asio::buffer(*chunk), [this, connection, chunk, request = std::move(request), length](
                                      asio::error_code ec, std::size_t n) mutable {
                if (ec) return;
                connection->buffer.append(chunk->data(), n);
                read_body(connection, std::move(request), length);
            });
    }

    void answer(const std::shared_ptr<Connection>& connection, RecordedRequest request) {
        {
            // Recorded before anything is written, so a client that has its reply finds the
            // request in requests(). The lock is released before the script runs, so the script
            // may use the accessors too.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        auto reply = std::make_shared<ScriptedReply>(script_(request));
        asio::async_write(*connection->socket, asio::buffer(reply->raw),
                          [this, connection, reply](asio::error_code ec, std::size_t) {
                              if (ec || reply->keep_open) return;
                              if (reply->close) {
                                  asio::error_code ignored;
                                  connection->socket->close(ignored);
                                  return;
                              }
                              read_request(connection);  // keep-alive: wait for the next request
                          });
    }

    static RecordedRequest parse_head(const std::string& head) {
        RecordedRequest request;
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        // For "GET /configs HTTP/1.1" the spaces are at 3 and 12, so the target is the 8
        // characters from position 4.
        const auto space = first.find(' ');
        const auto second_space = first.find(' ', space + 1);
        request.method = first.substr(0, space);
        request.target = first.substr(space + 1, second_space - space - 1);
        std::size_t start = line_end + 2;
        while (start < head.size()) {
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end - start);
            start = line_end + 2;
            const auto colon = line.find(':');
            // The blank line that ends the head lands here; start has already moved past it, so
            // the loop then ends.
            if (colon == std::string::npos) continue;
            const std::string name = ascii::lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers[name] = value;
        }
        return request;
    }

    Script script_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::size_t accepted_ = 0;
    std::thread thread_;
};

}  // namespace corvent::mihomo::testing
