/*
 * Reads the signed envelope and the package record, and opens signed documents in general. The
 * payload travels as JSON text inside a JSON string, so it is parsed twice: once as part of the
 * envelope and, after its signature holds, as a document of its own. Parse errors keep their
 * detail until a document is opened, where they shrink to one reason per stage.
 */
#include "corvent/update/signed_manifest.hpp"

namespace corvent::update {
namespace {

// `what` names the offending value in the error, so envelope and package failures can be told
// apart in messages.
std::expected<void, json::JsonError> require_object(const json::Json& value, std::string_view what) {
    if (!value.is_object()) return std::unexpected(json::JsonError{std::string(what) + " is not a JSON object"});
    return {};
}

}  // namespace

std::expected<SignedManifest, json::JsonError> SignedManifest::parse(std::string_view text) {
    auto document = json::parse_strict(text);
    if (!document) return std::unexpected(document.error());
    if (auto object = require_object(*document, "signed manifest"); !object) return std::unexpected(object.error());
    auto payload = json::get_string(*document, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto signature = json::get_string(*document, "signature");
    if (!signature) return std::unexpected(signature.error());
    auto key_id = json::get_string(*document, "keyId");
    if (!key_id) return std::unexpected(key_id.error());
    return SignedManifest{std::move(*payload), std::move(*signature), std::move(*key_id)};
}

std::expected<void, SignatureError> SignedManifest::verify(std::span<const TrustedKey> trusted_keys) const {
    // Passes the stored text untouched. Parsing and writing it out again could change spacing or
    // key order, and the signature would no longer match.
    return verify_signed_payload(std::string_view(payload), signature, key_id, trusted_keys);
}

std::string_view to_string(EnvelopeError error) {
    switch (error) {
        case EnvelopeError::NotEnvelope: return "not a signed manifest";
        case EnvelopeError::Unverified: return "signature not verified";
        case EnvelopeError::PayloadNotJson: return "signed payload is not JSON";
    }
    return "not a signed manifest";
}

std::expected<json::Json, EnvelopeError> open_signed_document(std::string_view text,
                                                              std::span<const TrustedKey> trusted_keys) {
    const auto manifest = SignedManifest::parse(text);
    if (!manifest) return std::unexpected(EnvelopeError::NotEnvelope);
    // Unknown key and bad signature both end as Unverified here. No payload content is interpreted
    // before this point.
    if (!manifest->verify(trusted_keys)) return std::unexpected(EnvelopeError::Unverified);
    auto payload = json::parse_strict(manifest->payload);
    if (!payload) return std::unexpected(EnvelopeError::PayloadNotJson);
    return std::move(*payload);
}

// Checks presence and type only: an empty address or a size of 0 gets through. For update
// releases, check_release applies the limits on these values.
std::expected<Package, json::JsonError> Package::from_json(const json::Json& value) {
    if (auto object = require_object(value, "package"); !object) return std::unexpected(object.error());
    auto url = json::get_string(value, "url");
    if (!url) return std::unexpected(url.error());
    auto sha256 = json::get_string(value, "sha256");
    if (!sha256) return std::unexpected(sha256.error());
    auto size = json::get_u64(value, "size");
    if (!size) return std::unexpected(size.error());
    return Package{std::move(*url), std::move(*sha256), *size};
}

}  // namespace corvent::update
