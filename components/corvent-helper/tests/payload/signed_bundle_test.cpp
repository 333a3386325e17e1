// "bundle.sig.json": the size limit, the document, the signature and the
// descriptor's fields and rules.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "bundle_documents.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/helper/signed_bundle.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper {
namespace {

using test::Json;
using test::TestSigner;
using Kind = PayloadError::Kind;

// Feeds documents to verify_signed_bundle as text and to read_signed_bundle through a folder. A
// document is a JSON object whose payload is a text holding the descriptor's own JSON; the
// signature is over that exact text, so the tests build the descriptor first, sign it and then
// wrap it. The error kind tells how far a document got: its size, the outer object, key id and
// signature, then the descriptor's shape and values. The trusted keys come from signer alone, and
// other_signer stands for a key nobody trusts.
class SignedBundleCheck : public ::testing::Test {
protected:
    TestSigner signer;
    TestSigner other_signer;
    std::vector<update::TrustedKey> keys = signer.keys();

    // A document signed by `signer` over the edited descriptor.
    std::string signed_with(const std::function<void(Json&)>& edit) const {
        // The edit comes before signing, so the signature always fits and a refusal can only come
        // from the descriptor's content.
        Json d = test::descriptor(7);
        edit(d);
        return test::bundle_file(signer, d);
    }
};

TEST_F(SignedBundleCheck, AcceptsAValidDocument) {
    const std::string upper_exe = ascii::upper(test::sha256_hex("service image"));
    struct Case {
        const char* name;
        std::string document;
        std::uint64_t serial;
    };
    // Unknown keys are passed over both in the descriptor and in the outer document. The serial
    // may take the whole unsigned 64-bit range, from 0 to 18446744073709551615, without losing
    // precision on the way through JSON.
    const Case cases[] = {
        {"as made", signed_with([](Json&) {}), 7},
        {"upper-case digests", signed_with([&](Json& d) { d["ferrydockSha256"] = upper_exe; }), 7},
        {"other descriptor keys", signed_with([](Json& d) { d["notes"] = {1, 2}; d["channel"] = "beta"; }), 7},
        {"largest serial", signed_with([](Json& d) { d["serial"] = std::numeric_limits<std::uint64_t>::max(); }),
         std::numeric_limits<std::uint64_t>::max()},
        {"serial 0", signed_with([](Json& d) { d["serial"] = 0; }), 0},
        {"other document keys", [&] {
             // The extra key sits outside the payload, so the signature still fits without signing
             // again.
             Json b = test::bundle(signer, test::compact(test::descriptor(7)));
             b["comment"] = "x";
             return test::compact(b);
         }(), 7},
    };
    for (const Case& c : cases) {
        auto descriptor = verify_signed_bundle(c.document, test::kBrand, keys);
        ASSERT_TRUE(descriptor) << c.name << ": " << descriptor.error().display();
        EXPECT_EQ(descriptor->serial, c.serial) << c.name;
        // Whichever case the document uses, the digest has to come back in the form sha256_hex
        // gives, so callers can compare the two as plain text.
        EXPECT_EQ(descriptor->ferrydock_sha256, test::sha256_hex("service image")) << c.name;
        EXPECT_EQ(descriptor->payload_manifest_sha256, test::sha256_hex("manifest bytes")) << c.name;
    }
}

TEST_F(SignedBundleCheck, HoldsTheDocumentToItsSizeLimit) {
    const std::string document = signed_with([](Json&) {});
    // Spaces after the closing brace are legal JSON, so the padding changes nothing but the size.
    // A document of 400 bytes would get kSignedBundleMaxBytes - 400 spaces and end exactly on the
    // limit, which is still accepted. The subtraction is unsigned and needs the document to be
    // shorter than the limit.
    const std::string at_limit = document + std::string(kSignedBundleMaxBytes - document.size(), ' ');
    EXPECT_TRUE(verify_signed_bundle(at_limit, test::kBrand, keys));
    // Valid apart from its size, so only the limit can refuse it.
    auto over = verify_signed_bundle(at_limit + " ", test::kBrand, keys);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, Kind::BundleTooLarge);
}

TEST_F(SignedBundleCheck, RefusesWhatBreaksARule) {
    const std::string good_payload = test::compact(test::descriptor(7));
    std::string tampered = good_payload;
    // Swaps 10 characters for 10 others, leaving valid JSON that differs from the signed text in
    // one digit. The search counts on the compact form having no space after the colon; if it
    // found nothing, replace would throw.
    tampered.replace(tampered.find("\"serial\":7"), 10, "\"serial\":8");
    // Puts together a document from loose parts, so that payload and signature can disagree or the
    // signed text can be something other than a descriptor.
    auto document = [](const std::string& payload, const std::string& signature, std::string_view key_id) {
        Json b = Json::object();
        b["payload"] = payload;
        b["signature"] = signature;
        b["keyId"] = key_id;
        return test::compact(b);
    };
    const std::string good_signature = signer.sign(good_payload);
    struct Case {
        const char* name;
        std::string document;
        Kind kind;
    };
    // The signature is judged before the payload is read: a changed payload is untrusted though it
    // is valid JSON, while "serial=7" with a fitting signature gets as far as DescriptorInvalid.
    // Within the descriptor, a field that is missing, of the wrong type or out of range is
    // invalid, and a readable value that breaks a rule is refused. Schema 4294967297 shows the
    // difference: cut to 32 bits it would read as 1, so it has to fail as out of range. Digests
    // need exactly 64 hex digits.
    const Case cases[] = {
        {"not JSON", "payload=1", Kind::BundleInvalid},
        {"an array", "[1,2,3]", Kind::BundleInvalid},
        {"signature missing", R"({"payload":"{}","keyId":"release-2026-11"})", Kind::BundleInvalid},
        {"a key twice", R"({"payload":"{}","signature":"","keyId":"a","keyId":"b"})", Kind::BundleInvalid},
        {"payload not a text", test::compact(Json{{"payload", test::descriptor(7)}, {"signature", good_signature}, {"keyId", test::kKeyId}}),
         Kind::BundleInvalid},
        {"another key id", test::bundle_file(signer, test::descriptor(7), "release-2027-01"), Kind::BundleUntrusted},
        {"key id in another case", test::bundle_file(signer, test::descriptor(7), "Release-2026-11"), Kind::BundleUntrusted},
        {"signed by another key", test::bundle_file(other_signer, test::descriptor(7)), Kind::BundleUntrusted},
        {"payload changed after signing", document(tampered, good_signature, test::kKeyId), Kind::BundleUntrusted},
        {"signature not base64", document(good_payload, "***", test::kKeyId), Kind::BundleUntrusted},
        {"signed payload not JSON", document("serial=7", signer.sign("serial=7"), test::kKeyId), Kind::DescriptorInvalid},
        {"signed payload an array", document("[1]", signer.sign("[1]"), test::kKeyId), Kind::DescriptorInvalid},
        {"schema 2", signed_with([](Json& d) { d["schema"] = 2; }), Kind::DescriptorRefused},
        {"schema 0", signed_with([](Json& d) { d["schema"] = 0; }), Kind::DescriptorRefused},
        {"schema 2^32 + 1", signed_with([](Json& d) { d["schema"] = 4294967297ULL; }), Kind::DescriptorInvalid},
        {"schema 1.0", signed_with([](Json& d) { d["schema"] = 1.0; }), Kind::DescriptorInvalid},
        {"schema a text", signed_with([](Json& d) { d["schema"] = "1"; }), Kind::DescriptorInvalid},
        {"brand in another case", signed_with([](Json& d) { d["brand"] = "Quendara"; }), Kind::DescriptorRefused},
        {"brand with a space", signed_with([](Json& d) { d["brand"] = "quendara "; }), Kind::DescriptorRefused},
        {"brand missing", signed_with([](Json& d) { d.erase("brand"); }), Kind::DescriptorInvalid},
        {"serial missing", signed_with([](Json& d) { d.erase("serial"); }), Kind::DescriptorInvalid},
        {"serial negative", signed_with([](Json& d) { d["serial"] = -1; }), Kind::DescriptorInvalid},
        {"serial a text", signed_with([](Json& d) { d["serial"] = "7"; }), Kind::DescriptorInvalid},
        {"executable digest of 63 digits", signed_with([](Json& d) { d["ferrydockSha256"] = std::string(63, 'a'); }),
         Kind::DescriptorRefused},
        {"executable digest of 65 digits", signed_with([](Json& d) { d["ferrydockSha256"] = std::string(65, 'a'); }),
         Kind::DescriptorRefused},
        {"manifest digest with a 'g'", signed_with([](Json& d) { d["payloadManifestSha256"] = std::string(63, 'a') + "g"; }),
         Kind::DescriptorRefused},
        {"manifest digest missing", signed_with([](Json& d) { d.erase("payloadManifestSha256"); }), Kind::DescriptorInvalid},
    };
    for (const Case& c : cases) {
        auto descriptor = verify_signed_bundle(c.document, test::kBrand, keys);
        // Stops at the first document that is accepted, since the next line reads an error that
        // would not be there.
        ASSERT_FALSE(descriptor) << c.name;
        EXPECT_EQ(descriptor.error().kind, c.kind) << c.name << ": " << descriptor.error().display();
    }
}

TEST_F(SignedBundleCheck, ReadsTheFileOfAFolder) {
    using testing::InMemoryPayloadFiles;
    const std::string document = signed_with([](Json&) {});
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        std::optional<Kind> kind;  // none: accepted
    };
    // A missing file, a folder of that name and a failing read all give the same kind, so a caller
    // sees one answer for a descriptor it could not get. The failing read has a valid document
    // behind it, which shows that a partial read is not judged as a document.
    const Case cases[] = {
        {"present", [&](InMemoryPayloadFiles& f) { f.put_file("/res/bundle.sig.json", document); }, std::nullopt},
        {"missing", [](InMemoryPayloadFiles&) {}, Kind::BundleUnreadable},
        {"a folder", [](InMemoryPayloadFiles& f) { f.put_folder("/res/bundle.sig.json"); }, Kind::BundleUnreadable},
        {"unreadable",
         [&](InMemoryPayloadFiles& f) {
             f.put_file("/res/bundle.sig.json", document);
             f.fail_reads("/res/bundle.sig.json", 10, os_error_from_code(23, "ReadFile"));
         },
         Kind::BundleUnreadable},
        {"of 65537 bytes",
         [&](InMemoryPayloadFiles& f) {
             // Pads the valid document to one byte past the limit, so reading from a file has to
             // give the same kind as the check on text does.
             f.put_file("/res/bundle.sig.json", document + std::string(kSignedBundleMaxBytes + 1 - document.size(), ' '));
         },
         Kind::BundleTooLarge},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        c.arrange(files);
        auto descriptor = read_signed_bundle(files, "/res", test::kBrand, keys);
        // Turns an accepted document into an empty optional, so one comparison covers the accepted
        // row and the refused ones. For a refused row, c.name tells which it was.
        EXPECT_EQ(descriptor ? std::nullopt : std::optional(descriptor.error().kind), c.kind) << c.name;
    }
}

}  // namespace
}  // namespace corvent::helper
