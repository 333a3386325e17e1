#pragma once
// An HTTP transport for tests: answers from a script, records every request, keeps its own clock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/http/redirects.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::http::testing {

struct RecordedRequest {
    std::string method;
    std::string url;  // Url::text()
    Headers headers;
    std::string body;  // the bytes, or what a stream body produced
    bool stream_body = false;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::uint64_t> body_limit;
};

// One scripted outcome of a request.
struct Scripted {
    std::expected<Response, HttpError> outcome;  // final_url: the request's URL unless final_url below is set
    std::optional<Url> final_url;
    std::chrono::milliseconds takes{0};  // how far the exchange moves the transport's clock
    bool hang = false;                   // block until stop is requested, then Cancelled (sent)

    static Scripted reply(std::uint16_t status, std::string body = {}, Headers headers = {});
    static Scripted redirect(std::uint16_t status, std::string location);
    static Scripted fail(HttpError error);
    static Scripted hanging();
    Scripted&& taking(std::chrono::milliseconds duration) &&;
};

// Replies scripted for a URL (by its text) are used first, then those in order. A request with nothing
// scripted fails as Other, not sent. Like the real client it applies the body limit (announced as the
// scripted body's size), the request's time-out (a reply that takes longer ends as Timeout at the
// time-out), and keeps redirect bodies from the sink. It never follows redirects itself.
class ScriptedTransport final : public HttpTransport {
public:
    std::expected<Response, HttpError> send(Request request, std::stop_token stop = {}) override;
    std::expected<Response, HttpError> send_to(Request request, const BodySink& sink,
                                               std::stop_token stop = {}) override;

    void push(Scripted scripted);
    void push_for(std::string url, Scripted scripted);

    std::vector<RecordedRequest> requests() const;
    std::size_t pending() const;  // scripted replies not used yet

    std::chrono::steady_clock::time_point now() const;
    void advance(std::chrono::milliseconds duration);
    SteadyClock clock();  // valid while this transport lives

private:
    std::expected<Response, HttpError> exchange(Request request, const BodySink* sink, std::stop_token stop);
    std::optional<Scripted> take(const std::string& url);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Scripted> in_order_;
    std::map<std::string, std::deque<Scripted>> by_url_;
    std::vector<RecordedRequest> requests_;
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace corvent::http::testing
