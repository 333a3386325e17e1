/*
 * Runs a scripted HTTP server on a background thread, so tests can see what a client sent and
 * answer it with exact bytes. The accept loop starts one coroutine per connection, which reads a
 * head and its body, records the request, calls the script and writes the answer. The answer then
 * decides whether the connection closes, serves another request or is parked in silence. Recorded
 * requests and parked sockets share one mutex, because the test thread reads the requests while
 * the server thread adds to them.
 */
#include "loopback_server.hpp"

#include "corvent/base/ascii.hpp"

namespace corvent::http::test {
namespace {

using asio::use_awaitable;
using asio::ip::tcp;

// Leaves out the blank line that ends a head, so callers can add further headers and must then
// write the final "\r\n" themselves.
std::string head(int status, const Headers& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& header : headers) text += header.name + ": " + header.value + "\r\n";
    return text;
}

ServerRequest parse_head(const std::string& text) {
    ServerRequest request;
    std::size_t end = text.find("\r\n");
    const std::string first = text.substr(0, end);
    const auto space = first.find(' ');
    request.method = first.substr(0, space);
    // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at 3
    // and 6, which gives two characters, "/a".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    for (std::size_t start = end + 2; start < text.size(); start = end + 2) {
        end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        const auto colon = line.find(':');
        // The blank line that ends the head comes through as an empty line and is skipped here.
        if (colon == std::string::npos) continue;
        const auto value_start = line.find_first_not_of(' ', colon + 1);
        request.headers.push_back(
            {line.substr(0, colon), value_start == std::string::npos ? "" : line.substr(value_start)});
    }
    return request;
}

// Reads until the buffer holds at least `size` bytes.
asio::awaitable<void> fill(tcp::socket& socket, std::string& buffer, std::size_t size) {
    // Bytes read along with the head already count, so this may not read at all. The buffer can
    // also end up with more than `size`; callers erase only their part and leave the rest for the
    // next read.
    while (buffer.size() < size) {
        char chunk[4096];
        const std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), use_awaitable);
        buffer.append(chunk, n);
    }
}

asio::awaitable<std::string> read_line(tcp::socket& socket, std::string& buffer) {
    const std::size_t length =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n", use_awaitable);
    std::string line = buffer.substr(0, length - 2);
    // The read may have gone past the line end, so only the line and its "\r\n" are removed.
    buffer.erase(0, length);
    co_return line;
}

asio::awaitable<std::string> read_chunked(tcp::socket& socket, std::string& buffer) {
    std::string body;
    for (;;) {
        const std::size_t size = std::stoul(co_await read_line(socket, buffer), nullptr, 16);
        // The two extra bytes are the "\r\n" after the data. For "5\r\nhello\r\n" the size is 5
        // and 7 bytes are consumed. After the closing zero chunk they are the final blank line, so
        // no trailer fields are expected.
        co_await fill(socket, buffer, size + 2);
        body += buffer.substr(0, size);
        buffer.erase(0, size + 2);
        if (size == 0) co_return body;
    }
}

}  // namespace

Reply reply(int status, const std::string& body, const Headers& headers) {
    return {head(status, headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

Reply chunked_reply(int status, const std::string& body, std::size_t chunk_size) {
    std::string raw = head(status, {{"Transfer-Encoding", "chunked"}}) + "\r\n";
    char size_text[32];
    // `chunk_size` must be above 0 or the loop never advances. Ten bytes in chunks of 4 give
    // pieces of 4, 4 and 2, and an empty body gives just the closing chunk.
    for (std::size_t at = 0; at < body.size(); at += chunk_size) {
        const std::string piece = body.substr(at, chunk_size);
        std::snprintf(size_text, sizeof size_text, "%zx\r\n", piece.size());
        raw += size_text + piece + "\r\n";
    }
    return {raw + "0\r\n\r\n"};
}

Reply hang() { return {{}, Reply::After::Hold}; }

Reply stall(std::uint64_t announced_length, const std::string& first_bytes) {
    return {head(200, {{"Content-Length", std::to_string(announced_length)}}) + "\r\n" + first_bytes,
            Reply::After::Hold};
}

LoopbackServer::LoopbackServer(Script script)
    : script_(std::move(script)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // Port 0 let the system choose, so the real number is read back here, before the thread
    // starts; port() then needs no lock.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    // Started last: the accept loop is already queued, so run() has work and does not return at
    // once.
    thread_ = std::thread([this] { io_.run(); });
}

LoopbackServer::~LoopbackServer() {
    // Stopping makes run() return although connections may still be waiting. The join must finish
    // before the members the coroutines use are destroyed.
    io_.stop();
    thread_.join();
}

Url LoopbackServer::url(const std::string& path_and_query) const {
    return *Url::parse("http://127.0.0.1:" + std::to_string(port_) + path_and_query);
}

std::vector<ServerRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::record(const ServerRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

void LoopbackServer::hold(tcp::socket socket) {
    std::lock_guard lock(mutex_);
    // Destroying a socket closes it, so it is kept here and the client sees an open, silent
    // connection for as long as the server lives.
    held_.push_back(std::make_unique<tcp::socket>(std::move(socket)));
}

asio::awaitable<void> LoopbackServer::accept_loop() {
    for (;;) {
        tcp::socket socket = co_await acceptor_.async_accept(use_awaitable);
        // Detached, so a failed read, such as a client hanging up, ends only that connection.
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> LoopbackServer::serve(tcp::socket socket) {
    std::string buffer;
    for (;;) {
        const std::size_t head_length =
            co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", use_awaitable);
        ServerRequest request = parse_head(buffer.substr(0, head_length));
        buffer.erase(0, head_length);
        const auto lowered = [&](std::string_view name) { return find_header(request.headers, name); };
        if (const auto encoding = lowered("transfer-encoding");
            encoding && ascii::iequals(*encoding, "chunked")) {
            request.chunked = true;
            request.body = co_await read_chunked(socket, buffer);
        } else if (const auto length = lowered("content-length")) {
            const std::size_t size = std::stoul(std::string(*length));
            co_await fill(socket, buffer, size);
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }
        // Recorded before the script runs and the answer is written, so a test that has its
        // response also finds the request in requests().
        record(request);
        const Reply answer = script_(request);
        if (!answer.raw.empty()) co_await asio::async_write(socket, asio::buffer(answer.raw), use_awaitable);
        if (answer.after == Reply::After::Hold) {
            hold(std::move(socket));
            co_return;
        }
        if (answer.after == Reply::After::Close) co_return;
    }
}

std::uint16_t refusing_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

FullListener::FullListener() : acceptor_(io_) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    // Opened step by step because the acceptor constructor that takes an endpoint would start
    // listening with its default queue length.
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen(0);
    // Fill the accept queue; once it is full, the system leaves further connection attempts unanswered.
    // The attempts start at once and stay pending: io_ never runs.
    for (int i = 0; i < 4; ++i) {
        auto socket = std::make_unique<tcp::socket>(io_);
        socket->async_connect({asio::ip::make_address("127.0.0.1"), port()}, [](asio::error_code) {});
        // Keeps the sockets alive, since destroying them would cancel the attempts that fill the
        // queue.
        queued_.push_back(std::move(socket));
    }
}

}  // namespace corvent::http::test
