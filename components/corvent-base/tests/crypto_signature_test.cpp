/*
 * Tests ECDSA P-256 signature verification and the check of DER public keys, using keys generated
 * with OpenSSL during the run. A small signer wraps such a key and hands out its public part and
 * its signatures as bytes, which the tests then alter. Since keys and signatures differ from run
 * to run, the cases rely on the fixed DER layout and not on known values. The fixture gives each
 * test a fresh signer, a message and a matching signature.
 */
#include <gtest/gtest.h>

#include <string>

#include <openssl/x509.h>

#include "corvent/base/crypto.hpp"
#include "corvent/base/openssl_owners.hpp"
#include "crypto_test_support.hpp"

namespace corvent::crypto {
namespace {

using test::Bytes;
using test::concat;

// A key made for the test run; nothing here is a real key.
class TestSigner {
public:
    explicit TestSigner(const char* curve = "P-256") : key_(EVP_EC_gen(curve)) {}

    // The point format is a setting on the key itself, so the method changes the key for a moment
    // even though it is const. It is put back after encoding, so that later calls return the
    // uncompressed form again.
    Bytes public_key_der(bool compressed = false) const {
        if (compressed) EVP_PKEY_set_utf8_string_param(key_.get(), "point-format", "compressed");
        // A null pointer makes OpenSSL allocate the buffer, which the owner then holds until the
        // returned bytes have been copied out. A failed encoding gives a length of zero or less
        // and so an empty result.
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        const openssl::UniqueBuffer owner(der);
        if (compressed) EVP_PKEY_set_utf8_string_param(key_.get(), "point-format", "uncompressed");
        return length > 0 ? Bytes(der, der + length) : Bytes{};
    }

    Bytes sign(const Bytes& message) const {
        openssl::UniqueMdCtx ctx(EVP_MD_CTX_new());
        std::size_t length = 0;
        EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()), 1);
        // The first call has no output buffer and reports the largest possible size. The second
        // writes the signature and its real length, which varies because DER integers drop leading
        // zeros and add one when the top bit is set. Without the resize, spare bytes would trail
        // the signature.
        EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()), 1);
        Bytes signature(length);
        EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()), 1);
        signature.resize(length);
        return signature;
    }

private:
    openssl::UniquePkey key_;
};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The signature's DER with its outer length written in the two-byte form.
Bytes with_long_form_length(const Bytes& der) {
    // For a 91-byte key the start changes from 30 59 to 30 81 59. The length has the same value,
    // but DER requires the shortest form for lengths below 128, so a strict reader must refuse it.
    Bytes out = der;
    out.insert(out.begin() + 1, 0x81);
    return out;
}

// Members are initialised in the order they are declared. The signer and message must stay above
// the key and signature that are made from them.
class EcdsaVerify : public ::testing::Test {
protected:
    TestSigner signer;
    TestSigner other;
    const Bytes message = bytes_of(R"({"version":"1.0.26"})");
    const Bytes key = signer.public_key_der();
    const Bytes signature = signer.sign(message);
};

TEST_F(EcdsaVerify, AcceptsOnlyTheSignersSignatureOverTheMessage) {
    // The byte at index 2 is the v of "version", and flipping 0x20 turns it into a capital V. The
    // text stays well formed, so the signature alone can reveal the change.
    Bytes tampered = message;
    tampered[2] ^= 0x20;
    Bytes flipped_signature = signature;
    // The last byte belongs to the value of the second integer, not to a DER header. The signature
    // therefore still parses and has to fail in the arithmetic.
    flipped_signature[signature.size() - 1] ^= 0x01;
    TestSigner p384("P-384");
    struct Case {
        const char* name;
        Bytes key, message, signature;
        bool valid;
    };
    // The P-384 case is consistent in itself: its key did make its signature. It must fail because
    // of the curve, not because of a mismatch.
    const Case cases[] = {
        {"good", key, message, signature, true},
        {"compressed key", signer.public_key_der(true), message, signature, true},
        {"another key", other.public_key_der(), message, signature, false},
        {"another key's signature", key, message, other.sign(message), false},
        {"tampered message", key, tampered, signature, false},
        {"empty message", key, {}, signature, false},
        {"signature byte flipped", key, message, flipped_signature, false},
        {"trailing byte after the signature", key, message, concat(signature, {0x00}), false},
        {"signature length in long form", key, message, with_long_form_length(signature), false},
        {"signature cut short", key, message, Bytes(signature.begin(), signature.end() - 1), false},
        {"empty signature", key, message, {}, false},
        {"trailing byte after the key", concat(key, {0x00}), message, signature, false},
        {"P-384 key and signature", p384.public_key_der(), message, p384.sign(message), false},
        {"empty key", {}, message, signature, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_ecdsa_p256_sha256_der(c.key, c.message, c.signature), c.valid) << c.name;
    }
}

TEST_F(EcdsaVerify, SignsAnEmptyMessage) {
    // An empty message is legitimate when it is what was signed. The empty message in the table
    // above fails since the signature covers other text.
    EXPECT_TRUE(verify_ecdsa_p256_sha256_der(key, {}, signer.sign({})));
}

TEST(P256PublicKeyDer, OnlyAWholeP256SubjectPublicKeyInfo) {
    TestSigner signer;
    const Bytes der = signer.public_key_der();
    // The offsets below hold for this layout: 26 bytes of headers and identifiers, then the
    // 65-byte point. Index 22 ends the curve identifier, 25 is the byte before the point, and 90
    // is the last byte of Y.
    ASSERT_EQ(der.size(), 91u);
    Bytes unused_bits = der;
    unused_bits[25] = 0x01;  // the BIT STRING's unused-bits count
    Bytes off_curve = der;
    off_curve[90] ^= 0x01;
    Bytes wrong_curve = der;
    wrong_curve[22] = 0x22;  // prime256v1 -> secp384r1's last arc
    Bytes longer_outer_length = with_long_form_length(der);
    const std::pair<const char*, Bytes> cases[] = {
        {"unused bits", unused_bits},
        {"point not on the curve", off_curve},
        {"wrong curve id", wrong_curve},
        {"outer length in long form", longer_outer_length},
        {"trailing byte", concat(der, {0x00})},
        {"cut short", Bytes(der.begin(), der.end() - 1)},
        {"P-384 key", TestSigner("P-384").public_key_der()},
        {"bare point", Bytes(der.end() - 65, der.end())},
        {"empty", {}},
    };
    // The unaltered key must pass, or the refusals below would prove nothing. The compressed form
    // is accepted here too, though the raw point check refuses it.
    EXPECT_TRUE(is_p256_public_key_der(der));
    EXPECT_TRUE(is_p256_public_key_der(signer.public_key_der(true)));
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(is_p256_public_key_der(bytes)) << name;
}

}  // namespace
}  // namespace corvent::crypto
