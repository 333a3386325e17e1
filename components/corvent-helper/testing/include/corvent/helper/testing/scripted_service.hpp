#pragma once
// A helper service played by a test, the same behind the in-memory endpoint
// and behind a test's own pipe server: every connection and request is
// recorded, and each request is answered as the script says.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "corvent/helper/protocol_words.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"

namespace corvent::helper::testing {

// No reply: the connection stays open until the client gives up on it.
struct Silence {};
// The service closes the connection without a reply.
struct Hangup {};
using Answer = std::variant<Response, Silence, Hangup>;

Response hello_reply(bool compatible = true);
Response state_reply(ServiceState state);
Response refusal_reply(ErrorCode code);

class ServiceScript {
public:
    // Answers one request of a connection (numbered from 0 in opening order).
    using Answerer = std::function<Answer(std::size_t connection, const Request& request)>;

    // Greets compatibly, then answers every request with "state" idle.
    ServiceScript();
    explicit ServiceScript(Answerer answerer) : answerer_(std::move(answerer)) {}

    // A compatible greeting for "hello"; every other request goes to `rest`.
    static Answerer greeting_then(std::function<Answer(const Request&)> rest);

    // Called by the servers.
    std::size_t open_connection();
    void close_connection();
    void note_bytes(std::size_t count);
    Answer answer(std::size_t connection, const Request& request);

    std::size_t connections() const;
    std::size_t closed_connections() const;
    std::size_t bytes_received() const;
    // The "type" words of the requests received, in order.
    std::vector<std::string> request_types() const;
    // The requests each connection received, by connection.
    std::vector<std::vector<std::string>> requests_by_connection() const;

    // Waits up to `limit` for `ready()` to hold (evaluated under the script's
    // lock after every change); false when it never did.
    bool wait_until(const std::function<bool(const ServiceScript&)>& ready, std::chrono::milliseconds limit) const;

private:
    Answerer answerer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t opened_ = 0;
    std::size_t closed_ = 0;
    std::size_t bytes_ = 0;
    std::uint64_t version_ = 0;  // counts every change
    std::vector<std::pair<std::size_t, std::string>> requests_;
};

// A request frame's size on the pipe: its 4-byte length and compact body.
std::size_t frame_size(const Request& request);

}  // namespace corvent::helper::testing
