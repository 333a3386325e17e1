#pragma once
// The signed envelope every signed document arrives in, and the package
// record that update releases and UI-bundle releases carry.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::update {

// {"payload", "signature", "keyId"}: all three required strings, unknown keys
// ignored, a repeated key refused.
struct SignedManifest {
    std::string payload;    // the signed document's JSON text, kept exactly as received
    std::string signature;  // standard base64 of r||s
    std::string key_id;

    static std::expected<SignedManifest, json::JsonError> parse(std::string_view text);

    // The signature over the payload text as received.
    std::expected<void, SignatureError> verify(std::span<const TrustedKey> trusted_keys) const;
};

// Why a signed document could not be opened, in the order of the checks.
enum class EnvelopeError {
    NotEnvelope = 1,     // the text is not a SignedManifest
    Unverified = 2,      // unknown key or bad signature
    PayloadNotJson = 3,  // the verified payload is not strict JSON
};

std::string_view to_string(EnvelopeError error);

// Reads the envelope, verifies it, and only then parses the payload text
// exactly as it was signed.
std::expected<json::Json, EnvelopeError> open_signed_document(std::string_view text,
                                                              std::span<const TrustedKey> trusted_keys);

// {"url", "sha256", "size"}, all required, unknown keys ignored. The rules on
// the values belong to each reader.
struct Package {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;

    static std::expected<Package, json::JsonError> from_json(const json::Json& value);
    friend bool operator==(const Package&, const Package&) = default;
};

}  // namespace corvent::update
