/*
 * Plays both ends of a sealed exchange that a test needs: a configuration carrying a public key,
 * and a transport holding the matching secret. For a sealed POST, SealedEndpoint runs
 * open_request(), records the plaintext, rebuilds the inner request and seals the scripted answer
 * under the reply key derived from that same request. Other requests pass straight through, so one
 * transport serves direct and sealed origins alike. The configuration and the endpoint must be
 * made from the same OperatorKey, or no request will open.
 */
#pragma once
// Test support: a seal key pair made for the test run, a discovery configuration on documentation hosts, and a
// transport that plays the operator's sealed endpoint in front of a ScriptedTransport (it opens each sealed
// POST, lets the scripted transport answer the inner request at the origin's URL and seals that answer).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/sealed.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/json.hpp"
#include "corvent/http/testing/scripted_transport.hpp"

namespace corvent::auth::testing {

using Bytes = std::vector<std::uint8_t>;

// The span only points into the text, so the text has to outlive it.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

inline constexpr std::string_view kPrimary = "https://primary.example/v1/projects/quendara/";
inline constexpr std::string_view kBackup = "https://backup.example/v1/projects/quendara/";
inline constexpr std::string_view kFallbackByName = "http://backup.example/v1/projects/quendara/";
inline constexpr std::string_view kFallbackA = "http://192.0.2.5:4004/v1/projects/quendara/";
inline constexpr std::string_view kFallbackB = "http://192.0.2.6:4004/v1/projects/quendara/";

// The operator's side of a seal key, made for this test run.
struct OperatorKey {
    crypto::P256KeyPair pair = *crypto::generate_p256_key_pair();
    std::string public_base64() const { return base64::encode(pair.public_point); }
};

// The suffixes name just the two hosts. The fallbacks on IP addresses need no entry, because the
// rule for http origins admits an IP host outside the suffixes.
inline DiscoveryConfig test_config(const OperatorKey& key) {
    DiscoveryConfig config;
    config.mode = std::string(kModeFixedShell);
    config.shell_url = std::string(kPrimary);
    config.backup_shell_urls = {std::string(kBackup)};
    config.fallback_http_shell_urls = {std::string(kFallbackByName), std::string(kFallbackA), std::string(kFallbackB)};
    config.seal_public_key = key.public_base64();
    config.key_id = "quendara-config-v1";
    config.allowed_host_suffixes = {"primary.example", "backup.example"};
    return config;
}

// A sealed request as the operator opens it.
struct OpenedRequest {
    std::string plaintext;
    json::Json document;
    std::array<std::uint8_t, 32> reply_key{};
    crypto::P256Point ephemeral_point{};
};

inline std::optional<OpenedRequest> open_request(const OperatorKey& key, std::span<const std::uint8_t> bytes) {
    // The header is one leading byte, 4 bytes of key hash and a 65-byte point: 1 + 4 + 65 = 70. A
    // 12-byte nonce and at least a 16-byte GCM tag must follow, so anything under 98 bytes is
    // refused before it is read.
    constexpr std::size_t kHeader = 70;
    if (bytes.size() < kHeader + 12 + 16 || bytes[0] != 0x01) return std::nullopt;
    const auto digest = crypto::sha256(key.pair.public_point);
    // The 4 bytes are the start of the SHA-256 of the public point. A request sealed for another
    // key is turned away here, before any key agreement.
    if (!std::equal(bytes.begin() + 1, bytes.begin() + 5, digest.begin())) return std::nullopt;
    OpenedRequest opened;
    std::copy_n(bytes.begin() + 5, 65, opened.ephemeral_point.begin());
    auto shared = crypto::ecdh_p256(key.pair.secret, opened.ephemeral_point);
    const std::string_view label = operator_deployment().seal_label;
    // The 64 bytes are split in two: the first 32 open the request and the last 32 seal the reply,
    // so the two directions use different keys. The label must be the one the sender used, or the
    // keys differ and opening fails.
    auto keys = shared ? crypto::hkdf_sha256(opened.ephemeral_point, *shared, as_bytes(label), 64) : std::nullopt;
    if (!keys) return std::nullopt;
    // The whole header goes in as associated data, so a change to any of its 70 bytes makes
    // opening fail even though the header itself is not encrypted.
    auto plaintext = crypto::aes_256_gcm_open(std::span(*keys).first(32), bytes.subspan(kHeader, 12),
                                              bytes.first(kHeader), bytes.subspan(kHeader + 12));
    if (!plaintext) return std::nullopt;
    std::copy_n(keys->begin() + 32, 32, opened.reply_key.begin());
    opened.plaintext = as_text(*plaintext);
    auto document = json::parse_strict(opened.plaintext);
    if (!document) return std::nullopt;
    opened.document = *document;
    return opened;
}

// The reply bytes for an opened request: nonce, then the sealed text.
inline Bytes seal_reply(const std::array<std::uint8_t, 32>& reply_key, const crypto::P256Point& ephemeral_point,
                        std::string_view text) {
    // A new random nonce starts every reply. The ephemeral point is the associated data, which
    // ties the reply to the request that brought it. The span over the nonce is used up before
    // insert() can move the buffer.
    Bytes reply(12);
    crypto::random_bytes(reply);
    auto sealed = crypto::aes_256_gcm_seal(reply_key, std::span(reply).first(12), ephemeral_point, as_bytes(text));
    reply.insert(reply.end(), sealed->begin(), sealed->end());
    return reply;
}

inline std::string inner_reply_text(const http::Response& response) {
    json::Json headers = json::Json::object();
    // The headers become keys of a JSON object, so when a name occurs twice the later value
    // replaces the earlier one. The body is base64 because a JSON string cannot hold arbitrary
    // bytes.
    for (const auto& header : response.headers) headers[header.name] = header.value;
    json::Json document = {{"status", response.status}, {"headers", headers}, {"body", base64::encode(response.body)}};
    return *json::dump_compact(document);
}

class SealedEndpoint final : public http::HttpTransport {
public:
    SealedEndpoint(const OperatorKey& key, std::shared_ptr<http::testing::ScriptedTransport> inner)
        : key_(key), inner_(std::move(inner)) {}

    std::expected<http::Response, http::HttpError> send(http::Request request, std::stop_token stop) override {
        if (request.method != "POST" || request.url.path() != "/v1/sealed")
            return inner_->send(std::move(request), stop);
        const auto* body = std::get_if<std::string>(&request.body);
        // A body that is not a string is treated like one that cannot be opened: both get a 400,
        // and the scripted transport is not asked.
        auto opened = body ? open_request(key_, as_bytes(*body)) : std::nullopt;
        if (!opened) return http::Response{400, {}, "bad sealed request", request.url};
        // Recorded before the scripted transport answers, so plaintexts() also holds requests
        // whose scripted answer is a failure.
        record(*opened);
        http::Request inner_request = inner_of(request, opened->document);
        auto answer = inner_->send(std::move(inner_request), stop);
        if (!answer) return std::unexpected(answer.error());
        const Bytes reply = seal_reply(opened->reply_key, opened->ephemeral_point, inner_reply_text(*answer));
        // The limit is held against the sealed bytes, which outgrow the inner body: base64 alone
        // turns 300 bytes into 400, and the JSON, nonce and tag come on top.
        if (request.body_limit && reply.size() > *request.body_limit) {
            return std::unexpected(http::HttpError::too_large("sealed reply above the limit"));
        }
        return http::Response{200, {{"Content-Type", "application/octet-stream"}}, as_text(reply), request.url};
    }

    std::expected<http::Response, http::HttpError> send_to(http::Request request, const http::BodySink& sink,
                                                           std::stop_token stop) override {
        auto response = send(std::move(request), stop);
        // The body is handed to the sink in one piece and then cleared, so the caller does not get
        // it twice. For an empty body the sink is not called.
        if (response && !response->body.empty()) {
            sink(response->body);
            response->body.clear();
        }
        return response;
    }

    std::vector<std::string> plaintexts() const {
        std::lock_guard lock(mutex_);
        return plaintexts_;
    }

private:
    // The inner request as it reached the origin: its URL is the carrier's origin with the inner path.
    static http::Request inner_of(const http::Request& carrier, const json::Json& document) {
        http::Request inner;
        inner.method = document.at("method").get<std::string>();
        const std::string origin = carrier.url.scheme() + "://" + carrier.url.host() +
                                   (carrier.url.port() ? ":" + std::to_string(*carrier.url.port()) : "");
        inner.url = *Url::parse(origin + document.at("path").get<std::string>());
        for (const auto& [name, value] : document.at("headers").items()) inner.headers.push_back({name, value});
        if (auto bytes = base64::decode(document.at("body").get<std::string>()); bytes && !bytes->empty()) {
            inner.body = as_text(*bytes);
        }
        return inner;
    }

    void record(const OpenedRequest& opened) {
        std::lock_guard lock(mutex_);
        plaintexts_.push_back(opened.plaintext);
    }

    // Held by reference, so the OperatorKey has to outlive the endpoint. The mutex guards only the
    // recorded plaintexts, and it is mutable so that the const reader can lock it.
    const OperatorKey& key_;
    std::shared_ptr<http::testing::ScriptedTransport> inner_;
    mutable std::mutex mutex_;
    std::vector<std::string> plaintexts_;
};

}  // namespace corvent::auth::testing
