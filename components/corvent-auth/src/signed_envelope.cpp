/*
 * Checks a signed document and reads the API base URLs out of a payload. parse_signed_envelope
 * only extracts the fields and proves nothing about their origin. verify_envelope tests them
 * against the configuration and the clock, then checks the signature, and only then hands out the
 * decoded payload. parse_remote_payload does no verification, so its text should come from
 * verify_envelope.
 */
#include "corvent/auth/signed_envelope.hpp"

#include <limits>

#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/json.hpp"

namespace corvent::auth {
namespace {

constexpr std::uint64_t kClockSkew = 300;
constexpr std::uint64_t kLongestValidity = 7776000;  // 90 days
constexpr std::size_t kPayloadMaxSize = 262144;
constexpr std::size_t kSignatureMaxSize = 73;
constexpr std::string_view kNotStringOrList = "data did not match any variant of untagged enum StringOrList";

// Stops at the largest value instead of wrapping. Adding 300 to a time 100 below the maximum would
// otherwise give 199, and a far-off expiry would look long past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

PanelAuthError refused(std::string_view why) {
    return PanelAuthError::invalid_config("signed document: " + std::string(why));
}

// The skew widens both ends: with now at 1000000, an issue time up to 1000300 and an expiry down
// to 999700 still pass. Issue before expiry is tested ahead of the subtraction, which would
// otherwise wrap.
bool is_in_time(const SignedEnvelope& envelope, std::uint64_t now) {
    return envelope.issued_at <= saturating_add(now, kClockSkew) && envelope.issued_at < envelope.expires_at &&
           envelope.expires_at - envelope.issued_at <= kLongestValidity &&
           saturating_add(envelope.expires_at, kClockSkew) >= now;
}

// Rebuilds the exact bytes the signature covers. The payload goes in still encoded, and changing
// the order, the separators or the number format would make existing signatures fail.
std::string signed_text(const SignedEnvelope& envelope) {
    return envelope.key_id + "\n" + std::to_string(envelope.version) + "\n" + std::to_string(envelope.issued_at) +
           "\n" + std::to_string(envelope.expires_at) + "\n" + envelope.payload;
}

// One member of the payload: a text, an array of texts, or null.
std::expected<void, std::string> append_texts(const json::Json& object, std::string_view key,
                                              std::vector<std::string>& out) {
    const json::Json* value = json::find_member(object, key);
    if (!value || value->is_null()) return {};
    if (value->is_string()) {
        out.push_back(value->get<std::string>());
        return {};
    }
    if (!value->is_array()) return std::unexpected(std::string(kNotStringOrList));
    // Texts are gathered apart first, so a list with one bad item adds nothing to the output.
    std::vector<std::string> texts;
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(std::string(kNotStringOrList));
        texts.push_back(item.get<std::string>());
    }
    out.insert(out.end(), texts.begin(), texts.end());
    return {};
}

}  // namespace

std::expected<SignedEnvelope, PanelAuthError> parse_signed_envelope(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(refused(value.error().message));
    if (!value->is_object()) return std::unexpected(refused("not an object"));
    auto key_id = json::get_string(*value, "key_id");
    auto version = json::get_u64(*value, "version");
    auto issued_at = json::get_u64(*value, "issued_at");
    auto expires_at = json::get_u64(*value, "expires_at");
    auto payload = json::get_string(*value, "payload");
    auto signature = json::get_string(*value, "signature");
    // All six members are read before any error is reported, and the first failure in this order
    // wins. The pointers refer to the locals above, which outlive the loop.
    for (const json::JsonError* error :
         {key_id ? nullptr : &key_id.error(), version ? nullptr : &version.error(),
          issued_at ? nullptr : &issued_at.error(), expires_at ? nullptr : &expires_at.error(),
          payload ? nullptr : &payload.error(), signature ? nullptr : &signature.error()}) {
        if (error) return std::unexpected(refused(error->message));
    }
    return SignedEnvelope{*key_id, *version, *issued_at, *expires_at, *payload, *signature};
}

std::expected<std::vector<std::uint8_t>, PanelAuthError> verify_envelope(const SignedEnvelope& envelope,
                                                                         const DiscoveryConfig& config,
                                                                         std::uint64_t now) {
    // The cheap comparisons run first, on values not yet proven. They count only because the key
    // id, version and times are part of the signed text checked below.
    if (envelope.key_id != config.key_id) return std::unexpected(refused("unknown key id"));
    // A version equal to the minimum passes; the bound keeps an older, still validly signed
    // document from being accepted.
    if (envelope.version < config.minimum_version) return std::unexpected(refused("version too old"));
    if (!is_in_time(envelope, now)) return std::unexpected(refused("outside its validity"));
    auto payload = base64::decode_url(envelope.payload);
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (!payload || payload->empty() || payload->size() > kPayloadMaxSize) {
        return std::unexpected(refused("payload is not 1 to 262144 bytes of URL-safe base64"));
    }
    // The configured key is in standard base64, unlike the payload and signature, which use the
    // URL-safe alphabet.
    auto key = base64::decode(config.public_key);
    if (!key || !crypto::is_p256_public_key_der(*key)) return std::unexpected(refused("public key does not load"));
    auto signature = base64::decode_url(envelope.signature);
    if (!signature || signature->empty() || signature->size() > kSignatureMaxSize) {
        return std::unexpected(refused("signature is not URL-safe base64 of a DER signature"));
    }
    const std::string text = signed_text(envelope);
    if (!crypto::verify_ecdsa_p256_sha256_der(*key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                              *signature)) {
        return std::unexpected(refused("bad signature"));
    }
    return *std::move(payload);
}

std::expected<std::vector<std::string>, std::string> parse_remote_payload(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(value.error().message);
    if (!value->is_object()) return std::unexpected(std::string("remote payload is not an object"));
    std::vector<std::string> urls;
    // The order sets the order of the result, and duplicates stay: "a" under the first key and
    // ["a", "b"] under the second give a, a, b. If both are absent the result is an empty list,
    // not an error.
    for (std::string_view key : {"api_base_url", "api_base_urls"}) {
        if (auto appended = append_texts(*value, key, urls); !appended) return std::unexpected(appended.error());
    }
    return urls;
}

}  // namespace corvent::auth
