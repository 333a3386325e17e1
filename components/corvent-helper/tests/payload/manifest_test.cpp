// "manifest.json": both record forms, the digest rules and the first entry
// of each name.
#include <gtest/gtest.h>

#include <string>

#include "corvent/base/ascii.hpp"
#include "corvent/helper/payload_manifest.hpp"

namespace corvent::helper {
namespace {

// Feeds manifest texts to parse_manifest and checks the digests it returns or the refusal, then
// tries manifest_digest on a ready list. Small builders put the JSON together as text, which
// allows malformed documents that a JSON writer would not produce. The four digests are told apart
// by their letter: kA is the executable's, and kB, kC and kD belong to the geodata files in the
// order of the result.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c'), kD(64, 'd');
// 64 digits with both letter cases in one digest, so lowering it has to work digit by digit.
const std::string kUpper = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789ABCDEF";

// Adds quotes without escaping, so the text must not contain a quote or a backslash.
std::string q(const std::string& text) { return "\"" + text + "\""; }
std::string entry(const std::string& name, const std::string& digest) {
    return "{\"name\":" + q(name) + ",\"sha256\":" + q(digest) + "}";
}
std::string object_manifest(const std::string& executable, const std::string& geodata) {
    return "{\"executable\":{\"sha256\":" + q(executable) + "},\"geodata\":[" + geodata + "]}";
}
// Built from kB, kC and kD during static initialisation, so it has to stay below them in the file.
const std::string kThree = entry("GEOIP.metadb", kB) + "," + entry("GEOSITE.dat", kC) + "," + entry("ASN.mmdb", kD);

TEST(PayloadManifest, ReadsTheDigestsOfEitherForm) {
    struct Case {
        const char* name;
        std::string text;
        PayloadDigests digests;
    };
    // The result is ordered executable, GEOIP, GEOSITE, ASN whatever the order in the manifest:
    // the mixed case lists ASN first and still yields {kA, kB, kC, kD}. The digest "zz" of
    // "extra.dat" does no harm because that name is not needed, and the second "GEOIP.metadb" with
    // "bad" is passed over because the first one counts.
    const Case cases[] = {
        {"objects", object_manifest(kA, kThree), {kA, kB, kC, kD}},
        {"positional records",
         "[[" + q(kA) + "],[[\"GEOIP.metadb\"," + q(kB) + "],[\"GEOSITE.dat\"," + q(kC) + "],[\"ASN.mmdb\"," + q(kD) + "]]]",
         {kA, kB, kC, kD}},
        {"forms mixed", "{\"executable\":[" + q(kA) + "],\"geodata\":[[\"ASN.mmdb\"," + q(kD) + "]," +
                            entry("GEOSITE.dat", kC) + "," + entry("GEOIP.metadb", kB) + "]}",
         {kA, kB, kC, kD}},
        {"upper-case digests, used in lower case", object_manifest(kUpper, entry("GEOIP.metadb", ascii::upper(kB)) + "," +
                                                                              entry("GEOSITE.dat", kC) + "," + entry("ASN.mmdb", kD)),
         {ascii::lower(kUpper), kB, kC, kD}},
        {"other keys anywhere", "{\"v\":2,\"executable\":{\"sha256\":" + q(kA) + ",\"size\":5},\"geodata\":[" +
                                    "{\"name\":\"GEOIP.metadb\",\"sha256\":" + q(kB) + ",\"url\":null}," +
                                    entry("GEOSITE.dat", kC) + "," + entry("ASN.mmdb", kD) + "]}",
         {kA, kB, kC, kD}},
        {"further entries, valid or not", object_manifest(kA, entry("extra.dat", "zz") + "," + kThree), {kA, kB, kC, kD}},
        {"first of a name counts", object_manifest(kA, kThree + "," + entry("GEOIP.metadb", "bad")), {kA, kB, kC, kD}},
    };
    for (const Case& c : cases) {
        auto digests = parse_manifest(c.text);
        ASSERT_TRUE(digests) << c.name << ": " << digests.error().display();
        EXPECT_EQ(*digests, c.digests) << c.name;
    }
}

TEST(PayloadManifest, RefusesWhatBreaksARule) {
    // One digit short of a SHA-256 digest in hexadecimal. It stands before a valid entry of the
    // same name in the first case, where the parser must refuse and not fall back to the second.
    const std::string geoip_63 = entry("GEOIP.metadb", std::string(63, 'b'));
    // The list without GEOIP: used alone it lacks a required file, and after "geoip.metadb" it
    // shows that a name in another case does not fill the gap.
    const std::string rest = entry("GEOSITE.dat", kC) + "," + entry("ASN.mmdb", kD);
    struct Case {
        const char* name;
        std::string text;
    };
    // Entries for names that are not needed still have to be well formed. "x" without a digest, a
    // record of three elements and a name that is a number are refused, although a digest of the
    // wrong length under an unneeded name is accepted above.
    const Case cases[] = {
        {"first of a name invalid, second valid", object_manifest(kA, geoip_63 + "," + kThree)},
        {"executable digest of 63 digits", object_manifest(std::string(63, 'a'), kThree)},
        {"executable digest of 65 digits", object_manifest(std::string(65, 'a'), kThree)},
        {"a non-hexadecimal digit", object_manifest(std::string(63, 'a') + "g", kThree)},
        {"name differs in case", object_manifest(kA, entry("geoip.metadb", kB) + "," + rest)},
        {"a file not listed", object_manifest(kA, rest)},
        {"executable missing", "{\"geodata\":[" + kThree + "]}"},
        {"geodata missing", "{\"executable\":{\"sha256\":" + q(kA) + "}}"},
        {"geodata not an array", "{\"executable\":{\"sha256\":" + q(kA) + "},\"geodata\":{}}"},
        {"an ignored entry without its digest", object_manifest(kA, kThree + ",{\"name\":\"x\"}")},
        {"a record array too long", object_manifest(kA, kThree + ",[\"x\"," + q(kA) + ",1]")},
        {"executable array empty", "{\"executable\":[],\"geodata\":[" + kThree + "]}"},
        {"root array too short", "[[" + q(kA) + "]]"},
        {"digest not a text", "{\"executable\":{\"sha256\":7},\"geodata\":[" + kThree + "]}"},
        {"name not a text", object_manifest(kA, kThree + ",{\"name\":1,\"sha256\":" + q(kA) + "}")},
        {"a key given twice", "{\"executable\":{\"sha256\":" + q(kA) + "},\"geodata\":[" + kThree + "],\"geodata\":[]}"},
        {"text after the document", object_manifest(kA, kThree) + "x"},
        {"not JSON", "executable=" + kA},
        {"root a text", q(kA)},
    };
    for (const Case& c : cases) {
        auto digests = parse_manifest(c.text);
        ASSERT_FALSE(digests) << c.name;
        EXPECT_EQ(digests.error().kind, PayloadError::Kind::ManifestInvalid) << c.name;
    }
}

TEST(PayloadManifest, LooksUpTheFirstEntryOfAnExactName) {
    // "GEOIP.metadb" skips the lower-case name in front, takes the second entry and gives its
    // digest in lower case, so kB and not kC.
    const std::vector<Geodata> geodata = {{"geoip.metadb", kA}, {"GEOIP.metadb", ascii::upper(kB)}, {"GEOIP.metadb", kC}};
    struct Case {
        const char* name;
        std::optional<std::string> digest;
    };
    const Case cases[] = {{"GEOIP.metadb", kB}, {"geoip.metadb", kA}, {"Geoip.metadb", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) {
        auto digest = manifest_digest(geodata, c.name);
        // Turns the result into an optional string, so that a digest found and a name not found
        // can be compared in one line.
        EXPECT_EQ(digest ? std::optional(*digest) : std::nullopt, c.digest) << c.name;
    }
}

}  // namespace
}  // namespace corvent::helper
