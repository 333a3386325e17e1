#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the client tests: it records every request (chunked request
// bodies decoded) and answers with the raw bytes a script gives, then closes, keeps the connection for the
// next request, or holds it open and silent (a server that hangs or stalls).
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/url.hpp"
#include "corvent/http/message.hpp"

namespace corvent::http::test {

struct ServerRequest {
    std::string method;
    std::string target;  // as sent
    Headers headers;
    std::string body;
    bool chunked = false;  // the body came with Transfer-Encoding: chunked
};

struct Reply {
    enum class After { Close, KeepAlive, Hold };
    std::string raw;  // written as it is
    After after = After::Close;
};

// "HTTP/1.1 <status>" with the headers, a Content-Length and the body.
Reply reply(int status, const std::string& body = {}, const Headers& headers = {});
// The body in chunks of the given sizes, without a Content-Length.
Reply chunked_reply(int status, const std::string& body, std::size_t chunk_size);
// Reads the request and never answers.
Reply hang();
// Writes the head and the first bytes of the body, then holds the connection silent.
Reply stall(std::uint64_t announced_length, const std::string& first_bytes);

class LoopbackServer {
public:
    using Script = std::function<Reply(const ServerRequest&)>;

    explicit LoopbackServer(Script script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    Url url(const std::string& path_and_query) const;  // "http://127.0.0.1:<port>" + path_and_query
    std::vector<ServerRequest> requests() const;

private:
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    void record(const ServerRequest& request);
    void hold(asio::ip::tcp::socket socket);

    Script script_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ServerRequest> requests_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held_;
    std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections (bound once, then closed).
std::uint16_t refusing_port();

// A listener on 127.0.0.1 that never accepts, its queue filled, so new connections wait unanswered.
class FullListener {
public:
    FullListener();
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> queued_;
};

}  // namespace corvent::http::test
