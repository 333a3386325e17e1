#pragma once
// A signing key for tests: signs payload texts the way the operator does and
// wraps them into the signed envelope {"payload", "signature", "keyId"}.
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/openssl_owners.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::update::testing {

class TestSigner {
public:
    // A fresh P-256 key for this run.
    TestSigner();
    // A PKCS#8 PEM private key (the stand-in material's pairs); aborts the
    // test run when the text holds no usable key.
    static TestSigner from_pem(std::string_view pem);

    // Standard base64 of the public key's SubjectPublicKeyInfo.
    std::string public_key() const;
    TrustedKey trusted_as(std::string_view key_id) const;
    std::vector<TrustedKey> only_trusted_as(std::string_view key_id) const;

    // r||s, 64 bytes in standard base64, over the text's bytes.
    std::string sign(std::string_view payload) const;
    // The envelope's JSON text, keys in the order payload, signature, keyId.
    std::string envelope(std::string_view payload, std::string_view key_id) const;

private:
    explicit TestSigner(openssl::UniquePkey key);
    openssl::UniquePkey key_;
};

}  // namespace corvent::update::testing
