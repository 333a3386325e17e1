/*
 * Carries one HTTP request inside an encrypted POST to the origin and returns the decrypted inner
 * response. The request is sealed, posted and its outer status checked; the reply is then opened
 * with the context made during sealing and rebuilt as an ordinary response. The first step that
 * fails ends the exchange with its SealError.
 */
#include <chrono>

#include "corvent/auth/sealed.hpp"
#include "unix_time.hpp"

namespace corvent::auth {
namespace {

std::string path_and_query(const Url& url) {
    std::string text = url.path();
    if (url.query()) text.append("?").append(*url.query());
    return text;
}

using detail::now_unix_seconds;

// The POST to the origin's sealed endpoint.
http::Request sealed_post(const Url& origin, const http::Request& inner, std::vector<std::uint8_t> bytes) {
    http::Request post;
    post.method = "POST";
    post.url = origin;
    post.url.set_path("/v1/sealed");
    post.url.set_query(std::nullopt);
    post.url.set_fragment(std::nullopt);
    post.headers = {{"Content-Type", "application/octet-stream"}};
    post.body = std::string(bytes.begin(), bytes.end());
    post.timeout = inner.timeout;
    // The limit follows the inner path, since the outer path is the same for each sealed request.
    post.body_limit = sealed_reply_limit(inner.url.path());
    return post;
}

}  // namespace

std::expected<http::Response, SealError> sealed_exchange(http::HttpTransport& client, const Url& origin,
                                                         const SealKey& key, const http::Request& request,
                                                         std::stop_token stop) {
    // Only bytes in memory can be sealed; a stream body would be lost.
    if (request.has_stream_body()) return std::unexpected(SealError::of(SealError::Kind::Encode));
    const std::string* body = std::get_if<std::string>(&request.body);
    auto sealed = seal_request(key, request.method, path_and_query(request.url), forwarded_headers(request.headers),
                               body ? std::string_view(*body) : std::string_view(), now_unix_seconds());
    if (!sealed) return std::unexpected(sealed.error());

    // Only the bytes are moved out; the context stays behind because its reply key is needed to
    // open the answer.
    auto reply = client.send(sealed_post(origin, request, std::move(sealed->bytes)), std::move(stop));
    if (!reply) return std::unexpected(SealError::from_http(std::move(reply.error())));
    // This judges the outer status only. An outer 200 holding an inner 404 is a successful
    // exchange that returns a 404 response.
    if (reply->status < 200 || reply->status > 299) return std::unexpected(SealError::bad_status(reply->status));

    const auto& bytes = reply->body;
    auto inner =
        open_sealed_reply(sealed->context, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!inner) return std::unexpected(inner.error());
    auto response = rebuild_response(*std::move(inner));
    // The caller sees the URL it asked for, not that of the sealed endpoint.
    if (response) response->final_url = request.url;
    return response;
}

}  // namespace corvent::auth
