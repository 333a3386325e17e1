/*
 * Checks the binary form of the session secrets and how it is kept in a secret store. The blob
 * helper writes the bytes by hand, independently of the encoder, so decoding can be tried on older
 * versions and on damaged input, and encoding can be compared byte for byte. The store tests then
 * save and load through an in-memory store whose next read or write can be made to fail. They
 * separate a blob that cannot be obtained from one that is obtained but bad.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvent/login/session_secrets.hpp"
#include "corvent/runtime/testing/in_memory_secret_store.hpp"

namespace corvent::login {
namespace {

using secret::SecretText;
using StoreError = runtime::SecretStoreError;

// A blob written by hand: the version byte, then per field a text, an absent marker, or a raw length.
struct Absent {};
// Writes a length with no text behind it, so that a field can claim more bytes than follow.
struct RawLength {
    std::uint32_t value;
};
using Part = std::variant<std::string, Absent, RawLength>;

// Lengths are four bytes, lowest first: 300 is 0x012C and is written as 2C 01 00 00. The tail is
// added raw, without a length, for cut-off fields and trailing bytes.
std::vector<std::uint8_t> blob(std::uint8_t version, const std::vector<Part>& parts, std::string_view tail = {}) {
    // The braces matter: they make one element with the value of version, whereas parentheses
    // would make that many zero bytes.
    std::vector<std::uint8_t> out{version};
    const auto length = [&](std::uint32_t n) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    for (const Part& part : parts) {
        if (const auto* text = std::get_if<std::string>(&part)) {
            length(static_cast<std::uint32_t>(text->size()));
            out.insert(out.end(), text->begin(), text->end());
        } else if (std::holds_alternative<Absent>(part)) {
            // The largest 32-bit value marks an absent field, which keeps it distinct from an
            // empty text, whose length is zero.
            length(0xFFFFFFFF);
        } else {
            length(std::get<RawLength>(part).value);
        }
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::optional<SecretText> text(std::string_view value) { return SecretText(value); }

// Only the link is required; an argument left out stands for an absent field.
SessionSecrets secrets(std::string_view link, std::optional<SecretText> token = {},
                       std::optional<SecretText> authorization = {}, std::optional<SecretText> api_base = {},
                       std::optional<SecretText> etag = {}) {
    return SessionSecrets{SecretText(link), std::move(token), std::move(authorization), std::move(api_base),
                          std::move(etag)};
}

// Version 1 holds the link, token and authorization; version 2 adds the API base and version 3 the
// etag. Fields that an older version lacks come back absent, so blobs already stored stay
// readable.
TEST(SessionSecretsBlob, ReadsEveryVersionWithTheFieldsItHolds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
        SessionSecrets expected;
    };
    const Case cases[] = {
        {"version 1", blob(1, {"https://s.test/a", "tok", "Bearer x"}),
         secrets("https://s.test/a", text("tok"), text("Bearer x"))},
        {"version 2", blob(2, {"https://s.test/a", Absent{}, "auth", "https://p.test/api/v1/"}),
         secrets("https://s.test/a", std::nullopt, text("auth"), text("https://p.test/api/v1/"))},
        {"version 3", blob(3, {"l", "t", "a", "b", "\"etag-1\""}),
         secrets("l", text("t"), text("a"), text("b"), text("\"etag-1\""))},
        {"version 3, all optional fields absent", blob(3, {"l", Absent{}, Absent{}, Absent{}, Absent{}}),
         secrets("l")},
        {"empty texts are not absent", blob(3, {"", "", Absent{}, "", Absent{}}),
         secrets("", text(""), std::nullopt, text(""))},
        {"UTF-8 texts", blob(1, {"https://s.test/\xE8\xAE\xA2\xE9\x98\x85", Absent{}, Absent{}}),
         secrets("https://s.test/\xE8\xAE\xA2\xE9\x98\x85")},
    };
    for (const Case& c : cases) {
        auto decoded = decode_session_secrets(c.blob);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, c.expected) << c.name;
    }
}

TEST(SessionSecretsBlob, RefusesDamagedBlobsAsStorage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
    };
    // The lengths are traced against what follows: RawLength{50} has 5 bytes behind it and
    // RawLength{3} has 2. The "\x01\x00\x00" tail needs its explicit size of 3, because a plain
    // literal would end at the first zero byte. The UTF-8 cases cover a byte that never occurs
    // (FF), an overlong form (C0 AF) and an encoded surrogate (ED A0 80).
    const Case cases[] = {
        {"empty", {}},
        {"version 0", blob(0, {"l", Absent{}, Absent{}})},
        {"version 4", blob(4, {"l", Absent{}, Absent{}, Absent{}, Absent{}, Absent{}})},
        {"version only", blob(3, {})},
        {"link marked absent", blob(1, {Absent{}, Absent{}, Absent{}})},
        {"link longer than the blob", blob(1, {RawLength{50}}, "short")},
        {"three length bytes", blob(1, {"l"}, std::string("\x01\x00\x00", 3))},
        {"field 3 missing in version 1", blob(1, {"l", Absent{}})},
        {"field 4 missing in version 2", blob(2, {"l", Absent{}, Absent{}})},
        {"field 5 missing in version 3", blob(3, {"l", Absent{}, Absent{}, Absent{}})},
        {"optional field longer than the blob", blob(3, {"l", RawLength{3}}, "ab")},
        {"a trailing byte", blob(3, {"l", Absent{}, Absent{}, Absent{}, Absent{}}, "x")},
        {"version 1 followed by a fourth field", blob(1, {"l", Absent{}, Absent{}, "extra"})},
        {"link not UTF-8", blob(1, {"https://s.test/\xFF", Absent{}, Absent{}})},
        {"authorisation not UTF-8", blob(1, {"l", Absent{}, "\xC0\xAF"})},
        {"etag not UTF-8", blob(3, {"l", Absent{}, Absent{}, Absent{}, "\xED\xA0\x80"})},
    };
    for (const Case& c : cases) {
        auto decoded = decode_session_secrets(c.blob);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), LoginError::of(LoginError::Kind::Storage)) << c.name;
    }
}

TEST(SessionSecretsBlob, WritesVersionThreeWithLittleEndianLengthsAndReadsItBack) {
    const SessionSecrets all = secrets("https://s.test/sub", text("t"), std::nullopt, text(""), text("W/\"1\""));
    const secret::SecretBytes encoded = encode_session_secrets(all);
    // Comparing with hand-written bytes fixes the stored format; a round trip alone would still
    // pass if encoder and decoder changed together.
    const std::vector<std::uint8_t> expected = blob(3, {"https://s.test/sub", "t", Absent{}, "", "W/\"1\""});
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), expected);

    // Sizes 300 and 70000 need two and three length bytes, so a length cut to 8 or 16 bits would
    // not survive the round trip.
    const SessionSecrets round_trips[] = {all, secrets(""), secrets(std::string(300, 'x'), text(std::string(70000, 'y')))};
    for (const SessionSecrets& s : round_trips) {
        auto decoded = decode_session_secrets(encode_session_secrets(s));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, s);
    }
}

TEST(SessionSecretsStore, StoresUnderItsKeyAndLoadsBack) {
    runtime::testing::InMemorySecretStore store;
    const SessionSecrets stored = secrets("https://s.test/sub", text("tok"), text("auth"), text("https://p.test/api/v1/"));
    ASSERT_TRUE(store_session_secrets(store, stored));
    // The key is spelled out here so that a change to it is noticed: secrets saved under the old
    // key would no longer be found.
    EXPECT_EQ(store.keys(), std::vector<std::string>{"quendara.session_secrets.v1"});
    EXPECT_EQ(*session_secrets_key(), "quendara.session_secrets.v1");
    auto loaded = load_session_secrets(store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, stored);
}

TEST(SessionSecretsStore, NoUsableBlobIsAuthRejectedAndABadOneOrAFailedWriteIsStorage) {
    const LoginError rejected = LoginError::of(LoginError::Kind::AuthRejected);
    const LoginError storage = LoginError::of(LoginError::Kind::Storage);
    runtime::testing::InMemorySecretStore store;
    EXPECT_EQ(load_session_secrets(store).error(), rejected) << "nothing stored";

    // One byte, 'x' (0x78), is not a known version, so decoding fails whenever the store hands it
    // over.
    store.set_text("quendara.session_secrets.v1", "x");
    // The failure applies to one read only. The first load therefore reports the store's refusal,
    // and the second gets the bytes and finds them bad.
    store.fail_next_get(StoreError::of(StoreError::Kind::Corrupt, "foreign user"));
    EXPECT_EQ(load_session_secrets(store).error(), rejected) << "the store cannot give it";
    EXPECT_EQ(load_session_secrets(store).error(), storage) << "the blob is bad";

    store.fail_next_put(StoreError::of(StoreError::Kind::System, "Access is denied. (0x80070005)"));
    EXPECT_EQ(store_session_secrets(store, secrets("l")).error(), storage);
    // The failed write leaves the old blob in place, so loading still gives storage and not
    // rejected, as an emptied store would.
    EXPECT_EQ(load_session_secrets(store).error(), storage) << "the bad blob was not replaced";
}

}  // namespace
}  // namespace corvent::login
