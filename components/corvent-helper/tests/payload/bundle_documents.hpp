#pragma once
// Signed bundle documents for the payload tests: a throwaway P-256 key made
// for the test run (nothing here is a real key), descriptors as JSON values
// to edit, and their signed "bundle.sig.json" form.
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/openssl_owners.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::helper::test {

using json::Json;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kBrand = "quendara";
inline constexpr std::string_view kKeyId = "release-2026-11";

class TestSigner {
public:
    TestSigner() : key_(EVP_EC_gen("P-256")) {}

    std::string public_key() const {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        const openssl::UniqueBuffer owner(der);
        return base64::encode(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    }

    // r||s in standard base64, the documents' form.
    std::string sign(std::string_view payload) const {
        openssl::UniqueMdCtx ctx(EVP_MD_CTX_new());
        const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
        std::size_t length = 0;
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        EVP_DigestSign(ctx.get(), nullptr, &length, data, payload.size());
        Bytes der(length);
        EVP_DigestSign(ctx.get(), der.data(), &length, data, payload.size());
        const unsigned char* cursor = der.data();
        openssl::UniqueEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
        Bytes raw(64);
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
        return base64::encode(raw);
    }

    std::vector<update::TrustedKey> keys(std::string_view key_id = kKeyId) const {
        return {update::TrustedKey{std::string(key_id), public_key()}};
    }

private:
    openssl::UniquePkey key_;
};

inline std::string sha256_hex(std::string_view bytes) { return crypto::to_hex(crypto::sha256(bytes)); }

// A descriptor for the test brand that vouches for the given files.
inline Json descriptor(std::uint64_t serial, std::string_view ferrydock_exe = "service image",
                       std::string_view manifest = "manifest bytes") {
    Json d = Json::object();
    d["schema"] = 1;
    d["brand"] = kBrand;
    d["serial"] = serial;
    d["ferrydockSha256"] = sha256_hex(ferrydock_exe);
    d["payloadManifestSha256"] = sha256_hex(manifest);
    return d;
}

inline std::string compact(const Json& value) { return *json::dump_compact(value); }

// The document {"payload", "signature", "keyId"} over the payload text.
inline Json bundle(const TestSigner& signer, const std::string& payload, std::string_view key_id = kKeyId) {
    Json b = Json::object();
    b["payload"] = payload;
    b["signature"] = signer.sign(payload);
    b["keyId"] = key_id;
    return b;
}

inline std::string bundle_file(const TestSigner& signer, const Json& descriptor_value, std::string_view key_id = kKeyId) {
    return compact(bundle(signer, compact(descriptor_value), key_id));
}

}  // namespace corvent::helper::test
