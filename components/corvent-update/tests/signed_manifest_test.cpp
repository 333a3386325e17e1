/*
 * Checks the way from a signed envelope's text to data the updater can use. SignedManifest::parse
 * only splits the envelope into payload, signature and key id, while open_signed_document also
 * checks the signature against a key list and returns the payload as JSON. Package::from_json
 * works on JSON that is already parsed and reads one download record from it. The tests that open
 * documents get their envelopes from TestSigner, so a refusal can be tied to one cause.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/update/signed_manifest.hpp"
#include "corvent/update/testing/test_signer.hpp"

namespace corvent::update {
namespace {

using testing::TestSigner;

TEST(SignedManifestReading, TakesTheThreeTextsAndIgnoresUnknownKeys) {
    const auto manifest =
        SignedManifest::parse(R"({"payload":"{\"a\":1}","signature":"c2ln","keyId":"k1","extra":[1,{"x":2}]})");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    // The payload is JSON carried as a string inside JSON, so reading it removes one level of
    // escaping and leaves it as text. The signature is not checked here, as parse is given no
    // keys.
    EXPECT_EQ(manifest->payload, R"({"a":1})");
    EXPECT_EQ(manifest->signature, "c2ln");
    EXPECT_EQ(manifest->key_id, "k1");
}

TEST(SignedManifestReading, RefusesMissingRepeatedOrMistypedKeys) {
    // The repeated payload has the same value both times, so a repeat is refused even when it
    // would change nothing.
    const char* refused[] = {
        R"({"payload":"{}","signature":"c2ln"})",
        R"({"payload":"{}","keyId":"k"})",
        R"({"signature":"c2ln","keyId":"k"})",
        R"({"payload":"{}","payload":"{}","signature":"c2ln","keyId":"k"})",
        R"({"payload":{},"signature":"c2ln","keyId":"k"})",
        R"({"payload":"{}","signature":null,"keyId":"k"})",
        R"({"payload":"{}","signature":"c2ln","keyId":7})",
        R"(["payload","signature","keyId"])",
        R"({"payload":"{}","signature":"c2ln","keyId":"k"} trailing)",
        "",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(SignedManifest::parse(text).has_value()) << text;
    }
}

TEST(SignedDocuments, OpenOnlyWithATrustedKeyAndReadThePayloadAsSigned) {
    const TestSigner signer, stranger;
    const auto keys = signer.only_trusted_as("bundle-2026-11");
    // Spacing and member order of the payload are part of what was signed.
    const std::string payload = R"({ "version" : 7, "brand":"quendara" })";

    const auto opened = open_signed_document(signer.envelope(payload, "bundle-2026-11"), keys);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->at("version"), 7);
    // Sorted by name, "brand" would come first, so this fails if the parsed object stops keeping
    // the order of the text.
    EXPECT_EQ(opened->begin().key(), "version");

    struct Case {
        const char* name;
        std::string text;
        EnvelopeError error;
    };
    std::string tampered = signer.envelope(payload, "bundle-2026-11");
    // Only the digit is replaced, so the envelope and its payload remain valid JSON and the
    // refusal has to come from the signature.
    tampered.replace(tampered.find("7,"), 1, "8");
    const Case cases[] = {
        {"not JSON", "{", EnvelopeError::NotEnvelope},
        {"no key id", R"({"payload":"{}","signature":"c2ln"})", EnvelopeError::NotEnvelope},
        {"another signer", stranger.envelope(payload, "bundle-2026-11"), EnvelopeError::Unverified},
        {"unknown key id", signer.envelope(payload, "release-2026-11"), EnvelopeError::Unverified},
        {"payload changed after signing", tampered, EnvelopeError::Unverified},
        {"signed text that is not JSON", signer.envelope("{\"v\":1", "bundle-2026-11"), EnvelopeError::PayloadNotJson},
        {"signed payload with a repeated key", signer.envelope(R"({"v":1,"v":2})", "bundle-2026-11"),
         EnvelopeError::PayloadNotJson},
    };
    for (const Case& c : cases) {
        const auto result = open_signed_document(c.text, keys);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST(PackageRecords, NeedAllThreeFieldsAndIgnoreTheRest) {
    const auto package = Package::from_json(
        json::Json::parse(R"({"url":"https://download.test/b/7.zip","sha256":"ab","size":18446744073709551615,"n":1})"));
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->url, "https://download.test/b/7.zip");
    EXPECT_EQ(package->sha256, "ab");
    EXPECT_EQ(package->size, 18446744073709551615ULL);

    const char* refused[] = {
        R"({"sha256":"ab","size":1})",
        R"({"url":"u","size":1})",
        R"({"url":"u","sha256":"ab"})",
        R"({"url":"u","sha256":"ab","size":-1})",
        R"({"url":"u","sha256":"ab","size":1.5})",
        R"({"url":"u","sha256":"ab","size":"1"})",
        R"([])",
    };
    // These texts are all valid JSON, so the refusal comes from from_json and not from the parser.
    for (const char* text : refused) {
        EXPECT_FALSE(Package::from_json(json::Json::parse(text)).has_value()) << text;
    }
}

}  // namespace
}  // namespace corvent::update
