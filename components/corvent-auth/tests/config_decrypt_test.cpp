/*
 * Checks how an encrypted project configuration is opened: how the key is derived, where key and
 * additional data are looked up, which envelope forms are read and when a download is decrypted at
 * all. Each test seals a short text with OpenSSL and passes it either straight to
 * decrypt_config_object or, as a scripted download, through apply_project_config. Errors come in
 * two kinds that the tables keep apart: DecryptSetup when key, algorithm or envelope cannot be
 * used, and DecryptFailed when the tag check or the resulting text is bad.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "corvent/auth/project_config.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "project_error_printer.hpp"

namespace corvent::auth {
namespace config_decrypt_test_cases {
namespace {

using Kind = ProjectConfigError::Kind;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes sha256_of(const Bytes& data) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// An envelope made with OpenSSL directly, so the test does not lean on the code under test.
struct Sealed {
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;

    // The compact form is one base64 text over nonce, ciphertext and tag in that order, with no
    // separators. A reader can split it only because the nonce has 12 bytes and the tag 16.
    std::string compact() const {
        Bytes all = nonce;
        all.insert(all.end(), ciphertext.begin(), ciphertext.end());
        all.insert(all.end(), tag.begin(), tag.end());
        return base64::encode(all);
    }
    // The member names are parameters because the same envelope is read under several spellings.
    // Base64 text needs no escaping inside a JSON string.
    std::string json(std::string_view nonce_name, std::string_view data_name, std::string_view tag_name) const {
        return "{\"" + std::string(nonce_name) + "\": \"" + base64::encode(nonce) + "\", \"" + std::string(data_name) +
               "\": \"" + base64::encode(ciphertext) + "\", \"" + std::string(tag_name) + "\": \"" +
               base64::encode(tag) + "\"}";
    }
};

// Encrypts with AES-256-GCM, so the key must have exactly 32 bytes; nothing here checks that. The
// ciphertext is as long as the plaintext, since GCM adds no padding.
Sealed seal(const Bytes& key, std::string_view plaintext, std::string_view aad = {}) {
    Sealed out{Bytes(12), Bytes(plaintext.size()), Bytes(16)};
    // A fixed nonce, 0xA0 up to 0xAB, makes the same input give the same envelope on every run.
    for (std::size_t i = 0; i < out.nonce.size(); ++i) out.nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.nonce.data()), 1);
    // The null output pointer marks this input as additional data, which is authenticated but not
    // encrypted. It has to go in before the plaintext.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &length,
                                reinterpret_cast<const unsigned char*>(plaintext.data()),
                                static_cast<int>(plaintext.size())),
              1);
    // Writes no more bytes in this mode, but it completes the tag, which can be read only
    // afterwards.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.ciphertext.data() + length, &length), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()), 1);
    return out;
}

// Text that does not parse turns into a default value instead of an error, so a typo in a table
// row would look like a missing key.
json::Json doc(std::string_view text) { return json::parse_strict(text).value_or(json::Json()); }

const std::string kRawKey = "correct-horse-battery-staple-32!";  // 32 characters that are no base64
// The bytes 1, 8, 15 and so on up to 218 are all different and fit in a byte without wrapping, so
// a shifted or shortened key would be noticed.
const Bytes kKeyBytes = [] {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}();

// The derivation is tested indirectly: each row seals with the key it expects, and opening
// succeeds only if the code arrives at the same one, because any other key fails the tag check.
// Material of exactly 32 bytes is used as it is, and anything else is hashed with SHA-256. Padded
// base64 is decoded first, so 32 base64 characters give 32 / 4 * 3 = 24 bytes, and the hash is
// taken over those bytes rather than over the text.
TEST(ProjectConfigDecrypt, DerivesTheKeyFromBase64OrTextMaterial) {
    const Bytes sixteen(kKeyBytes.begin(), kKeyBytes.begin() + 16);
    struct Case {
        const char* name;
        std::string key_text;
        Bytes key;
    };
    const Case cases[] = {
        {"32 characters that are no base64, used raw", kRawKey, bytes_of(kRawKey)},
        {"32 bytes in base64, used as they are", base64::encode(kKeyBytes), kKeyBytes},
        {"16 bytes in base64, hashed", base64::encode(sixteen), sha256_of(sixteen)},
        {"a short text, hashed", "hunter2", sha256_of(bytes_of("hunter2"))},
        {"32 base64 characters decode to 24 bytes, hashed", std::string(32, 'A'), sha256_of(Bytes(24, 0))},
        {"unpadded base64 counts as text", "AAAAAAAAAAAAAAAAAAAAAA", sha256_of(bytes_of("AAAAAAAAAAAAAAAAAAAAAA"))},
        {"trimmed before use", " hunter2\n", sha256_of(bytes_of("hunter2"))},
    };
    for (const auto& c : cases) {
        json::Json descriptor = {{"key", c.key_text}};
        auto opened = decrypt_config_object(seal(c.key, "proxies: []").compact(), descriptor, json::Json::object());
        ASSERT_TRUE(opened.has_value()) << c.name;
        EXPECT_EQ(*opened, "proxies: []") << c.name;
    }
}

// All rows open the same envelope, so they differ only in where key and additional data come from.
// The descriptor wins over the subscription, and password is tried before subscription_password. A
// key given as a number does not count and ends in DecryptSetup, whereas a wrong key or wrong
// additional data is noticed only at the tag check and ends in DecryptFailed.
TEST(ProjectConfigDecrypt, FindsKeyAndAadInTheDescriptorThenTheSubscription) {
    const Sealed sealed = seal(bytes_of(kRawKey), "a: 1", "project-7");
    struct Case {
        const char* name;
        const char* descriptor;
        const char* subscription;
        std::optional<ProjectConfigError> error;
    };
    const Case cases[] = {
        {"both in the descriptor", R"({"secret": "correct-horse-battery-staple-32!", "aad": "project-7"})",
         R"({"key": "wrong", "aad": "wrong"})", std::nullopt},
        {"both in the subscription", R"({})",
         R"({"subscription_encryption_password": "correct-horse-battery-staple-32!", "aad": "project-7"})",
         std::nullopt},
        {"key names in order", R"({"password": "correct-horse-battery-staple-32!", "subscription_password": "x",
            "aad": "project-7"})",
         R"({})", std::nullopt},
        {"aad differs", R"({"key": "correct-horse-battery-staple-32!", "aad": "project-8"})", R"({})",
         ProjectConfigError::of(Kind::DecryptFailed)},
        {"aad missing", R"({"key": "correct-horse-battery-staple-32!"})", R"({"aad": " "})",
         ProjectConfigError::of(Kind::DecryptFailed)},
        {"wrong key", R"({"key": "correct-horse-battery-staple-33!", "aad": "project-7"})", R"({})",
         ProjectConfigError::of(Kind::DecryptFailed)},
        {"no key", R"({"key": 5, "aad": "project-7"})", R"({"password": ""})",
         ProjectConfigError::of(Kind::DecryptSetup)},
        {"algorithm in any case", R"({"algorithm": "aes-256-gcm", "key": "correct-horse-battery-staple-32!",
            "aad": "project-7"})",
         R"({})", std::nullopt},
        {"another algorithm", R"({"algorithm": "AES-128-GCM", "key": "correct-horse-battery-staple-32!",
            "aad": "project-7"})",
         R"({})", ProjectConfigError::of(Kind::DecryptSetup)},
    };
    for (const auto& c : cases) {
        auto opened = decrypt_config_object(sealed.compact(), doc(c.descriptor), doc(c.subscription));
        if (c.error) {
            // Has to end the test when it fails, since reading the error of a successful result is
            // not allowed.
            ASSERT_FALSE(opened.has_value()) << c.name;
            EXPECT_EQ(opened.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().display();
            EXPECT_EQ(*opened, "a: 1") << c.name;
        }
    }
}

TEST(ProjectConfigDecrypt, ReadsJsonAndCompactEnvelopes) {
    const Sealed sealed = seal(bytes_of(kRawKey), "proxies:\n  - name: a\n");
    std::string wrapped = sealed.compact();
    // Goes from back to front, so an insertion does not move the positions still to come. The 49
    // envelope bytes give 68 characters, so the first break goes in at 64 as a line end, the next
    // at 60 as space and tab, and so on in turn. The position stays a multiple of 4 and therefore
    // reaches 0 exactly, without wrapping below it.
    for (std::size_t at = wrapped.size() - 4; at > 0; at -= 4) wrapped.insert(at, at % 8 == 0 ? "\r\n" : " \t");
    Sealed long_nonce = sealed;
    // Only the nonce grows, from 12 to 16 bytes. The error must be DecryptSetup, which shows that
    // the length is checked before decryption is tried.
    long_nonce.nonce.resize(16);
    Sealed bad_tag = sealed;
    // One flipped bit keeps the envelope well-formed, so just the tag check can refuse it.
    bad_tag.tag[0] ^= 1;
    // A properly sealed empty text: 12 bytes of nonce and 16 of tag with nothing between them. The
    // compact form needs at least one byte of ciphertext, so these 28 bytes are refused as
    // DecryptSetup although the tag is right.
    const Bytes empty_envelope = [&] {
        Sealed empty = seal(bytes_of(kRawKey), "");
        Bytes all = empty.nonce;
        all.insert(all.end(), empty.tag.begin(), empty.tag.end());
        return all;
    }();
    struct Case {
        const char* name;
        std::string body;
        std::optional<ProjectConfigError> error;
    };
    // The last row passes the tag check, because the bad bytes were sealed as they are. C0 80 is
    // an overlong sequence that UTF-8 forbids, so the opened text is refused afterwards with the
    // same error as a failed tag.
    const Case cases[] = {
        {"nonce, ciphertext, tag", sealed.json("nonce", "ciphertext", "tag"), std::nullopt},
        {"iv, data, mac", sealed.json("iv", "data", "mac"), std::nullopt},
        {"cipher_text", sealed.json("nonce", "cipher_text", "tag"), std::nullopt},
        {"compact", sealed.compact(), std::nullopt},
        {"compact with white space", "\n" + wrapped + "\n", std::nullopt},
        {"json nonce of 16 bytes", long_nonce.json("nonce", "ciphertext", "tag"),
         ProjectConfigError::of(Kind::DecryptSetup)},
        {"json part not base64", R"({"nonce": "AAAA", "ciphertext": "!!!!", "tag": "AAAA"})",
         ProjectConfigError::of(Kind::DecryptSetup)},
        {"json without a tag", R"({"nonce": "AAAA", "ciphertext": "AAAA"})",
         ProjectConfigError::of(Kind::DecryptSetup)},
        {"compact of 28 bytes", base64::encode(empty_envelope), ProjectConfigError::of(Kind::DecryptSetup)},
        {"compact not base64", "not base64 at all", ProjectConfigError::of(Kind::DecryptSetup)},
        {"tampered tag", bad_tag.json("nonce", "ciphertext", "tag"), ProjectConfigError::of(Kind::DecryptFailed)},
        {"plaintext not UTF-8", seal(bytes_of(kRawKey), "a: \xC0\x80").compact(),
         ProjectConfigError::of(Kind::DecryptFailed)},
    };
    const json::Json descriptor = {{"key", kRawKey}};
    for (const auto& c : cases) {
        auto opened = decrypt_config_object(c.body, descriptor, json::Json::object());
        if (c.error) {
            ASSERT_FALSE(opened.has_value()) << c.name;
            EXPECT_EQ(opened.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().display();
            EXPECT_EQ(*opened, "proxies:\n  - name: a\n") << c.name;
        }
    }
}

// An encryption object takes the place of the subscription as descriptor, so the other key beside
// it is not used. If encryption holds something else, here a string, the subscription itself
// supplies key and additional data.
TEST(ProjectConfigDecrypt, OpensADownloadMarkedEncryptedWithTheEncryptionObjectOrTheSubscription) {
    struct Case {
        const char* name;
        const char* subscription;
    };
    const Case cases[] = {
        {"encryption object", R"({"url": "https://sub.example/", "encrypted": true,
            "encryption": {"key": "correct-horse-battery-staple-32!", "aad": "x"}, "key": "ignored"})"},
        {"subscription itself", R"({"url": "https://sub.example/", "encrypted": true,
            "encryption": "not an object", "key": "correct-horse-battery-staple-32!", "aad": "x"})"},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<http::testing::ScriptedTransport>();
        // The only reply scripted for this transport, which stands in for both the general and the
        // credential client below.
        transport->push(http::testing::Scripted::reply(200, seal(bytes_of(kRawKey), "a: 1", "x").compact()));
        json::Json document = {{"subscription", doc(c.subscription)}};
        auto result = apply_project_config(AccountHttpClient{transport, false, transport}, document, std::nullopt, {});
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->profile_text, "a: 1") << c.name;
    }
}

// The mark has to be the boolean true. Here it is the string "true", so the body comes back as the
// base64 text it was, even though a fitting key is present and decryption would succeed.
TEST(ProjectConfigDecrypt, LeavesADownloadNotMarkedEncryptedAsItIs) {
    auto transport = std::make_shared<http::testing::ScriptedTransport>();
    const std::string body = seal(bytes_of(kRawKey), "a: 1").compact();
    transport->push(http::testing::Scripted::reply(200, body));
    json::Json document = doc(R"({"subscription": {"url": "https://sub.example/", "encrypted": "true",
        "key": "correct-horse-battery-staple-32!"}})");
    auto result = apply_project_config(AccountHttpClient{transport, false, transport}, document, std::nullopt, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->profile_text, body);
}

}  // namespace
}  // namespace config_decrypt_test_cases
}  // namespace corvent::auth
