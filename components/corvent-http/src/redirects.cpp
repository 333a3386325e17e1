/*
 * Wraps a transport that performs single exchanges and repeats it for as long as the replies are
 * redirects that may be followed. Each round sends a copy of the current request, asks the
 * caller's rule about the target and derives the next request from the status and the origin. One
 * deadline covers the whole chain, and the URLs visited so far are handed to the rule. A redirect
 * that is not followed is returned to the caller as an ordinary reply.
 */
#include "corvent/http/redirects.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "corvent/base/ascii.hpp"

namespace corvent::http {
namespace {

// Far more than any rule allows; only a rule that follows everything reaches it.
constexpr std::size_t kMaxRedirects = 20;

void drop_headers(Headers& headers, std::span<const std::string_view> names) {
    std::erase_if(headers, [&](const Header& header) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view name) { return ascii::iequals(header.name, name); });
    });
}

// Headers that describe a request body, dropped with the body.
constexpr std::array<std::string_view, 6> kBodyHeaders = {"content-type",     "content-length",   "content-encoding",
                                                          "content-language", "content-location", "transfer-encoding"};
// Dropped when a redirect leaves the current origin, so that another server does not receive them.
constexpr std::array<std::string_view, 2> kCredentialHeaders = {"authorization", "cookie"};

class RedirectingTransport final : public HttpTransport {
public:
    RedirectingTransport(std::shared_ptr<HttpTransport> single, RedirectRule rule, std::chrono::milliseconds total,
                         SteadyClock clock)
        : single_(std::move(single)), rule_(std::move(rule)), total_(total), clock_(std::move(clock)) {}

    std::expected<Response, HttpError> send(Request request, std::stop_token stop) override {
        return exchange(std::move(request), nullptr, std::move(stop));
    }
    std::expected<Response, HttpError> send_to(Request request, const BodySink& sink, std::stop_token stop) override {
        return exchange(std::move(request), &sink, std::move(stop));
    }

private:
    std::expected<Response, HttpError> exchange(Request request, const BodySink* sink, std::stop_token stop);
    std::optional<Request> follow(const Request& request, const Response& response, std::vector<Url>& visited) const;

    std::shared_ptr<HttpTransport> single_;
    RedirectRule rule_;
    std::chrono::milliseconds total_;
    SteadyClock clock_;
};

// The request's own time-out can only shorten the total: with a total of 60 s and a time-out of 5
// s, all hops together get 5 s. The same sink goes to every hop, which relies on `single_` keeping
// redirect bodies away from it.
std::expected<Response, HttpError> RedirectingTransport::exchange(Request request, const BodySink* sink,
                                                                  std::stop_token stop) {
    using std::chrono::milliseconds;
    const auto deadline = clock_() + std::min(total_, request.timeout.value_or(total_));
    std::vector<Url> visited{request.url};
    bool sent_before = false;  // an earlier exchange of this request reached the server
    for (;;) {
        // Rounded up so that a last fraction still counts: 0.4 ms left becomes 1 ms, not an early
        // time-out.
        const auto left = std::chrono::ceil<milliseconds>(deadline - clock_());
        if (left <= milliseconds::zero()) {
            return std::unexpected(HttpError::timeout(sent_before, "the total time limit ran out between redirects"));
        }
        // A copy, because follow() still needs the request after this hop has consumed its own.
        Request hop = request;
        hop.timeout = left;
        auto result =
            sink != nullptr ? single_->send_to(std::move(hop), *sink, stop) : single_->send(std::move(hop), stop);
        if (!result) {
            HttpError error = std::move(result.error());
            // If the second hop cannot connect, the first has still reached a server, so the error
            // must say that something may have been sent.
            error.maybe_sent = error.maybe_sent || sent_before;
            return std::unexpected(std::move(error));
        }
        sent_before = true;
        auto next = follow(request, *result, visited);
        if (!next) return result;
        request = std::move(*next);
    }
}

std::optional<Request> RedirectingTransport::follow(const Request& request, const Response& response,
                                                    std::vector<Url>& visited) const {
    // `visited` starts with the original URL, so it holds 21 entries after 20 followed redirects
    // and the next redirect is returned as it is.
    if (!rule_ || !is_redirect_status(response.status) || visited.size() > kMaxRedirects) return std::nullopt;
    const auto location = find_header(response.headers, "location");
    if (!location) return std::nullopt;
    // Resolved against the URL of the current hop, not the first one, so a relative location works
    // after a change of host.
    auto next = request.url.join(*location);
    if (!next || !next->is_special()) return std::nullopt;
    // The rule sees `visited` without the candidate, which is added only once the redirect is
    // really followed.
    if (!rule_(*next, visited)) return std::nullopt;
    auto redirected = redirected_request(request, response.status, *next);
    if (redirected) visited.push_back(std::move(*next));
    return redirected;
}

}  // namespace

std::optional<Request> redirected_request(const Request& current, std::uint16_t status, const Url& next) {
    if (!is_redirect_status(status)) return std::nullopt;
    const bool keeps_method = status == 307 || status == 308;
    // Reading a stream uses it up, so its body cannot be repeated; the caller then returns the
    // redirect reply.
    if (keeps_method && current.has_stream_body()) return std::nullopt;
    Request request = current;
    request.url = next;
    if (!keeps_method) {
        // HEAD stays HEAD; any other method, PUT and DELETE included, becomes GET without a body.
        if (request.method != "HEAD") request.method = "GET";
        request.body = std::monostate{};
        drop_headers(request.headers, kBodyHeaders);
    }
    // Each hop builds on the previous request, so credentials dropped on the way from A to B stay
    // dropped if B redirects back to A.
    if (!current.url.same_origin(next)) drop_headers(request.headers, kCredentialHeaders);
    return request;
}

std::shared_ptr<HttpTransport> follow_redirects(std::shared_ptr<HttpTransport> single, RedirectRule rule,
                                                std::chrono::milliseconds total_timeout, SteadyClock clock) {
    return std::make_shared<RedirectingTransport>(std::move(single), std::move(rule), total_timeout, std::move(clock));
}

}  // namespace corvent::http
