// Sending a subscription request: the gateway for the operator's own links, the subscription client for the
// rest, the cancellation token at the send and at every body chunk, and the subscription client's redirect rule.
#include <string>
#include <string_view>

#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/fetcher.hpp"
#include "corvent/login/subscription_link.hpp"

namespace corvent::login {
namespace {

// The bound is inclusive: with 4 visited addresses a redirect is still followed, with 5 it is
// refused.
constexpr std::size_t kMaxVisitedBeforeRedirect = 4;

LoginError error_of(LoginError::Kind kind) { return LoginError::of(kind); }

// Checked before either sender is chosen, so a bad method, header name or header value ends as
// InvalidRequest on both paths and does not look like a network failure.
bool is_buildable(const http::Request& request) {
    if (!request.url.is_special() || request.url.host().empty() || !http::is_token(request.method)) return false;
    for (const auto& header : request.headers) {
        if (!http::is_token(header.name) || !http::is_field_value(header.value)) return false;
    }
    return true;
}

LoginError error_of(const http::HttpError& error) {
    switch (error.kind) {
        case http::HttpError::Kind::Timeout: return error_of(LoginError::Kind::Timeout);
        // The reply announced or sent more than the request's body limit allows.
        case http::HttpError::Kind::TooLarge: return error_of(LoginError::Kind::Profile);
        default: return error_of(LoginError::Kind::Network);
    }
}

// Collects the body through a sink instead of letting the client return it, so a cancellation
// takes effect between chunks of a long download.
std::expected<http::Response, LoginError> send_direct(http::HttpTransport& client, const http::Request& request,
                                                      const std::stop_token& cancel) {
    std::string body;
    const http::BodySink sink = [&](std::string_view chunk) {
        // Returning false tells the client to stop. Whatever error that produces is replaced by
        // Cancelled in fetch_or_cancel.
        if (cancel.stop_requested()) return false;
        body.append(chunk);
        return true;
    };
    auto reply = client.send_to(request, sink, cancel);
    if (!reply) {
        // The part already received may hold server passwords, so it is wiped and not just freed.
        secret::wipe(body);
        return std::unexpected(error_of(reply.error()));
    }
    // A redirect reply handed back keeps its own body; every other reply's body came through the sink.
    if (!body.empty()) reply->body = std::move(body);
    return *std::move(reply);
}

}  // namespace

bool redirect_https_only(const Url& next, std::span<const Url> visited) {
    return next.scheme() == "https" && visited.size() <= kMaxVisitedBeforeRedirect;
}

bool redirect_to_safe_link(const Url& next, std::span<const Url> visited) {
    return redirect_https_only(next, visited) && subscription_url_is_safe(next.text());
}

std::expected<http::Response, LoginError> fetch_through_gateway(const SubscriptionRoute& route,
                                                                const http::Request& request, std::stop_token cancel) {
    if (!is_buildable(request)) return std::unexpected(error_of(LoginError::Kind::InvalidRequest));
    // For an address the gateway covers its answer is final: a failure is returned and not tried
    // again over the plain client.
    if (route.gateway != nullptr && route.gateway->covers(request.url)) {
        auto reply = route.gateway->send(request, cancel);
        if (reply) return *std::move(reply);
        // Timeout is the one gateway error kept apart; the others become Network.
        const bool timeout = reply.error().kind == auth::GatewayError::Kind::Timeout;
        return std::unexpected(error_of(timeout ? LoginError::Kind::Timeout : LoginError::Kind::Network));
    }
    if (!route.client) return std::unexpected(error_of(LoginError::Kind::Network));
    return send_direct(*route.client, request, cancel);
}

std::expected<http::Response, LoginError> fetch_or_cancel(const SubscriptionRoute& route, const http::Request& request,
                                                          std::stop_token cancel) {
    if (cancel.stop_requested()) return std::unexpected(error_of(LoginError::Kind::Cancelled));
    auto reply = fetch_through_gateway(route, request, cancel);
    // Checked again because the token may have fired during the send. Cancellation wins over a
    // finished reply, whose body is wiped, and over any error.
    if (cancel.stop_requested()) {
        if (reply) secret::wipe(reply->body);
        return std::unexpected(error_of(LoginError::Kind::Cancelled));
    }
    return reply;
}

}  // namespace corvent::login
