/*
 * Plays back scripted outcomes in place of network exchanges. Both send methods meet in
 * exchange(), which records the request, takes the next outcome and applies time-out and body
 * limit before handing over the reply. Time is a counter that moves only by scripted durations,
 * time-outs and advance(), so tests of time limits need no real waiting. One mutex guards script,
 * record and clock; it is released before the receiver's callbacks run.
 */
#include "corvent/http/testing/scripted_transport.hpp"

#include <array>

namespace corvent::http::testing {
namespace {

// Reads until the stream returns 0, which marks its end. This uses the stream up, as a real
// transfer would.
std::string drain(StreamBody& stream) {
    std::string bytes;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = stream.read(buffer)) bytes.append(buffer.data(), n);
    return bytes;
}

RecordedRequest record(const Request& request) {
    RecordedRequest recorded{request.method, request.url.text(), request.headers,   {},
                             false,          request.timeout,    request.body_limit};
    if (const auto* bytes = std::get_if<std::string>(&request.body)) recorded.body = *bytes;
    // A null stream pointer is recorded like a request without a body.
    if (const auto* stream = std::get_if<std::shared_ptr<StreamBody>>(&request.body); stream && *stream) {
        recorded.stream_body = true;
        recorded.body = drain(**stream);
    }
    return recorded;
}

}  // namespace

Scripted Scripted::reply(std::uint16_t status, std::string body, Headers headers) {
    return {Response{status, std::move(headers), std::move(body), {}}};
}

Scripted Scripted::redirect(std::uint16_t status, std::string location) {
    return reply(status, {}, {{"Location", std::move(location)}});
}

Scripted Scripted::fail(HttpError error) { return {std::unexpected(std::move(error))}; }

Scripted Scripted::hanging() {
    // exchange() tests `hang` before it looks at the outcome, so this error only fills the field.
    Scripted scripted = fail(HttpError::cancelled(true, "stopped by the caller"));
    scripted.hang = true;
    return scripted;
}

// For chaining on a temporary, as in `push(Scripted::reply(200).taking(...))`. The result refers
// to that temporary, so it must be used within the same expression.
Scripted&& Scripted::taking(std::chrono::milliseconds duration) && {
    takes = duration;
    return std::move(*this);
}

std::expected<Response, HttpError> ScriptedTransport::send(Request request, std::stop_token stop) {
    return exchange(std::move(request), nullptr, std::move(stop));
}

std::expected<Response, HttpError> ScriptedTransport::send_to(Request request, const BodySink& sink,
                                                              std::stop_token stop) {
    return exchange(std::move(request), &sink, std::move(stop));
}

void ScriptedTransport::push(Scripted scripted) {
    std::lock_guard lock(mutex_);
    in_order_.push_back(std::move(scripted));
}

void ScriptedTransport::push_for(std::string url, Scripted scripted) {
    std::lock_guard lock(mutex_);
    by_url_[std::move(url)].push_back(std::move(scripted));
}

std::vector<RecordedRequest> ScriptedTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedTransport::pending() const {
    std::lock_guard lock(mutex_);
    std::size_t count = in_order_.size();
    for (const auto& [url, queue] : by_url_) count += queue.size();
    return count;
}

std::chrono::steady_clock::time_point ScriptedTransport::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ScriptedTransport::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

SteadyClock ScriptedTransport::clock() {
    // Every reading locks the mutex, so the clock must not be called by code that already holds
    // it.
    return [this] { return now(); };
}

// The caller holds the mutex. Once a URL's own queue is used up, further requests for it fall back
// to the common queue.
std::optional<Scripted> ScriptedTransport::take(const std::string& url) {
    if (auto found = by_url_.find(url); found != by_url_.end() && !found->second.empty()) {
        Scripted scripted = std::move(found->second.front());
        found->second.pop_front();
        return scripted;
    }
    if (in_order_.empty()) return std::nullopt;
    Scripted scripted = std::move(in_order_.front());
    in_order_.pop_front();
    return scripted;
}

std::expected<Response, HttpError> ScriptedTransport::exchange(Request request, const BodySink* sink,
                                                               std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Recorded before anything can fail, so that unscripted, hanging and timed-out requests show
    // up in requests() too.
    requests_.push_back(record(request));
    auto scripted = take(requests_.back().url);
    if (!scripted) return std::unexpected(HttpError::other(false, "nothing scripted for " + requests_.back().url));
    if (scripted->hang) {
        // The predicate is never true, so only a stop request ends the wait; with a token that
        // cannot be stopped it lasts forever. The mutex is free meanwhile, so other threads can go
        // on using the transport.
        wake_.wait(lock, stop, [] { return false; });
        return std::unexpected(HttpError::cancelled(true, "stopped by the caller"));
    }
    // A reply that takes exactly the time-out still succeeds. With a time-out of 300 ms, one
    // taking 301 ms fails and moves the clock by 300.
    if (request.timeout && scripted->takes > *request.timeout) {
        now_ += *request.timeout;
        return std::unexpected(HttpError::timeout(true, "the scripted reply took longer than the time-out"));
    }
    // Scripted failures take their time too, so the clock moves before the outcome is examined.
    now_ += scripted->takes;
    if (!scripted->outcome) return std::unexpected(std::move(scripted->outcome.error()));
    Response response = std::move(*scripted->outcome);
    response.final_url = scripted->final_url.value_or(request.url);
    // A body of exactly the limit passes. Redirect bodies are counted as well, since this comes
    // before they are singled out.
    if (request.body_limit && response.body.size() > *request.body_limit) {
        return std::unexpected(HttpError::too_large("the scripted reply is above the limit"));
    }
    const bool held = is_redirect_status(response.status) && find_header(response.headers, "location");
    if (sink == nullptr || held) return response;
    lock.unlock();  // the sink may call back into the transport
    // The body is taken out first, so head_check sees only the head and the returned response does
    // not repeat what the sink received. A moved-from string has no definite content, hence the
    // clear().
    const std::string body = std::move(response.body);
    response.body.clear();
    if (request.head_check && !request.head_check(response)) {
        return std::unexpected(HttpError::cancelled(true, "the receiver refused the reply head"));
    }
    // The whole body arrives as one piece, and an empty body does not call the sink at all.
    if (!body.empty() && !(*sink)(body)) {
        return std::unexpected(HttpError::cancelled(true, "the receiver of the body stopped the transfer"));
    }
    return response;
}

}  // namespace corvent::http::testing
