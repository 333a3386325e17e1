/*
 * Checks an ECDSA P-256 signature over a payload against a list of keys that the caller supplies.
 * The key id selects an entry, the entry's base64 text is decoded and checked as a public key, and
 * then the signature is decoded, range-checked and converted to DER for the verifier. The first
 * step that fails ends the check: trouble with the key gives UnknownKey, trouble with the
 * signature gives BadSignature. The configured keys come as one-entry lists that can be passed
 * straight in.
 */
#include "corvent/update/signed_payload.hpp"

#include <algorithm>
#include <optional>

#include <openssl/ecdsa.h>

#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/openssl_owners.hpp"
#include "trusted_keys.hpp"

namespace corvent::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns r||s into the DER form the verifier takes.
std::optional<Bytes> der_signature(std::span<const std::uint8_t> raw) {
    // Reads two fixed halves of 32 bytes without looking at the length, so the caller must have
    // made sure that raw holds 64 bytes.
    openssl::UniqueEcdsaSig sig(ECDSA_SIG_new());
    openssl::UniqueBignum r(BN_bin2bn(raw.data(), 32, nullptr));
    openssl::UniqueBignum s(BN_bin2bn(raw.data() + 32, 32, nullptr));
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. After a failure the two owners
    // still free them.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
    // The signature owns both numbers now.
    (void)r.release();
    (void)s.release();
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself. The owner frees it on both
    // returns, after the bytes were copied out.
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &encoded);
    const openssl::UniqueBuffer owner(encoded);
    if (length <= 0) return std::nullopt;
    return Bytes(encoded, encoded + length);
}

std::vector<TrustedKey> configured_list(std::string_view key_id, const char* key) {
    return {TrustedKey{std::string(key_id), key}};
}

}  // namespace

std::string_view to_string(SignatureError error) {
    switch (error) {
        case SignatureError::UnknownKey: return "unknown key";
        case SignatureError::BadSignature: return "bad signature";
    }
    return "bad signature";
}

std::expected<void, SignatureError> verify_signed_payload(std::span<const std::uint8_t> payload,
                                                          std::string_view signature, std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys) {
    // With a repeated key id the first entry decides, and later ones are not tried.
    const auto entry = std::find_if(trusted_keys.begin(), trusted_keys.end(),
                                    [&](const TrustedKey& k) { return k.key_id == key_id; });
    if (entry == trusted_keys.end()) return std::unexpected(SignatureError::UnknownKey);

    auto key = base64::decode(entry->key);
    // An entry whose key text can't be used gets the same answer as an id that isn't listed.
    if (!key || !crypto::is_p256_public_key_der(*key)) return std::unexpected(SignatureError::UnknownKey);

    auto raw = base64::decode(signature);
    // The size check must come before the spans below and der_signature, which both read bytes 0
    // to 63.
    if (!raw || raw->size() != 64) return std::unexpected(SignatureError::BadSignature);
    const std::span<const std::uint8_t> r(raw->data(), 32), s(raw->data() + 32, 32);
    if (!crypto::is_valid_p256_scalar(r) || !crypto::is_valid_p256_scalar(s)) {
        return std::unexpected(SignatureError::BadSignature);
    }
    auto der_sig = der_signature(*raw);
    if (!der_sig || !crypto::verify_ecdsa_p256_sha256_der(*key, payload, *der_sig)) {
        return std::unexpected(SignatureError::BadSignature);
    }
    return {};
}

std::expected<void, SignatureError> verify_signed_payload(std::string_view payload, std::string_view signature,
                                                          std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys) {
    return verify_signed_payload(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                                 signature, key_id, trusted_keys);
}

const std::vector<TrustedKey>& release_keys() {
    // Built on the first call, once even when threads race, so the returned reference stays valid
    // between calls.
    static const auto keys = configured_list(kReleaseKeyId, config::kReleasePublicKey);
    return keys;
}

const std::vector<TrustedKey>& ui_bundle_keys() {
    static const auto keys = configured_list(kUiBundleKeyId, config::kUiBundlePublicKey);
    return keys;
}

}  // namespace corvent::update
