// One panel request: built under the base, sent through the gateway or directly, its reply read under the limit.
#include "corvent/base/secret_buffer.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "corvent/panel_service/panel_replies.hpp"

namespace corvent::panel {
namespace {

using Kind = PanelError::Kind;

// Each name and value is encoded on its own before joining, so the "=" and "&" added here are the
// separators. Pairs keep the order of the query, and an empty query gives an empty string.
std::string form_query(const Query& query) {
    std::string text;
    for (const auto& [name, value] : query) {
        // The first pair leaves at least "=" in the text, even with an empty name and value, so
        // testing for emptiness is enough to place the separator.
        if (!text.empty()) text.push_back('&');
        text.append(form_encode(name)).append("=").append(form_encode(value));
    }
    return text;
}

// panel_send asks this before either route is chosen, and reports a false answer as InvalidBaseUrl
// whichever part failed. One bad header name or value is enough to refuse the whole request.
bool is_buildable(const http::Request& request) {
    if (request.url.scheme() != "https" || request.url.host().empty() || !http::is_token(request.method)) {
        return false;
    }
    for (const auto& header : request.headers) {
        if (!http::is_token(header.name) || !http::is_field_value(header.value)) return false;
    }
    return true;
}

// Timeouts and oversized replies keep their own kinds; every other transport failure becomes
// Network.
PanelError transport_error(const http::HttpError& error) {
    switch (error.kind) {
        case http::HttpError::Kind::Timeout: return PanelError::of(Kind::Timeout);
        case http::HttpError::Kind::TooLarge: return PanelError::of(Kind::ResponseTooLarge);
        default: return PanelError::of(Kind::Network);
    }
}

// The request's copies of the Authorization value and of the body (passwords) are wiped once it is sent.
class WipedRequest {
public:
    explicit WipedRequest(http::Request& request) : request_(request) {}
    WipedRequest(const WipedRequest&) = delete;
    WipedRequest& operator=(const WipedRequest&) = delete;
    ~WipedRequest() {
        // get_if gives null when the body holds another alternative, such as none for a GET, and
        // then there is nothing to wipe.
        if (auto* bytes = std::get_if<std::string>(&request_.body)) secret::wipe(*bytes);
        // All header values are wiped, so the Authorization header needs no lookup by name.
        for (auto& header : request_.headers) secret::wipe(header.value);
    }

private:
    // Held by reference, so the request must outlive this guard.
    http::Request& request_;
};

// The request is taken by value because it is moved into the client; panel_send passes its own by
// name and so keeps a copy for the guard to wipe.
std::expected<http::Response, PanelError> send_direct(http::Request request, const PanelContext& context) {
    std::string body;
    // The sink appends to a local by reference, so the chunks arrive joined in order once send_to
    // has returned.
    const http::BodySink sink = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto reply = context.client->send_to(std::move(request), sink);
    if (!reply) return std::unexpected(transport_error(reply.error()));
    // A redirect reply keeps its own body; every other reply's body came through the sink.
    if (!body.empty()) reply->body = std::move(body);
    return *std::move(reply);
}

}  // namespace

// Fails with InvalidBaseUrl when the path cannot be joined to the base or the body cannot be
// dumped. Nothing is sent here; panel_send takes the result.
std::expected<http::Request, PanelError> panel_request(const PanelContext& context, std::string_view method,
                                                       std::string_view path, const Query& query,
                                                       const json::Json* body) {
    auto url = context.base.join(path);
    if (!url) return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
    // Without pairs the URL stays as join built it, rather than being given an empty query.
    if (!query.empty()) url->set_query(form_query(query));
    http::Request request;
    request.method = std::string(method);
    request.url = *std::move(url);
    request.headers = {{"Authorization", context.authorization.copy_string()}, {"Accept", "application/json"}};
    if (body) {
        auto text = json::dump_compact(*body);
        if (!text) return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
        // The content type goes out only with a body, so a null body pointer leaves both out.
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(*text);
    }
    request.body_limit = context.limit;
    return request;
}

std::expected<http::Response, PanelError> panel_send(http::Request request, const PanelContext& context) {
    // Declared first so that every return below, refusals included, wipes the request's header
    // values and body.
    const WipedRequest wiped(request);
    if (!is_buildable(request)) return std::unexpected(PanelError::of(Kind::InvalidBaseUrl));
    // Set again although panel_request did so, so a request built elsewhere also gets this
    // context's limit.
    request.body_limit = context.limit;
    // A covered URL goes through the gateway alone: its failure is returned and the client is not
    // tried afterwards.
    if (context.gateway && context.gateway->covers(request.url)) {
        auto reply = context.gateway->send(request);
        if (reply) return *std::move(reply);
        const bool timeout = reply.error().kind == auth::GatewayError::Kind::Timeout;
        return std::unexpected(PanelError::of(timeout ? Kind::Timeout : Kind::Network));
    }
    // A missing client matters only on the direct route; a covered request has already returned.
    if (!context.client) return std::unexpected(PanelError::of(Kind::ClientSetup));
    // The client holds the 15 s itself; the request says so too, for any transport put in its place.
    if (!request.timeout) request.timeout = kPanelTimeout;
    // The transport takes its own copy; ours is wiped on the way out.
    return send_direct(request, context);
}

// The order decides the error: a redirect or a 401 is reported as such even when its body exceeds
// the limit. A body of exactly the limit passes. Statuses left over, such as 403 or 500, are
// classified from status and body.
std::expected<json::Json, PanelError> read_panel_reply(const http::Response& reply, const PanelContext& context) {
    if (reply.status >= 300 && reply.status <= 399) return std::unexpected(PanelError::of(Kind::RedirectRejected));
    if (reply.status == 401) return std::unexpected(PanelError::of(Kind::AuthRejected));
    if (reply.body.size() > context.limit) return std::unexpected(PanelError::of(Kind::ResponseTooLarge));
    if (reply.status >= 200 && reply.status <= 299) {
        auto document = json::parse_strict(reply.body);
        if (!document) return std::unexpected(PanelError::of(Kind::InvalidResponse));
        return *std::move(document);
    }
    return std::unexpected(classify_error_status(reply.status, reply.body));
}

std::expected<json::Json, PanelError> panel_call(const PanelContext& context, std::string_view method,
                                                 std::string_view path, const Query& query,
                                                 const json::Json* body) {
    auto request = panel_request(context, method, path, query, body);
    if (!request) return std::unexpected(request.error());
    auto reply = panel_send(*std::move(request), context);
    if (!reply) return std::unexpected(reply.error());
    auto value = read_panel_reply(*reply, context);
    // Wiped after reading, since the parser needs the body, and before the result is looked at, so
    // failed readings are wiped too.
    secret::wipe(reply->body);
    return value;
}

std::expected<json::Json, PanelError> panel_get(const PanelContext& context, std::string_view path,
                                                const Query& query) {
    return panel_call(context, "GET", path, query, nullptr);
}

// Adds a second layer of refusal to panel_call: a reply with a good status can still be turned
// into an error by the code in its envelope.
std::expected<json::Json, PanelError> kx_request(const PanelContext& context, std::string_view method,
                                                 std::string_view path, const json::Json* body) {
    auto value = panel_call(context, method, path, {}, body);
    if (!value) return std::unexpected(value.error());
    return unwrap_kx_envelope(*value);
}

}  // namespace corvent::panel
