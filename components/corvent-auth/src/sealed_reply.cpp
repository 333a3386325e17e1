/*
 * Opens the encrypted answer to a sealed request and turns its JSON into an HTTP response.
 * open_sealed_reply decrypts with the context kept from sealing and parses the result;
 * rebuild_response then checks the status and headers before they reach a caller. A failed
 * decryption gives Open, while a bad size or malformed content gives InvalidReply.
 */
#include <algorithm>

#include "corvent/auth/sealed.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/json.hpp"

namespace corvent::auth {
namespace {

SealError invalid_reply() { return SealError::of(SealError::Kind::InvalidReply); }

bool is_framing_header(std::string_view name) {
    return ascii::iequals(name, "content-length") || ascii::iequals(name, "transfer-encoding");
}

std::expected<InnerReply, SealError> parse_inner_reply(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value || !value->is_object()) return std::unexpected(invalid_reply());
    InnerReply reply;
    const json::Json* status = json::find_member(*value, "status");
    const auto code = status ? json::as_u64(*status) : std::nullopt;
    // The range check must come before the narrowing cast: 65736 would otherwise wrap to 200.
    if (!code || *code > 0xFFFF) return std::unexpected(invalid_reply());
    reply.status = static_cast<std::uint16_t>(*code);
    if (const json::Json* headers = json::find_member(*value, "headers")) {
        if (!headers->is_object()) return std::unexpected(invalid_reply());
        for (const auto& [name, header_value] : headers->items()) {
            if (!header_value.is_string()) return std::unexpected(invalid_reply());
            reply.headers.emplace_back(name, header_value.get<std::string>());
        }
    }
    // A missing body or header object leaves that part empty, but one that is present with the
    // wrong type, null included, refuses the reply.
    if (const json::Json* body = json::find_member(*value, "body")) {
        if (!body->is_string()) return std::unexpected(invalid_reply());
        auto bytes = base64::decode(body->get_ref<const std::string&>());
        if (!bytes || bytes->size() > kInnerBodyMaxSize) return std::unexpected(invalid_reply());
        reply.body.assign(bytes->begin(), bytes->end());
    }
    return reply;
}

}  // namespace

std::expected<InnerReply, SealError> open_sealed_reply(const SealingContext& context,
                                                       std::span<const std::uint8_t> reply) {
    if (reply.size() < kSealedReplyMinSize || reply.size() > kSealedReplyMaxSize) {
        return std::unexpected(invalid_reply());
    }
    // The nonce leads the reply and the ciphertext follows. The request's ephemeral point is the
    // associated data, so a reply made for another request does not open.
    auto plaintext = crypto::aes_256_gcm_open(context.reply_key, reply.first(crypto::kAes256GcmNonceSize),
                                              context.ephemeral_point, reply.subspan(crypto::kAes256GcmNonceSize));
    if (!plaintext) return std::unexpected(SealError::of(SealError::Kind::Open));
    return parse_inner_reply({reinterpret_cast<const char*>(plaintext->data()), plaintext->size()});
}

std::expected<http::Response, SealError> rebuild_response(InnerReply reply) {
    if (reply.status < 100 || reply.status > 999) return std::unexpected(invalid_reply());
    http::Response response;
    response.status = reply.status;
    std::ranges::sort(reply.headers, {}, &std::pair<std::string, std::string>::first);
    for (auto& [name, value] : reply.headers) {
        // Names and values are checked before framing headers are skipped, so a malformed
        // content-length still refuses the whole reply.
        if (!http::is_token(name) || !http::is_field_value(value)) return std::unexpected(invalid_reply());
        // The body is already complete here, so inner framing headers would only describe a
        // transfer that is over.
        if (is_framing_header(name)) continue;
        response.headers.push_back({std::move(name), std::move(value)});
    }
    response.body = std::move(reply.body);
    return response;
}

std::uint64_t sealed_reply_limit(std::string_view inner_path) {
    constexpr std::uint64_t kSmall = 256 * 1024;
    constexpr std::uint64_t kLarge = 24 * 1024 * 1024;
    // The trailing slash counts: "/v1/release/x" gets 256 KiB, while "/v1/release" gets 24 MiB.
    return inner_path.starts_with("/v1/release/") || inner_path.starts_with("/v1/telemetry/") ? kSmall : kLarge;
}

}  // namespace corvent::auth
