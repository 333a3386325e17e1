/*
 * Checks verify_signed_payload with real ECDSA signatures over SHA-256. TestSigner generates a key
 * pair, exports its public half as base64 DER and turns OpenSSL's DER signatures into the fixed
 * 64-byte form that documents carry. The fixture makes two such signers and puts each one's key in
 * its own list, so a test can mix payload, signature, key id and list freely. The refusals fall
 * into two groups: UnknownKey when the id leads to no usable key, and BadSignature when it does
 * but the signature does not hold. The last test looks at the built-in key lists instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "corvent/base/base64.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A throwaway key pair made for the test run; nothing here is a real key.
class TestSigner {
public:
    explicit TestSigner(const char* curve = "P-256") : key_(EVP_EC_gen(curve), EVP_PKEY_free) {}
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    std::string public_key(bool compressed = false) const {
        // The point format is stored in the key object itself, even though this method is const.
        // It has to be set back after the export, or later calls would return compressed keys too
        // and the fixed byte offsets used on public_key_der() would be wrong.
        if (compressed) {
            EVP_PKEY_set_utf8_string_param(key_.get(), "point-format", "compressed");
        }
        // With a null pointer passed in, i2d_PUBKEY allocates the buffer, which must be released
        // with OPENSSL_free once the bytes are copied.
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        Bytes bytes(der, der + length);
        OPENSSL_free(der);
        if (compressed) EVP_PKEY_set_utf8_string_param(key_.get(), "point-format", "uncompressed");
        return base64::encode(bytes);
    }

    Bytes public_key_der() const { return *base64::decode(public_key()); }

    Bytes sign_der(std::string_view payload) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        // The first EVP_DigestSign call has no output buffer and only reports the largest possible
        // size. The second one signs and sets the real length, which varies because DER stores r
        // and s without padding; for P-256 the limit is 72 bytes and many signatures are shorter,
        // hence the final resize.
        std::size_t length = 0;
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
        Bytes sig(length);
        EVP_DigestSign(ctx.get(), sig.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
        sig.resize(length);
        return sig;
    }

    // The document form: 64 bytes r||s in standard base64.
    std::string sign(std::string_view payload) const { return base64::encode(raw_from_der(sign_der(payload))); }

    static Bytes raw_from_der(const Bytes& der) {
        // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
        const unsigned char* cursor = der.data();
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())),
                                                                  ECDSA_SIG_free);
        // Each number is padded on the left to 32 bytes; an r that needs only 31 bytes gets one
        // leading zero, so s still starts at byte 32. This fits P-256 only, since P-384 numbers
        // can take 48 bytes.
        Bytes raw(64);
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
        return raw;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

constexpr std::string_view kPayload = R"({"version":"1.0.26","url":"https://example.invalid/x"})";

class SignedPayload : public ::testing::Test {
protected:
    // The signers must be declared before the lists, because members are initialised in
    // declaration order and the lists call public_key(). GoogleTest builds a new fixture for each
    // test, so no key is shared between tests.
    TestSigner release_signer;
    TestSigner bundle_signer;
    std::vector<TrustedKey> release_list{{"release-2026-11", release_signer.public_key()}};
    std::vector<TrustedKey> bundle_list{{"bundle-2026-11", bundle_signer.public_key()}};
};

TEST_F(SignedPayload, AcceptsAValidSignature) {
    EXPECT_TRUE(verify_signed_payload(kPayload, release_signer.sign(kPayload), "release-2026-11", release_list).has_value());
}

TEST_F(SignedPayload, AcceptsACompressedPublicKey) {
    const std::vector<TrustedKey> list{{"release-2026-11", release_signer.public_key(true)}};
    // Proves that the key really was compressed. The point shrinks from 65 to 33 bytes, which
    // takes the DER from 91 to 59 bytes; without this check the test could pass on an ordinary
    // key.
    ASSERT_LT(list[0].key.size(), release_list[0].key.size());
    EXPECT_TRUE(verify_signed_payload(kPayload, release_signer.sign(kPayload), "release-2026-11", list).has_value());
}

TEST_F(SignedPayload, RefusesWithTheRightReason) {
    const std::string good = release_signer.sign(kPayload);
    std::string unpadded = good;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    ASSERT_NE(unpadded, good) << "64 bytes always carry one padding character";
    const std::string der = base64::encode(release_signer.sign_der(kPayload));
    std::string tampered(kPayload);
    // Index 3 is the first "e" of "version", so the payload is still valid JSON and differs in a
    // single byte.
    tampered[3] = 'V';
    // The same JSON members and values with spaces added: the signature covers the bytes, not
    // their meaning.
    const std::string reformatted = R"({"version": "1.0.26", "url": "https://example.invalid/x"})";

    struct Case {
        const char* name;
        std::string payload;
        std::string signature;
        std::string key_id;
        const std::vector<TrustedKey>* keys;
        SignatureError expected;
    };
    const std::vector<TrustedKey> empty;
    // An id that is not in the given list, compared with case, gives UnknownKey even though the
    // signature is good. Once the id is found, a wrong key, a wrong encoding or a changed payload
    // gives BadSignature.
    const Case cases[] = {
        {"key id differs in case", std::string(kPayload), good, "Release-2026-11", &release_list, SignatureError::UnknownKey},
        {"other list's key id", std::string(kPayload), good, "bundle-2026-11", &release_list, SignatureError::UnknownKey},
        {"signed by another key", std::string(kPayload), good, "bundle-2026-11", &bundle_list, SignatureError::BadSignature},
        {"empty list", std::string(kPayload), good, "release-2026-11", &empty, SignatureError::UnknownKey},
        {"DER signature", std::string(kPayload), der, "release-2026-11", &release_list, SignatureError::BadSignature},
        {"padding missing", std::string(kPayload), unpadded, "release-2026-11", &release_list, SignatureError::BadSignature},
        {"signature not base64", std::string(kPayload), "***", "release-2026-11", &release_list, SignatureError::BadSignature},
        {"one payload byte changed", tampered, good, "release-2026-11", &release_list, SignatureError::BadSignature},
        {"payload reformatted", reformatted, good, "release-2026-11", &release_list, SignatureError::BadSignature},
        {"trailing newline", std::string(kPayload) + "\n", good, "release-2026-11", &release_list, SignatureError::BadSignature},
    };
    for (const Case& c : cases) {
        auto result = verify_signed_payload(c.payload, c.signature, c.key_id, *c.keys);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST_F(SignedPayload, ScalarsOutsideTheGroupOrderAreBadSignatures) {
    const Bytes raw = *base64::decode(release_signer.sign(kPayload));
    const Bytes order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    // ECDSA requires r and s to lie between 1 and the group order minus 1. These copies use 0, the
    // order itself and 2^256 - 1, while the length and the base64 stay correct, so only the range
    // can be at fault.
    Bytes zero_r = raw;
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    Bytes s_is_order = raw;
    std::copy(order.begin(), order.end(), s_is_order.begin() + 32);
    Bytes r_all_ones = raw;
    std::fill(r_all_ones.begin(), r_all_ones.begin() + 32, 0xFF);
    for (const Bytes& sig : {zero_r, s_is_order, r_all_ones}) {
        auto result = verify_signed_payload(kPayload, base64::encode(sig), "release-2026-11", release_list);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), SignatureError::BadSignature);
    }
}

TEST_F(SignedPayload, UnusableKeysAreUnknownKeys) {
    const std::string sig = release_signer.sign(kPayload);
    const Bytes der = release_signer.public_key_der();
    // The edits below use fixed offsets that hold only for this layout: a 26-byte header followed
    // by a 65-byte uncompressed point.
    ASSERT_EQ(der.size(), 91u);

    Bytes unused_bits = der;
    unused_bits[25] = 0x01;  // the BIT STRING's unused-bits count
    // The key itself still decodes in full, so a reader that does not check for leftover bytes
    // would accept it.
    Bytes trailing = der;
    trailing.push_back(0x00);
    Bytes off_curve = der;
    // The last byte belongs to the point's Y coordinate, so the header and the length stay valid.
    off_curve[90] ^= 0x01;
    Bytes wrong_curve = der;
    wrong_curve[22] = 0x22;  // prime256v1 -> secp384r1's last arc
    TestSigner p384("P-384");

    // 91 bytes encode to 124 base64 characters, the last two of them padding, so cutting at 122
    // removes the padding and nothing else.
    const std::pair<const char*, std::string> keys[] = {
        {"not base64", "not a key"},
        {"key base64 unpadded", base64::encode(der).substr(0, 122)},
        {"empty", ""},
        {"unused bits", base64::encode(unused_bits)},
        {"trailing byte", base64::encode(trailing)},
        {"point not on curve", base64::encode(off_curve)},
        {"wrong curve id", base64::encode(wrong_curve)},
        {"P-384 key", p384.public_key()},
    };
    for (const auto& [name, key] : keys) {
        // The id matches and the signature is good, so UnknownKey can only come from the key text.
        const std::vector<TrustedKey> list{{"release-2026-11", key}};
        auto result = verify_signed_payload(kPayload, sig, "release-2026-11", list);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), SignatureError::UnknownKey) << name;
    }
}

TEST_F(SignedPayload, TheFirstEntryWithTheKeyIdDecides) {
    // The second entry would verify this signature, so the refusal shows that the search stops at
    // the first matching id. Two keys under one id therefore cannot both be in use.
    const std::vector<TrustedKey> list{{"release-2026-11", bundle_signer.public_key()},
                                       {"release-2026-11", release_signer.public_key()}};
    auto result = verify_signed_payload(kPayload, release_signer.sign(kPayload), "release-2026-11", list);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SignatureError::BadSignature);
}

TEST(BuiltInKeys, EachListHoldsOneKeyUnderItsId) {
    // The sizes are asserted first so that the [0] accesses below cannot run past an empty list.
    ASSERT_EQ(release_keys().size(), 1u);
    ASSERT_EQ(ui_bundle_keys().size(), 1u);
    EXPECT_EQ(release_keys()[0].key_id, "release-2026-11");
    EXPECT_EQ(ui_bundle_keys()[0].key_id, "bundle-2026-11");
}

}  // namespace
}  // namespace corvent::update
