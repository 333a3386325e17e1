// The release manifest's rules: the Release record, which releases apply to
// this client, the blocked-version rule, safe file names, and a manifest text
// read as the check reads it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "corvent/update/installer_download.hpp"
#include "corvent/update/release.hpp"
#include "corvent/update/testing/test_signer.hpp"

namespace corvent::update {
namespace release_rules_test {

constexpr std::string_view kHost = "download.example";
// One patch step below good_release's default version, so an unchanged document counts as newer.
const Version kRunning{1, 0, 25};
const std::string kDigest(64, 'a');

// A document that passes the rules as it stands, so a case needs to change only the field it
// tests. The version argument doesn't alter the file name in the package address.
json::Json good_release(std::string_view version = "1.0.26") {
    return json::Json{{"schema", 1},
                      {"brand", "quendara"},
                      {"version", version},
                      {"notes", "fixes"},
                      {"mandatory", false},
                      {"package",
                       {{"url", "https://download.example/files/quendara-1.0.26-setup.exe"},
                        {"sha256", kDigest},
                        {"size", 1048576}}}};
}

struct CheckCase {
    std::string name;
    std::function<void(json::Json&)> change;
    // "accepted", "accepted-forced", "not-newer" or the rejection's text.
    std::string outcome;
};

// Takes the same route as a real document, from text through Release::parse to check_release, and
// folds the possible endings into one word or the rejection's text.
std::string outcome_of(const json::Json& document) {
    const auto release = Release::parse(document.dump());
    if (!release) return "unreadable";
    const auto checked = check_release(*release, "quendara", kRunning, kHost);
    if (!checked) return std::string(to_string(checked.error()));
    // An empty optional inside a successful result means that the release is valid but not newer
    // than the running version.
    if (!*checked) return "not-newer";
    return (*checked)->forced ? "accepted-forced" : "accepted";
}

// Covers each rule at its edges. 209715200 bytes is exactly 200 * 1024 * 1024 and still passes,
// while one more is refused. Port 443 equals no port for https. A minVersion of 1.0.30 lies above
// the running 1.0.25 and forces the update, while an equal one doesn't.
TEST(CheckRelease, DecidesByTheRulesInOrder) {
    const std::vector<CheckCase> cases = {
        {"plain newer release", [](json::Json&) {}, "accepted"},
        {"schema 2", [](json::Json& d) { d["schema"] = 2; }, "unsupported schema"},
        {"another product", [](json::Json& d) { d["brand"] = "other"; }, "wrong brand"},
        {"brand in other case", [](json::Json& d) { d["brand"] = "Quendara"; }, "wrong brand"},
        {"two-part version", [](json::Json& d) { d["version"] = "1.0"; }, "bad version"},
        {"four-part version", [](json::Json& d) { d["version"] = "1.0.26.1"; }, "bad version"},
        {"unreadable minVersion", [](json::Json& d) { d["minVersion"] = "x"; }, "bad version"},
        {"http address", [](json::Json& d) { d["package"]["url"] = "http://download.example/a.exe"; },
         "untrusted package address"},
        {"other host", [](json::Json& d) { d["package"]["url"] = "https://elsewhere.example/a.exe"; },
         "untrusted package address"},
        {"port 8443", [](json::Json& d) { d["package"]["url"] = "https://download.example:8443/a.exe"; },
         "untrusted package address"},
        {"explicit default port", [](json::Json& d) { d["package"]["url"] = "https://download.example:443/a.exe"; },
         "accepted"},
        {"user information", [](json::Json& d) { d["package"]["url"] = "https://u:p@download.example/a.exe"; },
         "untrusted package address"},
        {"fragment", [](json::Json& d) { d["package"]["url"] = "https://download.example/a.exe#x"; },
         "untrusted package address"},
        {"query allowed", [](json::Json& d) { d["package"]["url"] = "https://download.example/a.exe?v=1"; },
         "accepted"},
        {"size 0", [](json::Json& d) { d["package"]["size"] = 0; }, "bad package"},
        {"size 200 MiB", [](json::Json& d) { d["package"]["size"] = 209715200; }, "accepted"},
        {"size over 200 MiB", [](json::Json& d) { d["package"]["size"] = 209715201; }, "bad package"},
        {"63 digits", [](json::Json& d) { d["package"]["sha256"] = std::string(63, 'a'); }, "bad package"},
        {"a g in the digest", [](json::Json& d) { d["package"]["sha256"] = std::string(63, 'a') + "g"; },
         "bad package"},
        {"upper-case digest", [](json::Json& d) { d["package"]["sha256"] = std::string(64, 'F'); }, "accepted"},
        {"same version", [](json::Json& d) { d["version"] = "1.0.25"; }, "not-newer"},
        {"older version with a bad package",
         [](json::Json& d) {
             // Breaks two rules at once. The expected "not-newer" shows that the version is
             // compared before the package address is judged.
             d["version"] = "1.0.24";
             d["package"]["url"] = "http://elsewhere/";
         },
         "not-newer"},
        {"leading zeros", [](json::Json& d) { d["version"] = "01.0.026"; }, "accepted"},
        {"mandatory", [](json::Json& d) { d["mandatory"] = true; }, "accepted-forced"},
        {"minVersion above running", [](json::Json& d) { d["minVersion"] = "1.0.30"; }, "accepted-forced"},
        {"minVersion equal to running", [](json::Json& d) { d["minVersion"] = "1.0.25"; }, "accepted"},
        {"minVersion null", [](json::Json& d) { d["minVersion"] = nullptr; }, "accepted"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one change can't leak into the next.
        auto document = good_release();
        c.change(document);
        EXPECT_EQ(outcome_of(document), c.outcome) << c.name;
    }
}

// The accepted version holds numbers, not the manifest's text, so leading zeros are gone once it
// is formatted.
TEST(CheckRelease, ReportsTheVersionAsFormatted) {
    const auto release = Release::parse(good_release("01.0.026").dump());
    ASSERT_TRUE(release);
    const auto checked = check_release(*release, "quendara", kRunning, kHost);
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ(format_version((*checked)->version), "1.0.26");
}

// Release::parse refuses documents with a wrong shape or type. Wrong values, such as another brand
// or a digest of 63 digits, pass it and are rejected by check_release, as the table above shows.
TEST(ReleaseRecord, ReadsDefaultsAndRefusesBrokenDocuments) {
    auto minimal = good_release();
    minimal.erase("notes");
    minimal.erase("mandatory");
    // An unknown field must not make the document unreadable.
    minimal["extra"] = 1;
    const auto release = Release::parse(minimal.dump());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->notes, "");
    EXPECT_FALSE(release->mandatory);
    // good_release sets neither published nor minVersion, so these two show their defaults without
    // being erased.
    EXPECT_EQ(release->published, "");
    EXPECT_FALSE(release->min_version);

    // Each text has one defect. 4294967296 is 2 to the power of 32, one more than an unsigned
    // 32-bit number can hold, and must be refused instead of wrapping to 0. A repeated key is
    // refused even when both values agree.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"not an object", "[1]"},
        {"repeated key", R"({"schema":1,"schema":1,"brand":"quendara","version":"1.0.26","package":{"url":"u","sha256":"s","size":1}})"},
        {"schema beyond 32 bits", R"({"schema":4294967296,"brand":"quendara","version":"1.0.26","package":{"url":"u","sha256":"s","size":1}})"},
        {"no package", R"({"schema":1,"brand":"quendara","version":"1.0.26"})"},
        {"mandatory as text", R"({"schema":1,"brand":"quendara","version":"1.0.26","mandatory":"yes","package":{"url":"u","sha256":"s","size":1}})"},
    };
    for (const auto& [name, text] : broken) EXPECT_FALSE(Release::parse(text)) << name;
}

// A blocked version is dropped in an automatic check, with the blocked flag left false. A manual
// check keeps the release and sets the flag, so the caller can tell that it had been blocked.
TEST(ApplyUpdateBlock, HidesABlockedReleaseOnlyFromAutomaticChecks) {
    const auto release = Release::parse(good_release().dump());
    ASSERT_TRUE(release);
    // Still an optional, so a case can pass either this or nullopt.
    const auto accepted = *check_release(*release, "quendara", kRunning, kHost);
    struct Case {
        std::string name;
        bool has_release;
        std::optional<std::string> blocked;
        bool manual;
        bool expect_release;
        bool expect_blocked;
    };
    // "01.0.26" and "1.0.26" name the same version but differ as text, and the release is kept:
    // the block compares text, not numbers.
    const std::vector<Case> cases = {
        {"no release", false, "1.0.26", true, false, false},
        {"blocked, automatic", true, "1.0.26", false, false, false},
        {"blocked, manual", true, "1.0.26", true, true, true},
        {"another version blocked", true, "1.0.27", false, true, false},
        {"blocked text not formatted alike", true, "01.0.26", false, true, false},
        {"nothing blocked", true, std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        const auto [kept, blocked] =
            apply_update_block(c.has_release ? accepted : std::nullopt, c.blocked, c.manual);
        EXPECT_EQ(kept.has_value(), c.expect_release) << c.name;
        EXPECT_EQ(blocked, c.expect_blocked) << c.name;
    }
}

TEST(SafeFileName, AllowsOnlyShortPlainNames) {
    // The longest accepted name has 96 characters. Slash, backslash and colon are refused because
    // they can separate path parts or a drive, and "." and ".." because they name folders.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a", true},
        {std::string(96, 'x'), true},
        {"quendara-1.0.26-setup.exe", true},
        {"", false},
        {".", false},
        {"..", false},
        {std::string(97, 'x'), false},
        {"a b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_file_name(name), safe) << name;
}

class ManifestText {
public:
    // key_id only labels the envelope, and the signing key stays the same. A label other than
    // kReleaseKeyId thus gives a correct signature under an id that keys() doesn't list.
    std::string envelope(const json::Json& release, std::string_view key_id = kReleaseKeyId) const {
        return signer_.envelope(release.dump(), key_id);
    }
    std::vector<TrustedKey> keys() const { return signer_.only_trusted_as(kReleaseKeyId); }

private:
    // Generated anew for each object, so envelopes from one ManifestText don't verify with the
    // keys of another.
    testing::TestSigner signer_;
};

// Names the result in the same three ways as a fetch, but reads the text directly, without a
// transport.
std::string read_outcome(std::string_view body, const std::vector<TrustedKey>& keys) {
    const ReleaseCheck check{keys, kHost, kRunning};
    const auto read = read_release_manifest(body, check);
    if (!read) return "failure " + std::to_string(static_cast<int>(read.error()));
    return *read ? "release" : "none";
}

TEST(ReleaseManifestText, AcceptsOnlyVerifiedReleasesWithinTheSizeLimit) {
    const ManifestText text;
    const auto good = text.envelope(good_release());
    // JSON allows trailing spaces, so padding changes neither the envelope's meaning nor its
    // signed payload. The size must be at least that of the good text, or the subtraction would
    // wrap around.
    const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
    const auto tampered = [&] {
        auto changed = good;
        // Swaps one word for another of the same length, so the envelope stays valid JSON and only
        // the signature no longer fits. The word has no characters that JSON escapes, so it can be
        // found inside the quoted payload.
        changed.replace(changed.find("fixes"), 5, "fixed");
        return changed;
    }();
    const std::string malformed = "failure " + std::to_string(static_cast<int>(CheckFailure::Malformed));
    const std::string unverified = "failure " + std::to_string(static_cast<int>(CheckFailure::Unverified));
    const std::string not_for_us = "failure " + std::to_string(static_cast<int>(CheckFailure::NotForUs));
    auto other_brand = good_release();
    other_brand["brand"] = "other";
    // A good signature alone is not enough: signed text that is no release is Malformed, and a
    // release for another product is NotForUs. A signed release that isn't newer than the running
    // 1.0.25 is no failure and simply gives no release.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"signed release", {good, "release"}},
        {"exactly 65536 bytes", {padded(65536), "release"}},
        {"65537 bytes", {padded(65537), malformed}},
        {"another key id", {text.envelope(good_release(), "release-2027-01"), unverified}},
        {"payload changed after signing", {tampered, unverified}},
        {"not an envelope", {"{\"payload\":1}", malformed}},
        {"signed text that is no release", {text.envelope(json::Json{{"schema", 1}}), malformed}},
        {"release for another product", {text.envelope(other_brand), not_for_us}},
        {"replayed older release", {text.envelope(good_release("1.0.25")), "none"}},
    };
    for (const auto& [name, c] : cases) EXPECT_EQ(read_outcome(c.first, text.keys()), c.second) << name;
}

// Both signers use the same key id, so the key lookup succeeds and it is the signature check
// itself that has to refuse the text.
TEST(ReleaseManifestText, IsRefusedUnderAnotherSignersKey) {
    const ManifestText signer;
    const ManifestText other;
    EXPECT_EQ(read_outcome(signer.envelope(good_release()), other.keys()),
              "failure " + std::to_string(static_cast<int>(CheckFailure::Unverified)));
}

}  // namespace release_rules_test
}  // namespace corvent::update
