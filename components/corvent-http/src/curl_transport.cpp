/*
 * Runs single HTTP exchanges on pooled libcurl sessions, each a multi handle with one easy handle.
 * `exchange` takes a session, has it configured, lets `drive` run it to its end, returns the
 * session to the pool and then turns the outcome into a response or an error. While it runs, the
 * session belongs to that one call; only the pool is shared between threads, under the mutex.
 * `drive` and the callbacks meet in the `Transfer`, through which the loop learns that bytes have
 * moved and whether the request has started.
 */
#include "curl_transport.hpp"

#include <array>

#include "curl_request.hpp"
#include "idle_deadline.hpp"

namespace corvent::http::detail {
namespace {

// Sessions kept for their open connections.
constexpr std::size_t kMaxIdleSessions = 8;
// Longest wait for socket activity before the loop looks at the clock again.
constexpr std::chrono::milliseconds kLongestWait{1000};

// Membership of an easy handle in a multi handle, ended when the exchange ends (however it ends).
class Membership {
public:
    Membership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy), code_(curl_multi_add_handle(multi, easy)) {}
    // Only a handle that was really added is removed. Removal leaves the multi handle's open
    // connections in place for the next exchange.
    ~Membership() {
        if (code_ == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
    }
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;
    CURLMcode code() const { return code_; }

private:
    CURLM* multi_;
    CURL* easy_;
    CURLMcode code_;
};

HttpError multi_failure(const char* call, CURLMcode code, bool sent) {
    return HttpError::other(sent, std::string(call) + " failed: " + curl_multi_strerror(code));
}

CURLcode finished_code(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        // The first completion message is the right one, since a multi handle here drives a single
        // easy handle.
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
}

}  // namespace

bool curl_ready() {
    // The static makes the initialisation run once, even with several threads arriving together.
    // Its outcome is kept, so a failure is not retried.
    static const bool ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return ok;
}

CurlTransport::CurlTransport(ClientOptions options, SteadyClock clock)
    : options_(std::move(options)), clock_(std::move(clock)) {}

std::expected<Response, HttpError> CurlTransport::send(Request request, std::stop_token stop) {
    // Without a sink the whole body is collected in the response.
    return exchange(request, nullptr, std::move(stop));
}

std::expected<Response, HttpError> CurlTransport::send_to(Request request, const BodySink& sink, std::stop_token stop) {
    return exchange(request, &sink, std::move(stop));
}

std::expected<Response, HttpError> CurlTransport::exchange(const Request& request, const BodySink* sink,
                                                           std::stop_token stop) {
    auto session = take();
    if (!session) return std::unexpected(HttpError::other(false, "libcurl could not make a transfer handle"));
    Transfer transfer;
    transfer.sink = sink;
    transfer.limit = request.body_limit;
    transfer.head_only = request.head_only;
    // The pointer stays valid because `send` and `send_to` hold the request by value until this
    // call returns.
    transfer.request = &request;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    auto headers = prepare_handle(session->easy.get(), options_, request, transfer, error_buffer.data());
    // A session whose setup failed is destroyed here and does not go back to the pool.
    if (!headers) return std::unexpected(std::move(headers.error()));
    const auto code = drive(*session, transfer, stop);
    long status = 0;
    long tunnel_status = 0;
    // Both values must be read before the session is given back; after that another thread may
    // take it and reset the handle.
    curl_easy_getinfo(session->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(session->easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    give_back(std::move(session));
    if (!code) return std::unexpected(code.error());
    // Comes before the code check because stopping at the head makes libcurl report an error even
    // though the exchange achieved what was asked.
    if (transfer.head_only && transfer.head_complete) {
        return Response{transfer.status, std::move(transfer.headers), {}, request.url};
    }
    if (*code != CURLE_OK) {
        auto error = error_from_curl(*code, transfer, error_buffer.data());
        // Any reply to the tunnel request counts, a refusal included: a 407 from the proxy sets
        // the flag just as a 200 does.
        error.proxy_answered = tunnel_status != 0;
        return std::unexpected(std::move(error));
    }
    if (status < 100 || status > 999) return std::unexpected(HttpError::other(true, "the reply has no valid status"));
    return Response{static_cast<std::uint16_t>(status), std::move(transfer.headers), std::move(transfer.body),
                    request.url};
}

std::expected<CURLcode, HttpError> CurlTransport::drive(Session& session, Transfer& transfer,
                                                        const std::stop_token& stop) {
    CURLM* multi = session.multi.get();
    if (stop.stop_requested()) return std::unexpected(HttpError::cancelled(false, "stopped before it started"));
    // Declared before the stop callback and so destroyed after it: wake-ups end first, then the
    // easy handle leaves the multi handle.
    const Membership membership(multi, session.easy.get());
    if (membership.code() != CURLM_OK) {
        return std::unexpected(multi_failure("curl_multi_add_handle", membership.code(), false));
    }
    // Interrupts a running poll from the thread that requests the stop. If the stop came just
    // before this line, the callback runs at once and the check in the loop sees it.
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    IdleDeadline idle(options_.idle_read_timeout);
    for (;;) {
        int running = 0;
        if (const auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            return std::unexpected(multi_failure("curl_multi_perform", code, transfer.request_started));
        }
        // Tested before the stop request, so an exchange that has already finished gives its
        // result even if a stop arrived meanwhile. The code is read while the easy handle is still
        // a member, as removing it would discard the message.
        if (running == 0) return finished_code(multi);
        if (stop.stop_requested()) {
            return std::unexpected(HttpError::cancelled(transfer.request_started, "stopped by the caller"));
        }
        const auto now = clock_();
        // The callbacks set the flag and the loop clears it, so the idle limit starts again only
        // after a callback has run since the last look.
        if (transfer.moved) {
            idle.activity(now);
            transfer.moved = false;
        }
        if (idle.expired(now)) {
            return std::unexpected(HttpError::timeout(true, "the reply stalled past the idle-read limit"));
        }
        const auto wait = idle.wait(now, kLongestWait);
        if (const auto code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
            code != CURLM_OK) {
            return std::unexpected(multi_failure("curl_multi_poll", code, transfer.request_started));
        }
    }
}

std::unique_ptr<CurlTransport::Session> CurlTransport::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            // Takes the session returned last, whose connections have had the least time to go
            // stale.
            auto session = std::move(idle_.back());
            idle_.pop_back();
            // Clears the options of the previous exchange, among them pointers to its `Transfer`,
            // error buffer and header list, which no longer exist. Open connections survive the
            // reset.
            curl_easy_reset(session->easy.get());
            return session;
        }
    }
    auto session =
        std::make_unique<Session>(Session{curl::UniqueMulti(curl_multi_init()), curl::UniqueEasy(curl_easy_init())});
    if (!session->multi || !session->easy) return nullptr;
    return session;
}

void CurlTransport::give_back(std::unique_ptr<Session> session) {
    // Returning here destroys the session and closes its connections. The same happens below when
    // eight sessions are already waiting and a ninth comes back.
    if (!options_.reuse_connections) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleSessions) idle_.push_back(std::move(session));
}

}  // namespace corvent::http::detail
