// The panel client's send step, its failover rule, its JSON requests and the reading of the panel's error
// replies.
#include "panel_request.hpp"

#include <algorithm>

#include "corvent/auth/sealed.hpp"
#include "corvent/base/json_wipe.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::auth::panel {
namespace {

using Kind = AuthError::Kind;

// Measured in bytes. A reply of exactly 4096 bytes is still searched for a message; above that
// error_reply reports the bare status without parsing.
constexpr std::size_t kErrorBodyLimit = 4096;
constexpr std::size_t kMessageLength = 200;  // code points

// Cancelled needs both the transport's word and a fired token. A transport that gives up by itself
// counts as Network, so the failover can go on. maybe_sent becomes `reached`, which decides under
// Retry::OnlyUnreached whether the next address may be tried.
AttemptError transport_failure(const http::HttpError& error, const std::stop_token& cancel) {
    if (error.kind == http::HttpError::Kind::Cancelled && cancel.stop_requested()) {
        return AttemptError::of(Kind::Cancelled, error.maybe_sent);
    }
    return AttemptError::of(error.kind == http::HttpError::Kind::Timeout ? Kind::Timeout : Kind::Network,
                            error.maybe_sent);
}

// `reached` comes from the sealed exchange's own maybe_processed(), so only the AuthError is taken
// from transport_failure and its maybe_sent is dropped. Seal failures without a case of their own
// become Network, which moves_on accepts.
AttemptError sealed_failure(const SealError& error, const std::stop_token& cancel) {
    const bool reached = error.maybe_processed();
    switch (error.kind) {
        case SealError::Kind::Transport:
            if (error.transport) return {transport_failure(*error.transport, cancel).error, reached};
            return AttemptError::of(Kind::Network, reached);
        case SealError::Kind::Status: return {AuthError::http_status(error.status), reached};
        default: return AttemptError::of(Kind::Network, reached);
    }
}

// Dereferences the request client and the seal key unchecked: send calls it only after
// request_client() proved non-null and travels_sealed held.
Attempt<http::Response> send_sealed(const PanelAuthClient& client, std::string_view base,
                                    const http::Request& request, const std::stop_token& cancel) {
    const auto origin = Url::parse(base);
    if (!origin) return std::unexpected(AttemptError::of(Kind::RequestBuild, false));
    auto response = sealed_exchange(*client.request_client(), *origin, *client.seal_key(), request, cancel);
    if (!response) return std::unexpected(sealed_failure(response.error(), cancel));
    return *std::move(response);
}

// A panel message as the user may see it: no control characters, at most kMessageLength code points.
std::string cleaned_message(std::string_view text) {
    std::string cleaned;
    std::size_t kept = 0;
    // The loop header has no increment: next_code_point moves i past what it decoded, and the
    // failure branch must step by itself or the loop would never end.
    for (std::size_t i = 0; i < text.size() && kept < kMessageLength;) {
        const std::size_t start = i;
        const auto c = utf::next_code_point(text, i);
        if (!c) {
            ++i;  // not reachable for parsed JSON text; the byte is dropped
            continue;
        }
        // Drops the control ranges 0-31 and 127-159 without counting them in `kept`: "A", tab, "B"
        // gives "AB" with kept at 2.
        if (*c < 32 || (*c >= 127 && *c <= 159)) continue;
        cleaned.append(text.substr(start, i - start));
        ++kept;
    }
    return cleaned;
}

// A JSON "code" as a signed 64-bit number: fractions and numbers beyond the signed range count as 0.
std::int64_t code_value(const json::Json& code) { return json::as_i64(code).value_or(0); }

// The checks of a reply to a JSON request, in order; the object itself when it passes.
Attempt<json::Json> json_reply(const http::Response& response) {
    // A redirect becomes Network so that the next address can be tried; as an HttpStatus of 302 it
    // would end the operation in moves_on.
    if (response.status >= 300 && response.status <= 399) return std::unexpected(AttemptError::of(Kind::Network));
    // `reached` keeps its default of true here and in the checks below, since a reply proves that
    // the request arrived. Under Retry::OnlyUnreached none of these failures leads to another
    // address.
    if (!is_success(response.status)) return std::unexpected(AttemptError{error_reply(response)});
    if (response.body.size() > kReplyLimit) return std::unexpected(AttemptError::of(Kind::Network));
    auto document = json::parse_strict(response.body);
    if (!document) return std::unexpected(AttemptError::of(Kind::InvalidJson));
    if (!document->is_object()) return std::unexpected(AttemptError::of(Kind::NotAnObject));
    const json::Json* data = json::find_member(*document, "data");
    // Only a literal false in "data" is a refusal; a missing member, null or another type passes.
    if (data && data->is_boolean() && !data->get<bool>()) {
        return std::unexpected(AttemptError::of(Kind::InvalidResponse));
    }
    const json::Json* code = json::find_member(*document, "code");
    // 0 and 200 both mean success. A code of 1 fails, 0.5 counts as 0 and passes, and a string
    // such as "500" is not looked at.
    if (code && code->is_number() && code_value(*code) != 0 && code_value(*code) != 200) {
        return std::unexpected(AttemptError::of(Kind::InvalidResponse));
    }
    return *std::move(document);
}

// Each attempt builds its own request and copies the body into it, because a direct send moves the
// request away and the next address needs the bytes again. A null `body` sends neither a body nor
// a Content-Type.
Attempt<json::Json> json_attempt(const PanelAuthClient& client, const std::string& base, std::string_view method,
                                 std::string_view path, const std::string* body, const std::stop_token& cancel) {
    auto url = join_onto(base, path);
    if (!url) return std::unexpected(url.error());
    http::Request request;
    request.method = std::string(method);
    request.url = *std::move(url);
    request.headers = {{"Accept", "application/json"}};
    request.body_limit = kReplyLimit;
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = *body;
    }
    // Declared after `request`, so it is destroyed first and wipes while the request still exists,
    // on the error return as well.
    const WipedRequest wiped(request);
    auto response = send(client, base, request, cancel);
    if (!response) return std::unexpected(response.error());
    return json_reply(*response);
}

}  // namespace

// Network covers more than connection failures: redirects, oversized replies and most seal
// failures arrive here under that kind. Refusals such as 401 or 422, and Cancelled or InvalidJson,
// end the operation, since another address would not be asked to overrule them.
bool moves_on(const AuthError& error) {
    switch (error.kind) {
        case Kind::Timeout:
        case Kind::Network: return true;
        case Kind::HttpStatus:
            return error.status == 404 || error.status == 408 || error.status == 429 || error.status >= 500;
        default: return false;
    }
}

// The comparison uses the parsed URL's text, not `base` as written. An address that does not parse
// counts as not sealed; json_attempt has already turned such an address away through join_onto.
bool travels_sealed(const PanelAuthClient& client, std::string_view base) {
    const auto url = Url::parse(base);
    return url && client.is_sealed_origin(url->text());
}

// A base that does not parse and a path that does not join give the same error. RequestBuild is
// not accepted by moves_on, so one bad base address ends the operation even when others follow it.
Attempt<Url> join_onto(std::string_view base, std::string_view path) {
    const auto url = Url::parse(base);
    auto joined = url ? url->join(path) : std::nullopt;
    if (!joined) return std::unexpected(AttemptError::of(Kind::RequestBuild, false));
    return *std::move(joined);
}

// The first two checks report `reached` as false because nothing has left yet. Without a request
// client the failover still walks through the addresses and ends with Network, while Cancelled
// stops it at once. The direct branch moves from `request`, so a caller must not reuse it; the
// sealed branch only reads it and leaves the body for the caller to wipe.
Attempt<http::Response> send(const PanelAuthClient& client, std::string_view base, http::Request& request,
                             std::stop_token cancel) {
    if (cancel.stop_requested()) return std::unexpected(AttemptError::of(Kind::Cancelled, false));
    if (!client.request_client()) return std::unexpected(AttemptError::of(Kind::Network, false));
    if (travels_sealed(client, base)) return send_sealed(client, base, request, cancel);
    // The transport takes the request whole; what it holds of the body it releases itself.
    auto response = client.request_client()->send(std::move(request), cancel);
    if (!response) return std::unexpected(transport_failure(response.error(), cancel));
    return *std::move(response);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Each doubt about the body falls back to the status: too large, not JSON, no string "message", or
// nothing but white space after cleaning. Cleaning comes before the blank test, so a message made
// only of control characters falls back too.
AuthError error_reply(const http::Response& response) {
    const AuthError status = AuthError::http_status(response.status);
    if (response.body.size() > kErrorBodyLimit) return status;
    const auto document = json::parse_strict(response.body);
    const json::Json* message = document ? json::find_member(*document, "message") : nullptr;
    if (!message || !message->is_string()) return status;
    std::string text = cleaned_message(message->get_ref<const std::string&>());
    if (utf::trim_white_space(text).empty()) return status;
    return AuthError::server_message(std::move(text));
}

std::optional<std::string> json_body(const json::Json& body) {
    json::Json sorted = json::with_sorted_keys(body);
    auto text = json::dump_compact(sorted);
    // The sorted copy may hold a password. It is wiped after the dump has read it and before the
    // result is tested, so a failed dump leaves no strings behind either.
    json::wipe_strings(sorted);
    if (!text) return std::nullopt;
    return *std::move(text);
}

// The body is a variant, and only its std::string alternative is wiped here. Header values are
// cleared without regard to their names, so the request is not fit for sending afterwards.
WipedRequest::~WipedRequest() {
    if (auto* bytes = std::get_if<std::string>(&request_.body)) secret::wipe(*bytes);
    for (auto& header : request_.headers) secret::wipe(header.value);
}

std::expected<json::Json, AuthError> request_json(const PanelAuthClient& client, std::string_view method,
                                                  std::string_view path, const json::Json* body, Retry retry,
                                                  std::stop_token cancel) {
    std::string bytes;
    // Set up while `bytes` is still empty, so the serialized body is wiped on each way out,
    // including the rejected method below.
    const secret::WipeOnExit wiped(bytes);
    if (body) {
        auto text = json_body(*body);
        if (!text) return std::unexpected(AuthError::of(Kind::RequestBuild));
        bytes = std::move(*text);
    }
    if (!http::is_token(method)) return std::unexpected(AuthError::of(Kind::RequestBuild));
    // The body is serialized once and shared by the attempts. Capturing by reference works because
    // over_base_urls runs the lambda before it returns.
    return over_base_urls<json::Json>(client.base_urls(), retry, [&](const std::string& base) {
        return json_attempt(client, base, method, path, body ? &bytes : nullptr, cancel);
    });
}

}  // namespace corvent::auth::panel

namespace corvent::auth {

// With this rule a request can run twice: if the first address times out after the panel acted on
// it, the next address gets it again. Writes that must not repeat need request_json with
// Retry::OnlyUnreached.
std::expected<json::Json, AuthError> PanelAuthClient::request(std::string_view method, std::string_view path,
                                                              const json::Json* body, std::stop_token cancel) const {
    return panel::request_json(*this, method, path, body, panel::Retry::WhenItMovesOn, std::move(cancel));
}

}  // namespace corvent::auth
