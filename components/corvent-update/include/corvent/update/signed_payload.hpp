#pragma once
// Verification of signed payload documents {"payload", "signature", "keyId"}:
// an ECDSA P-256 signature (64 bytes r||s, standard base64) over the SHA-256
// of the payload text, by a key from a trusted list.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::update {

struct TrustedKey {
    std::string key_id;
    std::string key;  // standard base64 of a DER SubjectPublicKeyInfo (P-256)
};

enum class SignatureError {
    UnknownKey = 1,    // no trusted key can be used for the document
    BadSignature = 2,  // the key is usable but the signature does not prove the payload
};

std::string_view to_string(SignatureError error);

// Pure: no I/O, no state, no logging; safe on any thread.
std::expected<void, SignatureError> verify_signed_payload(std::span<const std::uint8_t> payload,
                                                          std::string_view signature, std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys);
std::expected<void, SignatureError> verify_signed_payload(std::string_view payload, std::string_view signature,
                                                          std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys);

// The built-in lists. The key values are the operator's public keys and come
// from the build configuration (CORVENT_RELEASE_PUBLIC_KEY,
// CORVENT_UI_BUNDLE_PUBLIC_KEY); a build without them trusts nothing.
inline constexpr std::string_view kReleaseKeyId = "release-2026-11";
inline constexpr std::string_view kUiBundleKeyId = "bundle-2026-11";
const std::vector<TrustedKey>& release_keys();
const std::vector<TrustedKey>& ui_bundle_keys();

}  // namespace corvent::update
