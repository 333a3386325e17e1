// The built-in key lists as the key-header template makes them, here filled
// with this folder's TEST keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/ecdsa.h>
#include <openssl/pem.h>

#include "corvent/base/base64.hpp"
#include "corvent/base/openssl_owners.hpp"
#include "corvent/update/signed_payload.hpp"
#include "test_signing_keys.hpp"

namespace corvent::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns null when the PEM cannot be read, which the caller has to check. The length -1 makes
// OpenSSL measure the text up to its NUL, and the BIO reads from that memory without copying it.
openssl::UniquePkey key_from_pem(const char* pem) {
    openssl::UniqueBio bio(BIO_new_mem_buf(pem, -1));
    return openssl::UniquePkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The document form of a signature: r||s, 32 bytes each, in standard base64.
std::string sign(EVP_PKEY* key, std::string_view payload) {
    openssl::UniqueMdCtx ctx(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
    std::size_t length = 0;
    // GoogleTest's ASSERT macros work only in functions returning void, so failures here are
    // recorded with EXPECT and the function runs on.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, data, payload.size()), 1);
    Bytes der(length);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), der.data(), &length, data, payload.size()), 1);
    const unsigned char* cursor = der.data();
    // The sizing call may have reported more bytes than were written, so parsing is bounded by the
    // updated length and not by der.size().
    openssl::UniqueEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    Bytes raw(64);
    // BN_bn2binpad returns the padded width, or -1 when the number does not fit, so comparing with
    // 32 catches both a wrong curve and a failed conversion. Testing sig first keeps a failed
    // parse from being dereferenced.
    EXPECT_TRUE(sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) == 32 &&
                BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) == 32);
    return base64::encode(raw);
}

TEST(BuiltInKeysFromTheTemplate, EachListTrustsOnlyItsOwnKey) {
    const auto release_key = key_from_pem(test_keys::kReleasePrivateKeyPem);
    const auto bundle_key = key_from_pem(test_keys::kUiBundlePrivateKeyPem);
    // A key made for this run that belongs to neither list.
    const openssl::UniquePkey fresh_key(EVP_EC_gen("P-256"));
    ASSERT_TRUE(release_key && bundle_key && fresh_key);
    constexpr std::string_view payload = R"({"version":"1.0.26","url":"https://example.invalid/x"})";

    struct Case {
        const char* name;
        const std::vector<TrustedKey>& list;
        std::string_view key_id;
        // Borrowed from the UniquePkey objects above, which live until the end of the test.
        EVP_PKEY* signer;
        bool trusted;
    };
    // Each case uses the id that belongs to its list, so the lookup succeeds and a refusal depends
    // on the key alone. That is why BadSignature is expected below and not UnknownKey. Signing
    // with the other list's key shows that the two lists are not interchangeable.
    const Case cases[] = {
        {"release list, release test key", release_keys(), kReleaseKeyId, release_key.get(), true},
        {"release list, bundle test key", release_keys(), kReleaseKeyId, bundle_key.get(), false},
        {"release list, another key", release_keys(), kReleaseKeyId, fresh_key.get(), false},
        {"bundle list, bundle test key", ui_bundle_keys(), kUiBundleKeyId, bundle_key.get(), true},
        {"bundle list, release test key", ui_bundle_keys(), kUiBundleKeyId, release_key.get(), false},
        {"bundle list, another key", ui_bundle_keys(), kUiBundleKeyId, fresh_key.get(), false},
    };
    for (const Case& c : cases) {
        auto result = verify_signed_payload(payload, sign(c.signer, payload), c.key_id, c.list);
        if (c.trusted) {
            EXPECT_TRUE(result.has_value()) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), SignatureError::BadSignature) << c.name;
        }
    }
}

}  // namespace
}  // namespace corvent::update
