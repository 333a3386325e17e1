/*
 * Pins which signed envelopes verify_envelope accepts, and how parse_signed_envelope and
 * parse_remote_payload treat well-formed and malformed text. The fixture puts its own signer's
 * public key into the configuration, so what that signer produces verifies until a test alters it.
 * The boundary table gives each case a new envelope and a copy of the configuration, applies one
 * change and compares only acceptance and error kind. The parser tests need neither key nor clock,
 * because parsing and verification are separate steps.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvent/auth/signed_envelope.hpp"
#include "envelope_signer.hpp"

namespace corvent::auth {
namespace {

// The time in seconds that the tests pass to verify_envelope in place of a clock reading, so a
// case one second past a limit gives the same result on every run.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kPayload = R"({"api_base_url":"https://panel.example/"})";

class EnvelopeCheck : public ::testing::Test {
protected:
    // The key id and public key must agree with what the signer writes, or valid() itself would be
    // refused. The minimum version equals the version valid() carries, so a case that lowers it by
    // one already falls below the limit.
    EnvelopeCheck() {
        config.mode = std::string(kModeSigned);
        config.key_id = "quendara-config-v1";
        config.public_key = signer.public_key();
        config.minimum_version = 3;
    }
    SignedEnvelope valid() const { return signer.envelope(kPayload, 3, kNow - 10, kNow + 3600); }

    testing::EnvelopeSigner signer;
    DiscoveryConfig config;
};

TEST_F(EnvelopeCheck, ReturnsThePayloadOfAValidEnvelope) {
    auto payload = verify_envelope(valid(), config, kNow);
    ASSERT_TRUE(payload.has_value()) << payload.error().display();
    EXPECT_EQ(std::string(payload->begin(), payload->end()), kPayload);
}

// The change receives the envelope, the configuration and the signer, so one table can hold cases
// that alter either side, with or without a new signature.
struct EnvelopeCase {
    const char* name;
    std::function<void(SignedEnvelope&, DiscoveryConfig&, const testing::EnvelopeSigner&)> change;
    bool accepted;
};

TEST_F(EnvelopeCheck, AppliesEveryRuleAtItsBoundary) {
    using E = SignedEnvelope;
    using C = DiscoveryConfig;
    using S = testing::EnvelopeSigner;
    // A change signed again, a change after signing, a change of the configuration.
    auto resigned = [](auto change) {
        // The change runs before the signing, so the signature covers the altered fields and a
        // refusal can only come from the rule under test. The captures are copies because the
        // returned function runs after the outer call has ended.
        return [=](E& e, C&, const S& s) {
            change(e);
            s.resign(e);
        };
    };
    // The old signature stays on the altered envelope, so these cases fail even where the new
    // value would be acceptable: version 4 is above the minimum of 3 and still refused.
    auto tampered = [](auto change) { return [=](E& e, C&, const S&) { change(e); }; };
    auto configured = [](auto change) { return [=](E&, C& c, const S&) { change(c); }; };
    auto times = [&](std::uint64_t issued, std::uint64_t expires) {
        return resigned([=](E& e) {
            e.issued_at = issued;
            e.expires_at = expires;
        });
    };
    auto payload_of = [&](std::size_t size) {
        // The size counts bytes before encoding, so the case names state the length of the decoded
        // payload and not of the base64 text.
        return resigned([=](E& e) { e.payload = base64::encode_url(std::vector<std::uint8_t>(size, 'a')); });
    };
    // Limits come in pairs, the last accepted value beside the first refused one. Ninety days are
    // 90 * 86400 = 7776000 seconds, so 7776001 is refused. Clock tolerance is 300 seconds in both
    // directions: expiry at kNow - 300 still passes and at kNow - 301 does not.
    const EnvelopeCase cases[] = {
        {"another key id", resigned([](E& e) { e.key_id = "other"; }), false},
        {"version below the minimum", resigned([](E& e) { e.version = 2; }), false},
        {"version above the minimum", resigned([](E& e) { e.version = 9; }), true},
        {"issued 300 s ahead", times(kNow + 300, kNow + 1000), true},
        {"issued 301 s ahead", times(kNow + 301, kNow + 1000), false},
        {"validity of exactly 90 days", times(kNow - 10, kNow - 10 + 7776000), true},
        {"validity one second longer", times(kNow - 10, kNow - 10 + 7776001), false},
        {"expires when issued", times(kNow, kNow), false},
        {"expires before issued", times(kNow, kNow - 1), false},
        {"expired 300 s ago", times(kNow - 1000, kNow - 300), true},
        {"expired 301 s ago", times(kNow - 1000, kNow - 301), false},
        {"empty payload", resigned([](E& e) { e.payload = ""; }), false},
        {"padded payload", resigned([](E& e) { e.payload = "YWI="; }), false},
        {"standard-alphabet payload", resigned([](E& e) { e.payload = "+/+/"; }), false},
        {"payload of 262144 bytes", payload_of(262144), true},
        {"payload of 262145 bytes", payload_of(262145), false},
        {"payload changed after signing", tampered([](E& e) { e.payload = "e30"; }), false},
        {"version changed after signing", tampered([](E& e) { e.version = 4; }), false},
        {"signed by another key", tampered([](E& e) { testing::EnvelopeSigner{}.resign(e); }), false},
        {"signature with padding", tampered([](E& e) { e.signature += "="; }), false},
        {"empty signature", tampered([](E& e) { e.signature = ""; }), false},
        {"signature longer than 73 bytes",
         tampered([](E& e) { e.signature = base64::encode_url(std::vector<std::uint8_t>(74, 0x30)); }), false},
        {"public key not base64", configured([](C& c) { c.public_key = "@@@@"; }), false},
        {"public key not canonical", configured([](C& c) { c.public_key.pop_back(); }), false},
        {"public key empty", configured([](C& c) { c.public_key.clear(); }), false},
    };
    for (const auto& c : cases) {
        // New copies for each case keep one case's change from reaching the next.
        SignedEnvelope envelope = valid();
        DiscoveryConfig changed = config;
        c.change(envelope, changed, signer);
        auto result = verify_envelope(envelope, changed, kNow);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!result) {
            // Refusals share one error kind whatever rule caused them, so the case name in the
            // message is what tells them apart.
            EXPECT_EQ(result.error().kind, PanelAuthError::Kind::InvalidConfig) << c.name;
        }
    }
}

TEST_F(EnvelopeCheck, TimeSumsSaturateInsteadOfWrapping) {
    // Adding the 300 seconds of tolerance to kMax would wrap to 299, making this envelope look
    // long expired. At kMax - 350 the issue time is 250 seconds ahead and passes; at kMax - 401 it
    // is 301 seconds ahead and fails.
    const SignedEnvelope late = signer.envelope(kPayload, 3, kMax - 100, kMax);
    EXPECT_TRUE(verify_envelope(late, config, kMax).has_value());
    EXPECT_TRUE(verify_envelope(late, config, kMax - 350).has_value());
    EXPECT_FALSE(verify_envelope(late, config, kMax - 401).has_value());  // issued more than 300 s ahead
}

TEST(SignedEnvelopeText, NeedsEveryMemberWithItsTypeAndIgnoresOthers) {
    // The unknown member x is ignored. The signature is not checked here, since parsing looks at
    // members and types only.
    const std::string good =
        R"({"key_id":"k","version":1,"issued_at":2,"expires_at":3,"payload":"e30","signature":"MA","x":[]})";
    auto envelope = parse_signed_envelope(good);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->key_id, "k");
    EXPECT_EQ(envelope->expires_at, 3u);
    // In order: a missing member, a negative version, a version given as text, a fractional time,
    // a null payload, a document that is no object, and text that is not JSON.
    const char* bad[] = {
        R"({"version":1,"issued_at":2,"expires_at":3,"payload":"e30","signature":"MA"})",
        R"({"key_id":"k","version":-1,"issued_at":2,"expires_at":3,"payload":"e30","signature":"MA"})",
        R"({"key_id":"k","version":"1","issued_at":2,"expires_at":3,"payload":"e30","signature":"MA"})",
        R"({"key_id":"k","version":1,"issued_at":2.5,"expires_at":3,"payload":"e30","signature":"MA"})",
        R"({"key_id":"k","version":1,"issued_at":2,"expires_at":3,"payload":null,"signature":"MA"})",
        R"([1])",
        R"(not json)",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_signed_envelope(text).has_value()) << text;
}

struct PayloadCase {
    const char* text;
    // An empty list differs from none: a document that names neither member parses successfully
    // and yields no addresses.
    std::optional<std::vector<std::string>> urls;  // none: fails
};

TEST(RemotePayload, TakesATextAListOrNullInEitherMember) {
    using V = std::vector<std::string>;
    // The third case lists api_base_urls first in the text, yet the result starts with the address
    // from api_base_url, so the order of the result does not follow the document. A null
    // contributes nothing, while one wrong element fails the whole list.
    const PayloadCase cases[] = {
        {R"({"api_base_url":"https://a/"})", V{"https://a/"}},
        {R"({"api_base_url":null,"api_base_urls":["https://a/","https://b/"]})", V{"https://a/", "https://b/"}},
        {R"({"api_base_urls":"https://b/","api_base_url":["https://a/"]})", V{"https://a/", "https://b/"}},
        {R"({"other":1})", V{}},
        {R"({})", V{}},
        {R"({"api_base_url":5})", std::nullopt},
        {R"({"api_base_urls":{"a":"b"}})", std::nullopt},
        {R"({"api_base_urls":["https://a/",1]})", std::nullopt},
        {R"({"api_base_url":true})", std::nullopt},
        {R"("https://a/")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto urls = parse_remote_payload(c.text);
        if (c.urls) {
            ASSERT_TRUE(urls.has_value()) << c.text;
            EXPECT_EQ(*urls, *c.urls) << c.text;
        } else {
            EXPECT_FALSE(urls.has_value()) << c.text;
        }
    }
    // The full message is compared, so rewording it in the parser breaks this test.
    EXPECT_EQ(parse_remote_payload(R"({"api_base_url":5})").error(),
              "data did not match any variant of untagged enum StringOrList");
}

}  // namespace
}  // namespace corvent::auth
