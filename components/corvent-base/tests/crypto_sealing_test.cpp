/*
 * Checks HKDF-SHA256 and AES-256-GCM against known answers, then at the limits of their inputs.
 * The GCM table is shared by two tests: one seals and opens each entry, the other takes a single
 * entry and alters one input at a time. Sealed data is a single byte string with the 16-byte tag
 * after the ciphertext, and the offsets used in the tampering cases depend on that layout.
 * Refusals are expected as an empty result, not as an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "corvent/base/crypto.hpp"
#include "crypto_test_support.hpp"

namespace corvent::crypto {
namespace {

using test::Bytes;
using test::counting;
using test::from_hex;

TEST(Hkdf, Rfc5869Sha256Vectors) {
    // The fields are in the order key material, salt, info, while the function takes the salt
    // first. The call below swaps them, so keep both orders in mind when adding a case.
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    // The lengths make the output span several 32-byte hash blocks with a partial last one: 42 is
    // 32 + 10, and 82 is 32 + 32 + 18.
    const Case cases[] = {
        {"basic", Bytes(22, 0x0b), counting(0x00, 13), counting(0xf0, 10), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"longer inputs and outputs", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
         "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"empty salt and info", Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        auto okm = hkdf_sha256(c.salt, c.ikm, c.info, c.length);
        ASSERT_TRUE(okm.has_value()) << c.name;
        EXPECT_EQ(to_hex(*okm), c.okm) << c.name;
    }
}

TEST(Hkdf, EmptyInputKeyStillDerives) {
    // Checked against an independent implementation.
    const std::string salt = "salt", info = "info";
    // The braces pass empty key material as the second argument, with the salt before it. Empty
    // key material is valid input, unlike an output length of zero.
    auto okm = hkdf_sha256(Bytes(salt.begin(), salt.end()), {}, Bytes(info.begin(), info.end()), 42);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(to_hex(*okm), "7aac7b8120501c2c8e1ee50e6cde135361e99ceb9d8d406ac528b9e9175614c060cbc045f3b60edab70f");
}

TEST(Hkdf, OutputLengthBounds) {
    const Bytes ikm(32, 0x01);
    // HKDF numbers its output blocks with one byte starting at 1, so 255 blocks of 32 bytes, 8160
    // in total, is the most it can give. A length of 8161 must be refused instead of letting the
    // counter wrap.
    EXPECT_FALSE(hkdf_sha256({}, ikm, {}, 0).has_value());
    EXPECT_FALSE(hkdf_sha256({}, ikm, {}, 255 * 32 + 1).has_value());
    auto longest = hkdf_sha256({}, ikm, {}, 255 * 32);
    ASSERT_TRUE(longest.has_value());
    // With 33 bytes the output runs one byte into the second block, so the comparison also covers
    // the step between blocks. The requested length isn't mixed into the derivation, which is why
    // the prefix property holds.
    auto shorter = hkdf_sha256({}, ikm, {}, 33);
    ASSERT_TRUE(shorter.has_value());
    EXPECT_TRUE(std::equal(shorter->begin(), shorter->end(), longest->begin())) << "a shorter output is a prefix";
}

// The fields hold hex text, and the tests decode them on use. An empty plaintext still gives 16
// sealed bytes, since the tag is always present.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;
    const char* sealed;  // ciphertext || tag
};

// AES-256 cases of the published GCM test vectors (cases 13 to 16).
const GcmVector kGcmVectors[] = {
    {"empty plaintext", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one zero block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"four blocks, no additional data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    {"partial block with additional data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, KnownVectorsSealAndOpen) {
    for (const GcmVector& v : kGcmVectors) {
        const Bytes key = from_hex(v.key), nonce = from_hex(v.nonce), aad = from_hex(v.aad);
        auto sealed = aes_256_gcm_seal(key, nonce, aad, from_hex(v.plaintext));
        ASSERT_TRUE(sealed.has_value()) << v.name;
        EXPECT_EQ(to_hex(*sealed), v.sealed) << v.name;
        // Opening starts from the published bytes, not from the result just sealed. An error that
        // sealing and opening had in common would cancel out in a plain round trip.
        auto opened = aes_256_gcm_open(key, nonce, aad, from_hex(v.sealed));
        ASSERT_TRUE(opened.has_value()) << v.name;
        EXPECT_EQ(to_hex(*opened), v.plaintext) << v.name;
    }
}

TEST(Aes256Gcm, AnyChangeFailsAuthentication) {
    // This entry has additional data as well as a ciphertext that ends in a partial block, so each
    // of the inputs can be altered. An entry without additional data would make the flip at index
    // 5 throw.
    const GcmVector& v = kGcmVectors[3];
    const Bytes key = from_hex(v.key), nonce = from_hex(v.nonce), aad = from_hex(v.aad), sealed = from_hex(v.sealed);
    // The bytes are taken by value, so the shared originals stay intact for the other cases. The
    // checked access turns a wrong offset into an exception, not a stray write.
    auto flipped = [](Bytes bytes, std::size_t at) {
        bytes.at(at) ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes key, nonce, aad, sealed;
    };
    // The sealed text is 60 bytes of ciphertext and 16 of tag, 76 in all. Index 76 - 17 = 59 is
    // therefore the last ciphertext byte, and index 75 the last tag byte. Apart from the wrong
    // sizes, each case differs from a valid set in a single bit or byte.
    const Case cases[] = {
        {"first ciphertext byte", key, nonce, aad, flipped(sealed, 0)},
        {"last ciphertext byte", key, nonce, aad, flipped(sealed, sealed.size() - 17)},
        {"tag byte", key, nonce, aad, flipped(sealed, sealed.size() - 1)},
        {"additional data byte", key, nonce, flipped(aad, 5), sealed},
        {"additional data missing", key, nonce, {}, sealed},
        {"additional data extended", key, nonce, test::concat(aad, {0x00}), sealed},
        {"nonce byte", key, flipped(nonce, 11), aad, sealed},
        {"key byte", flipped(key, 31), nonce, aad, sealed},
        {"tag cut short", key, nonce, aad, Bytes(sealed.begin(), sealed.end() - 1)},
        {"byte appended", key, nonce, aad, test::concat(sealed, {0x00})},
        {"shorter than a tag", key, nonce, aad, Bytes(sealed.begin(), sealed.begin() + 15)},
        {"nothing", key, nonce, aad, {}},
        {"short key", Bytes(key.begin(), key.end() - 1), nonce, aad, sealed},
        {"long nonce", key, test::concat(nonce, {0x00}), aad, sealed},
    };
    // Opening must give no plaintext at all, whether the sizes are wrong or the tag doesn't match.
    for (const Case& c : cases) EXPECT_FALSE(aes_256_gcm_open(c.key, c.nonce, c.aad, c.sealed).has_value()) << c.name;
}

TEST(Aes256Gcm, SealingRefusesWrongKeyAndNonceSizes) {
    const Bytes plaintext = {1, 2, 3};
    // A 16-byte key is a proper AES-128 key and GCM itself allows other nonce lengths. The
    // function must still refuse them and not quietly switch to a different cipher or nonce
    // treatment.
    EXPECT_FALSE(aes_256_gcm_seal(Bytes(16), Bytes(12), {}, plaintext).has_value());
    EXPECT_FALSE(aes_256_gcm_seal(Bytes(32), Bytes(16), {}, plaintext).has_value());
    EXPECT_FALSE(aes_256_gcm_seal(Bytes(32), {}, {}, plaintext).has_value());
}

}  // namespace
}  // namespace corvent::crypto
