/*
 * Checks how a BundleManager judges signed release and revocation documents and how a revocation
 * changes the bundles it holds. A test first writes two signed slots and a state.json to in-memory
 * files, because the manager is created on top of them. Documents are built as JSON, wrapped by
 * the signer and passed to the verify calls, which answer with a value or an error word.
 * Revocations to be applied are handed over as plain structs, and their effect is read back from
 * the saved file as well as from the manager. Nothing is downloaded here, so package digests need
 * only the right form.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The manager is given this as its download host. The whole host has to match:
// "download.test.evil" begins with the same text and is still refused.
constexpr std::string_view kHost = "download.test";

// Gives a document that is valid for its version, because the file name in the URL carries the
// same number. A test that edits only the version would get "bundle-untrusted-path" for the stale
// URL, so the rows for versions 7 and 12 change both.
Json release(std::uint64_t version) {
    Json package = Json::object();
    package["url"] = "https://download.test/files/bundle-quendara-" + std::to_string(version) + ".zip";
    package["sha256"] = std::string(64, 'c');
    package["size"] = 1000;
    Json document = Json::object();
    document["schema"] = 1;
    document["kind"] = "ui-bundle";
    document["brand"] = "quendara";
    document["version"] = version;
    document["package"] = package;
    return document;
}

Json revocation(std::uint64_t sequence, std::vector<std::uint64_t> versions) {
    Json document = Json::object();
    document["schema"] = 1;
    document["kind"] = "ui-revoke";
    document["brand"] = "quendara";
    document["sequence"] = sequence;
    document["versions"] = versions;
    return document;
}

// Every test gets fresh files and a fresh signer. The manager is created with signer_.keys(), so
// envelopes from signer_ verify and those of another signer do not.
class BundleDocuments : public ::testing::Test {
protected:
    testing::InMemoryFiles files_;
    BundleSigner signer_;
    const fs::path root_ = "C:/data/bundles";

    // Slot a holds 7, slot b holds 8; the state says which is what.
    std::shared_ptr<BundleManager> start(const BundleState& state) {
        // The recipe for slot a keeps its default version, which is 7; only the second one needs a
        // number.
        BundleRecipe seven, eight;
        eight.version = 8;
        signer_.write(files_, root_ / "slot-a", seven);
        signer_.write(files_, root_ / "slot-b", eight);
        BundleSigner::put(files_, root_ / "state.json", state.to_json());
        return restart();
    }
    // Builds a new manager over the same files, so it knows only what an earlier one wrote to
    // disk.
    std::shared_ptr<BundleManager> restart() {
        return BundleManager::create(BundleOptions{root_, {}, true, std::string(kHost)}, signer_.keys(), files_,
                                     std::make_shared<runtime::testing::FakeClock>());
    }
    // Reads the file and not the manager's memory. A missing or unreadable state.json comes back
    // as a default BundleState, so a test should expect values that differ from the defaults.
    BundleState saved() {
        return BundleState::parse(files_.content(root_ / "state.json").value_or("")).value_or(BundleState{});
    }
};

// Each row edits a valid release of version 9 against a state with 7 as the good bundle and 12
// blocked. A row with two faults fixes the order of the checks: size 0 together with a malformed
// digest must report the size.
TEST_F(BundleDocuments, ReleaseChecksRunInOrder) {
    const auto manager = start(BundleState{SlotRef{Slot::A, 7}, {}, {}, {12}, {}, 0});
    const update::testing::TestSigner stranger;
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        const char* word;  // nullptr: accepted
    };
    // The inner lambda captures the text by value, so the string outlives the call that built the
    // row.
    const auto url = [](std::string text) { return [text](Json& d) { d["package"]["url"] = text; }; };
    // The limits are tested one step outside: 62914561 is 60 * 1024 * 1024 + 1, and
    // 9007199254740992 is 2^53. A schema of the wrong type is a bad manifest, while a readable
    // schema 2 is a wrong one. The shell bounds are inclusive, since 1.0.25 passes as both minimum
    // and maximum while 1.0.26 as minimum and 1.0.24 as maximum fail.
    const Case cases[] = {
        {"as published", [](Json&) {}, nullptr},
        {"unknown keys", [](Json& d) { d["note"] = "x"; d["package"]["mirror"] = 1; }, nullptr},
        {"shell bounds equal the client", [](Json& d) { d["shellMin"] = "1.0.25"; d["shellMax"] = "1.0.25"; }, nullptr},
        {"null shell bounds", [](Json& d) { d["shellMin"] = nullptr; d["shellMax"] = nullptr; }, nullptr},
        {"second path form", url("https://download.test/v1/release/files/bundle-quendara-9.zip"), nullptr},
        {"explicit port 443", url("https://download.test:443/files/bundle-quendara-9.zip"), nullptr},
        {"no package", [](Json& d) { d.erase("package"); }, "bundle-bad-manifest"},
        {"negative size", [](Json& d) { d["package"]["size"] = -1; }, "bundle-bad-manifest"},
        {"schema as text", [](Json& d) { d["schema"] = "1"; }, "bundle-bad-manifest"},
        {"schema 2", [](Json& d) { d["schema"] = 2; }, "bundle-wrong-manifest"},
        {"another kind", [](Json& d) { d["kind"] = "ui-revoke"; }, "bundle-wrong-manifest"},
        {"another brand", [](Json& d) { d["brand"] = "x"; }, "bundle-wrong-manifest"},
        {"size 0 before the digest", [](Json& d) { d["package"]["size"] = 0; d["package"]["sha256"] = "x"; },
         "bundle-too-large"},
        {"size over 60 MiB", [](Json& d) { d["package"]["size"] = 62914561; }, "bundle-too-large"},
        {"upper-case digest", [](Json& d) { d["package"]["sha256"] = std::string(64, 'C'); }, "bundle-invalid-package"},
        {"version over 2^53-1", [](Json& d) { d["version"] = 9007199254740992ULL; }, "bundle-invalid-package"},
        {"shellMin unreadable", [](Json& d) { d["shellMin"] = "1.x.0"; }, "bundle-invalid-shell"},
        {"shellMin above", [](Json& d) { d["shellMin"] = "1.0.26"; }, "bundle-shell-incompatible"},
        {"shellMax below", [](Json& d) { d["shellMax"] = "1.0.24"; }, "bundle-shell-incompatible"},
        {"port 8443", url("https://download.test:8443/files/bundle-quendara-9.zip"), "bundle-untrusted-location"},
        {"query", url("https://download.test/files/bundle-quendara-9.zip?x=1"), "bundle-untrusted-location"},
        {"fragment", url("https://download.test/files/bundle-quendara-9.zip#x"), "bundle-untrusted-location"},
        {"user name", url("https://u@download.test/files/bundle-quendara-9.zip"), "bundle-untrusted-location"},
        {"plain http", url("http://download.test/files/bundle-quendara-9.zip"), "bundle-untrusted-location"},
        {"another host", url("https://download.test.evil/files/bundle-quendara-9.zip"), "bundle-untrusted-location"},
        {"not a URL", url("download.test/files/bundle-quendara-9.zip"), "bundle-untrusted-location"},
        {"leading zero", url("https://download.test/files/bundle-quendara-09.zip"), "bundle-untrusted-path"},
        {"another version's file", url("https://download.test/files/bundle-quendara-8.zip"), "bundle-untrusted-path"},
        {"the good version", [](Json& d) { d["version"] = 7; d["package"]["url"] =
             "https://download.test/files/bundle-quendara-7.zip"; }, "bundle-not-newer"},
        {"a blocked newer version", [](Json& d) { d["version"] = 12; d["package"]["url"] =
             "https://download.test/files/bundle-quendara-12.zip"; }, "bundle-blocked"},
    };
    for (const Case& c : cases) {
        // A fresh document for each row keeps one row's edit out of the next.
        Json document = release(9);
        c.edit(document);
        // Verifying must leave the state alone: several rows in turn have version 9 accepted by
        // this same manager, and later rows still count on 7 being the newest held.
        const auto result = manager->verify_release(signer_.envelope(document));
        if (c.word == nullptr) {
            // An assertion stops the test here because the next line reads the value. The error in
            // the message is evaluated only when the assertion fails.
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
            EXPECT_EQ(result->version, 9u) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.word) << c.name;
        }
    }
    // The document and the key id are the accepted ones and only the signing key differs, so the
    // signature alone causes the refusal.
    EXPECT_EQ(manager->verify_release(stranger.envelope(*json::dump_compact(release(9)), update::kUiBundleKeyId))
                  .error(),
              "bundle-bad-signature");
}

TEST_F(BundleDocuments, ANewerReleaseWaitsWhileATrialIsPending) {
    // Both slots are taken, a by the good bundle and b by the trial. Version 9 is newer but has
    // nowhere to go; version 8 equals the trial and is refused as not newer, so that check comes
    // before the one for a free slot.
    const auto manager = start(BundleState{SlotRef{Slot::A, 7}, Trial{Slot::B, 8, 0, 0, 0}, {}, {}, {}, 0});
    EXPECT_EQ(manager->verify_release(signer_.envelope(release(9))).error(), "bundle-slots-busy");
    EXPECT_EQ(manager->verify_release(signer_.envelope(release(8))).error(), "bundle-not-newer");
}

TEST_F(BundleDocuments, RevocationListsAreReadStrictly) {
    const auto manager = start(BundleState{});
    // The same number 256 times: the limit counts entries, and duplicates do not make a list
    // unreadable.
    std::vector<std::uint64_t> many(256, 5);
    struct Case {
        const char* name;
        Json document;
        bool readable;
    };
    Json unknown = revocation(1, {3});
    unknown["note"] = true;
    Json no_versions = revocation(1, {});
    no_versions.erase("versions");
    // An empty list is readable but a missing one is not. Sequence and versions start at 1, and
    // 2^53 is the first version that is too large.
    const Case cases[] = {
        {"empty list", revocation(1, {}), true},
        {"256 versions", revocation(1, many), true},
        {"unknown key", unknown, true},
        {"257 versions", revocation(1, std::vector<std::uint64_t>(257, 5)), false},
        {"no versions", no_versions, false},
        {"sequence 0", revocation(0, {3}), false},
        {"version 0", revocation(1, {0}), false},
        {"version over 2^53-1", revocation(1, {9007199254740992ULL}), false},
    };
    for (const Case& c : cases) {
        const auto result = manager->verify_revocation(signer_.envelope(c.document));
        EXPECT_EQ(result.has_value(), c.readable) << c.name;
        if (!c.readable) {
            EXPECT_EQ(result.error(), "bundle-revoke-invalid") << c.name;
        }
    }
    const update::testing::TestSigner stranger;
    // The list itself is readable, so the separate word shows that a bad signature is not reported
    // as a bad list.
    EXPECT_EQ(manager->verify_revocation(stranger.envelope(*json::dump_compact(revocation(1, {})), "bundle-2026-11"))
                  .error(),
              "bundle-revoke-signature");
}

TEST_F(BundleDocuments, RevokingTheActiveTrialRollsItBackOnce) {
    const auto manager = start(BundleState{SlotRef{Slot::A, 7}, Trial{Slot::B, 8, 0, 0, 0}, {}, {}, {}, 0});
    ASSERT_EQ(manager->status().source, "trial");
    // The result is true when the shown bundle changes, here from the trial back to the good one.
    EXPECT_TRUE(manager->apply_revocation(Revocation{4, {8}}));
    EXPECT_EQ(manager->status().source, "good");
    EXPECT_EQ(saved().last_rollback, (Rollback{8, "revoked"}));
    EXPECT_TRUE(saved().is_blocked(8));
    EXPECT_EQ(saved().revoke_sequence, 4u);
    // The rollback is queued for telemetry under the version that was withdrawn, not the one now
    // shown.
    EXPECT_EQ(manager->telemetry(), (std::vector<TelemetryEvent>{{8, "rollback"}}));
    EXPECT_FALSE(manager->apply_revocation(Revocation{4, {8}}));  // applied again: nothing changes
}

TEST_F(BundleDocuments, RevokingTrialAndGoodNamesTheGoodBundle) {
    const auto manager = start(BundleState{SlotRef{Slot::A, 7}, Trial{Slot::B, 8, 0, 0, 0}, {}, {}, {}, 0});
    EXPECT_TRUE(manager->apply_revocation(Revocation{1, {8, 7}}));
    // The state keeps a single rollback, so with both bundles revoked the good one, 7, is recorded
    // and not the trial. No previous bundle exists to take over, which leaves the factory source.
    EXPECT_EQ(saved().last_rollback, (Rollback{7, "revoked"}));
    EXPECT_EQ(saved().blocked, (std::vector<std::uint64_t>{8, 7}));
    EXPECT_EQ(manager->status().source, "factory");
}

TEST_F(BundleDocuments, AnUnheldVersionIsOnlyBlocked) {
    const auto manager = start(BundleState{SlotRef{Slot::A, 7}, {}, {}, {}, {}, 2});
    // False does not mean that nothing was saved: the version is blocked and the sequence moves
    // from 2 to 3, but the shown bundle stays.
    EXPECT_FALSE(manager->apply_revocation(Revocation{3, {42}}));
    EXPECT_EQ(saved(), (BundleState{SlotRef{Slot::A, 7}, {}, {}, {42}, {}, 3}));
    EXPECT_EQ(manager->status().source, "good");
}

TEST_F(BundleDocuments, OlderDocumentsAreRefusedAgainstTheSavedStateAlsoAfterARestart) {
    auto manager = start(BundleState{SlotRef{Slot::A, 7}, {}, {}, {}, {}, 0});
    // Version 3 is held in neither slot, so the result is false, yet sequence 5 and the block
    // reach the file. The restart below has to find them there.
    ASSERT_TRUE(manager->apply_revocation(Revocation{5, {3}}) == false);
    manager = restart();
    // A replayed lower sequence that lists the good bundle changes nothing.
    EXPECT_FALSE(manager->apply_revocation(Revocation{4, {7}}));
    EXPECT_EQ(saved().good, (SlotRef{Slot::A, 7}));
    EXPECT_EQ(saved().revoke_sequence, 5u);
    // A replayed release of the good or an older version is not newer.
    EXPECT_EQ(manager->verify_release(signer_.envelope(release(7))).error(), "bundle-not-newer");
    EXPECT_EQ(manager->verify_release(signer_.envelope(release(6))).error(), "bundle-not-newer");
    // Version 3 is older than the good bundle too, but the block is reported first. Version 6
    // above is not blocked and gets the other word.
    EXPECT_EQ(manager->verify_release(signer_.envelope(release(3))).error(), "bundle-blocked");
}

}  // namespace
}  // namespace corvent::bundle
