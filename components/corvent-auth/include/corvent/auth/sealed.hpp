#pragma once
// The sealed request format for plain-HTTP fallback origins: the whole HTTP request encrypted to the operator's
// P-256 key with a fresh ephemeral key (ECDH, HKDF-SHA256, AES-256-GCM), posted to "/v1/sealed", and the
// sealed description of the reply opened with that exchange's reply key.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/seal_error.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::auth {

struct SealKey {
    crypto::P256Point point{};
    std::array<std::uint8_t, 4> key_id{};  // the first 4 bytes of SHA-256 over the point
};

// Blanks around the text are ignored; the rest must be canonical standard base64 of a valid uncompressed point.
std::optional<SealKey> seal_key_from_base64(std::string_view text);

// What opens the reply of one sealed request. The reply key is wiped when the context goes away.
struct SealingContext {
    std::array<std::uint8_t, 32> reply_key{};
    crypto::P256Point ephemeral_point{};

    SealingContext() = default;
    SealingContext(const SealingContext&) = default;
    SealingContext& operator=(const SealingContext&) = default;
    ~SealingContext();
};

struct SealedRequest {
    std::vector<std::uint8_t> bytes;
    SealingContext context;
};

// Header names (lower case) to values, in ascending byte order of the name.
using SealedHeaders = std::map<std::string, std::string>;

// The headers a sealed request carries: only "accept", "user-agent", "content-type", "authorization",
// "accept-language" and names starting with "x-plinx-", compared without regard to case and sent lower-cased,
// each only when its value is printable ASCII or tabs; the last value of a repeated name wins. A request
// without a "user-agent" header gets the product user agent.
SealedHeaders forwarded_headers(const http::Headers& headers);

// The request's plaintext, {"ts","method","path","headers","body"} in compact JSON; none when it cannot be
// written (a text that is not UTF-8).
std::optional<std::string> sealed_request_body(std::string_view method, std::string_view path_and_query,
                                               const SealedHeaders& headers, std::string_view body,
                                               std::uint64_t unix_seconds);

std::expected<SealedRequest, SealError> seal_request(const SealKey& key, std::string_view method,
                                                     std::string_view path_and_query, const SealedHeaders& headers,
                                                     std::string_view body, std::uint64_t unix_seconds);

struct InnerReply {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as the operator listed them
    std::string body;                                          // decoded
};

inline constexpr std::size_t kSealedReplyMinSize = 28;
inline constexpr std::size_t kSealedReplyMaxSize = 16 * 1024 * 1024 + 1024;
inline constexpr std::size_t kInnerBodyMaxSize = 16 * 1024 * 1024;

std::expected<InnerReply, SealError> open_sealed_reply(const SealingContext& context,
                                                       std::span<const std::uint8_t> reply);

// The reply as an HTTP response: its status, its headers in ascending name order and its body. The inner
// "content-length" and "transfer-encoding" headers are dropped: the length is the decoded body's.
std::expected<http::Response, SealError> rebuild_response(InnerReply reply);

// The reply limit of a sealed exchange whose inner path is this one: 256 KiB under "/v1/release/" and
// "/v1/telemetry/", else 24 MiB.
std::uint64_t sealed_reply_limit(std::string_view inner_path);

// Sends the request to `origin` in sealed form (POST to its "/v1/sealed", the request's time-out applying to
// the POST) and returns the response it describes. The plaintext carries the path and query of the request's
// own URL. A request whose body is a stream cannot be sealed (Encode).
std::expected<http::Response, SealError> sealed_exchange(http::HttpTransport& client, const Url& origin,
                                                         const SealKey& key, const http::Request& request,
                                                         std::stop_token stop = {});

}  // namespace corvent::auth
