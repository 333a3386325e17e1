/*
 * Builds the encrypted form of an HTTP request. forwarded_headers picks the headers that may
 * travel, sealed_request_body writes the request as JSON, and seal_request encrypts that text
 * under a key derived from a fresh key pair and the recipient's point. A second derived key stays
 * in the returned context to open the reply. The shared secret, the derived keys and the plaintext
 * are wiped on every way out.
 */
#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/sealed.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/json.hpp"

namespace corvent::auth {
namespace {

constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kHeaderSize = 1 + 4 + 65;  // version, key id, ephemeral point: the associated data
constexpr std::string_view kForwardedPrefix = "x-plinx-";
constexpr std::array<std::string_view, 5> kForwardedNames = {"accept", "user-agent", "content-type", "authorization",
                                                             "accept-language"};

// The name must already be in lower case, as the comparison is exact.
bool is_forwarded_name(std::string_view lower) {
    return lower.starts_with(kForwardedPrefix) || std::ranges::find(kForwardedNames, lower) != kForwardedNames.end();
}

bool is_printable_value(std::string_view value) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Wipes a buffer that held key material when it goes away.
template <typename Buffer>
struct Wiped {
    Buffer& buffer;
    ~Wiped() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};

}  // namespace

// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
SealingContext::~SealingContext() { OPENSSL_cleanse(reply_key.data(), reply_key.size()); }

SealedHeaders forwarded_headers(const http::Headers& headers) {
    SealedHeaders forwarded;
    for (const auto& header : headers) {
        std::string name = ascii::lower(header.name);
        // Names that differ only in case share one entry, so the last accepted value wins.
        if (is_forwarded_name(name) && is_printable_value(header.value)) forwarded[std::move(name)] = header.value;
    }
    // This looks at the original headers, so a user agent dropped as unprintable is not replaced
    // by the default.
    if (!http::find_header(headers, "user-agent")) forwarded["user-agent"] = std::string(kProductUserAgent);
    return forwarded;
}

std::optional<std::string> sealed_request_body(std::string_view method, std::string_view path_and_query,
                                               const SealedHeaders& headers, std::string_view body,
                                               std::uint64_t unix_seconds) {
    json::Json object = json::Json::object();
    object["ts"] = unix_seconds;
    object["method"] = ascii::upper(method);
    object["path"] = std::string(path_and_query);
    json::Json header_object = json::Json::object();
    for (const auto& [name, value] : headers) header_object[name] = value;
    object["headers"] = std::move(header_object);
    // Base64 lets a body of arbitrary bytes travel inside JSON text.
    object["body"] = base64::encode(body);
    auto text = json::dump_compact(object);
    if (!text) return std::nullopt;
    return *std::move(text);
}

std::expected<SealedRequest, SealError> seal_request(const SealKey& key, std::string_view method,
                                                     std::string_view path_and_query, const SealedHeaders& headers,
                                                     std::string_view body, std::uint64_t unix_seconds) {
    auto ephemeral = crypto::generate_p256_key_pair();
    if (!ephemeral) return std::unexpected(SealError::of(SealError::Kind::Seal));
    auto shared = crypto::ecdh_p256(ephemeral->secret, key.point);
    if (!shared) return std::unexpected(SealError::of(SealError::Kind::Seal));
    // Declared after the buffer it refers to, so it is destroyed first and wipes memory that still
    // exists.
    Wiped wipe_shared{*shared};
    const std::string_view label = operator_deployment().seal_label;
    // One derivation gives 64 bytes: the first 32 encrypt the request and the last 32 are kept for
    // the reply. The label feeds the derivation, so a different label on the other side gives
    // different keys.
    auto keys = crypto::hkdf_sha256(ephemeral->public_point, *shared,
                                    {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}, 64);
    if (!keys) return std::unexpected(SealError::of(SealError::Kind::Seal));
    Wiped wipe_keys{*keys};

    auto plaintext = sealed_request_body(method, path_and_query, headers, body, unix_seconds);
    if (!plaintext) return std::unexpected(SealError::of(SealError::Kind::Encode));
    Wiped wipe_plaintext{*plaintext};

    SealedRequest sealed;
    sealed.bytes.reserve(kHeaderSize + crypto::kAes256GcmNonceSize + plaintext->size() + crypto::kAes256GcmTagSize);
    // The order of these appends is the wire layout: version, key id, ephemeral point, nonce,
    // ciphertext. The recipient needs the point in the clear to derive the same keys.
    sealed.bytes.push_back(kVersion);
    sealed.bytes.insert(sealed.bytes.end(), key.key_id.begin(), key.key_id.end());
    sealed.bytes.insert(sealed.bytes.end(), ephemeral->public_point.begin(), ephemeral->public_point.end());
    std::array<std::uint8_t, crypto::kAes256GcmNonceSize> nonce{};
    crypto::random_bytes(nonce);
    sealed.bytes.insert(sealed.bytes.end(), nonce.begin(), nonce.end());

    const std::span<const std::uint8_t> all_keys(*keys);
    auto ciphertext =
        crypto::aes_256_gcm_seal(all_keys.first(32), nonce, std::span(sealed.bytes).first(kHeaderSize),
                                 {reinterpret_cast<const std::uint8_t*>(plaintext->data()), plaintext->size()});
    if (!ciphertext) return std::unexpected(SealError::of(SealError::Kind::Seal));
    sealed.bytes.insert(sealed.bytes.end(), ciphertext->begin(), ciphertext->end());
    std::ranges::copy(all_keys.subspan(32), sealed.context.reply_key.begin());
    sealed.context.ephemeral_point = ephemeral->public_point;
    return sealed;
}

}  // namespace corvent::auth
