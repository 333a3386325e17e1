/*
 * Makes a fresh P-256 key for each signer object and produces envelopes that match that object's
 * own public key. envelope() fills the fields and ends in resign(), which joins them, signs the
 * text and stores the signature as URL-safe base64. A test can change a field afterwards and
 * either call resign() again or keep the old signature to get a mismatch; to_json() then gives the
 * compact JSON form.
 */
#pragma once
// Test support: an envelope-signing P-256 key made for the test run, and envelopes signed with it.
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "corvent/auth/signed_envelope.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/json.hpp"

namespace corvent::auth::testing {

class EnvelopeSigner {
public:
    EnvelopeSigner() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {}

    // Standard base64 of the DER SubjectPublicKeyInfo.
    std::string public_key() const {
        // i2d_PUBKEY allocates the buffer itself when it is handed a null pointer, so the bytes
        // have to be encoded before OPENSSL_free releases them.
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        std::string text = base64::encode(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        return text;
    }

    std::vector<std::uint8_t> sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        std::size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        // With a null output this call only reports the largest size the signature can have.
        EVP_DigestSign(ctx.get(), nullptr, &length, data, message.size());
        std::vector<std::uint8_t> signature(length);
        EVP_DigestSign(ctx.get(), signature.data(), &length, data, message.size());
        // A DER-encoded ECDSA signature varies in length, so the second call writes back the true
        // length and the spare bytes at the end are cut off.
        signature.resize(length);
        return signature;
    }

    // An envelope with the payload text encoded and a signature over the joined fields.
    SignedEnvelope envelope(std::string_view payload, std::uint64_t version, std::uint64_t issued_at,
                            std::uint64_t expires_at, std::string key_id = "quendara-config-v1") const {
        SignedEnvelope envelope{
            std::move(key_id),
            version,
            issued_at,
            expires_at,
            base64::encode_url({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}),
            {}};
        resign(envelope);
        return envelope;
    }

    void resign(SignedEnvelope& envelope) const {
        // The payload goes in as its encoded text, not as raw bytes. Version 3, issued at 100 and
        // expiring at 200 gives the key id, "3", "100", "200" and the payload, with "\n" between
        // them and none at the end.
        const std::string text = envelope.key_id + "\n" + std::to_string(envelope.version) + "\n" +
                                 std::to_string(envelope.issued_at) + "\n" + std::to_string(envelope.expires_at) +
                                 "\n" + envelope.payload;
        envelope.signature = base64::encode_url(sign(text));
    }

    static std::string to_json(const SignedEnvelope& e) {
        json::Json document = {{"key_id", e.key_id},         {"version", e.version}, {"issued_at", e.issued_at},
                               {"expires_at", e.expires_at}, {"payload", e.payload}, {"signature", e.signature}};
        return *json::dump_compact(document);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace corvent::auth::testing
