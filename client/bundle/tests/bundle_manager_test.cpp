/*
 * Runs BundleManager over the in-memory files through installs, starts, rollbacks and crashes. A
 * test seeds the slots and state.json, creates a manager with start(), and reads state.json back
 * to see what was kept; another start() on the same files_ plays the next program start. Index
 * pages carry their version as text, so page() tells which bundle is shown. Seeding goes before
 * start(), and failures are armed after it unless the start itself is under test.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;

class BundleManagerTest : public ::testing::Test {
protected:
    testing::InMemoryFiles files_;
    BundleSigner signer_;
    std::shared_ptr<runtime::testing::FakeClock> clock_ = std::make_shared<runtime::testing::FakeClock>();
    const fs::path root_ = "C:/data/bundles";

    std::shared_ptr<BundleManager> start(std::optional<fs::path> install = std::nullopt) {
        return BundleManager::create(BundleOptions{root_, install, false}, signer_.keys(), files_, clock_);
    }
    fs::path source(std::uint64_t version, BundleRecipe recipe = {}) {
        recipe.version = version;
        recipe.files["index.html"] = "bundle " + std::to_string(version);
        const fs::path dir = "C:/src/v" + std::to_string(version);
        (void)files_.remove_tree(dir);
        signer_.write(files_, dir, recipe);
        return dir;
    }
    // Empties the slot first, so no file of an earlier bundle stays and a hold ends. state.json is
    // untouched.
    void put_slot(Slot slot, std::uint64_t version) {
        (void)files_.remove_tree(root_ / slot_directory(slot));
        BundleRecipe recipe;
        recipe.version = version;
        recipe.files["index.html"] = "bundle " + std::to_string(version);
        signer_.write(files_, root_ / slot_directory(slot), recipe);
    }
    // Tests fill BundleState in this order: good, trial, previous, blocked versions, last
    // rollback, revoke sequence.
    void put_state(const BundleState& state) { BundleSigner::put(files_, root_ / "state.json", state.to_json()); }
    BundleState saved_state() {
        const auto text = files_.content(root_ / "state.json");
        // A state file that is missing or does not parse reads as an empty state, so a check for
        // an entry then fails.
        return text ? BundleState::parse(*text).value_or(BundleState{}) : BundleState{};
    }
    static std::string page(const BundleManager& manager) {
        const auto answer = manager.asset("/index.html");
        return answer.kind == AssetAnswer::Kind::Found ? answer.bytes : "<embedded>";
    }
};

TEST_F(BundleManagerTest, StartsOnTheEmbeddedUiWithNothingInstalled) {
    const auto manager = start();
    EXPECT_EQ(manager->status().to_json(),
              R"({"source":"factory","version":0,"pendingVersion":null,"rolledBackVersion":null,"rolledBackReason":null})");
    // UseEmbedded hands the request to the embedded UI, unlike NotFound, which an active bundle
    // gives for a file it lacks.
    EXPECT_EQ(manager->asset("/index.html").kind, AssetAnswer::Kind::UseEmbedded);
}

TEST_F(BundleManagerTest, InstallsIntoTheFreeSlotAndShowsTheTrialAtTheNextStart) {
    put_slot(Slot::A, 7);
    put_state(BundleState{SlotRef{Slot::A, 7}, {}, {}, {}, {}, 0});
    auto manager = start();
    EXPECT_EQ(page(*manager), "bundle 7");
    ASSERT_EQ(manager->install_from_dir(source(8)), 8u);
    EXPECT_EQ(saved_state().trial, (Trial{Slot::B, 8, 0, 0, 0}));
    EXPECT_EQ(page(*manager), "bundle 7");  // the running UI stays
    // Version 8 is already there as the trial. Version 9 would be newer, but A is good and B the
    // trial, so both slots are taken.
    EXPECT_EQ(manager->install_from_dir(source(8)).error(), "not-newer");
    EXPECT_EQ(manager->install_from_dir(source(9)).error(), "no-free-slot");

    manager = start();
    EXPECT_EQ(manager->status().source, "trial");
    EXPECT_EQ(page(*manager), "bundle 8");
    // The start itself counts and saves the attempt; mark_ready() sets it back to 0.
    EXPECT_EQ(saved_state().trial->attempts, 1u);
    EXPECT_EQ(manager->asset("/missing.js").kind, AssetAnswer::Kind::NotFound);
    manager->mark_ready();
    EXPECT_TRUE(manager->ready());
    EXPECT_EQ(saved_state().trial->attempts, 0u);
}

TEST_F(BundleManagerTest, RollsATrialBackAtStartWhenItMayNotRunAgain) {
    struct Case {
        const char* name;
        Trial trial;
        std::vector<std::uint64_t> blocked;
        std::string source;
        std::optional<Rollback> rollback;
    };
    // In Trial the third value is the attempts and the fourth the faults. One attempt still runs
    // and is saved as 2, and a start that finds 2 rolls back; with faults, 2 still runs and 3
    // rolls back. A version already blocked is dropped without a new rollback record. In the last
    // case slot B holds 8 while the state says 9.
    const Case cases[] = {
        {"attempts 1 runs once more", Trial{Slot::B, 8, 1, 0, 0}, {}, "trial", std::nullopt},
        {"attempts 2", Trial{Slot::B, 8, 2, 0, 0}, {}, "good", Rollback{8, "not-ready"}},
        {"faults 2 runs", Trial{Slot::B, 8, 0, 2, 0}, {}, "trial", std::nullopt},
        {"faults 3", Trial{Slot::B, 8, 0, 3, 0}, {}, "good", Rollback{8, "runtime-fault"}},
        {"blocked goes without a record", Trial{Slot::B, 8, 0, 0, 0}, {8}, "good", std::nullopt},
        {"slot holds another version", Trial{Slot::B, 9, 0, 0, 0}, {}, "good", Rollback{9, "version-mismatch"}},
    };
    for (const Case& c : cases) {
        put_slot(Slot::A, 7);
        put_slot(Slot::B, 8);
        put_state(BundleState{SlotRef{Slot::A, 7}, c.trial, {}, c.blocked, {}, 0});
        const auto manager = start();
        EXPECT_EQ(manager->status().source, c.source) << c.name;
        EXPECT_EQ(saved_state().last_rollback, c.rollback) << c.name;
        if (c.source == "trial") {
            EXPECT_EQ(saved_state().trial->attempts, c.trial.attempts + 1) << c.name;
        }
        if (c.rollback) {
            EXPECT_TRUE(saved_state().is_blocked(c.rollback->version)) << c.name;
            EXPECT_EQ(manager->telemetry(), (std::vector<TelemetryEvent>{{c.rollback->version, "rollback"}})) << c.name;
        }
    }
}

TEST_F(BundleManagerTest, DemotesABrokenGoodBundleToPrevious) {
    put_slot(Slot::A, 7);
    put_slot(Slot::B, 6);
    // The manifest keeps the hash of the original page, so this file no longer matches; the
    // previous bundle becomes good and 7 is recorded as rolled back.
    BundleSigner::put(files_, root_ / "slot-a/index.html", "tampered");
    put_state(BundleState{SlotRef{Slot::A, 7}, {}, SlotRef{Slot::B, 6}, {}, {}, 0});
    const auto manager = start();
    EXPECT_EQ(page(*manager), "bundle 6");
    EXPECT_EQ(saved_state().good, (SlotRef{Slot::B, 6}));
    EXPECT_EQ(saved_state().last_rollback, (Rollback{7, "file-mismatch"}));
}

TEST_F(BundleManagerTest, AFileHeldOpenSkipsItsBundleForThisStartOnly) {
    put_slot(Slot::A, 7);
    put_slot(Slot::B, 6);
    files_.hold_file(root_ / "slot-a/index.html");
    const BundleState before{SlotRef{Slot::A, 7}, {}, SlotRef{Slot::B, 6}, {}, {}, 0};
    put_state(before);
    auto manager = start();
    EXPECT_EQ(page(*manager), "bundle 6");
    // A read refused by a hold says nothing about the content, so the state stays as it was and 7
    // gets its turn again.
    EXPECT_EQ(saved_state(), before);

    put_slot(Slot::A, 7);  // the scanner let go
    manager = start();
    EXPECT_EQ(page(*manager), "bundle 7");
}

TEST_F(BundleManagerTest, ATrialIsNeverShownBeforeItsAttemptIsSaved) {
    put_slot(Slot::A, 7);
    put_slot(Slot::B, 8);
    put_state(BundleState{SlotRef{Slot::A, 7}, Trial{Slot::B, 8, 0, 0, 0}, {}, {}, {}, 0});
    // From the fourth step on, reads fail as well as writes, so slot A cannot be used either and
    // the start ends on the embedded UI.
    files_.stop_after(3);  // the state file can be read, nothing written
    const auto manager = start();
    EXPECT_EQ(manager->status().source, "factory");
    files_.resume();
}

TEST_F(BundleManagerTest, InstallingOverPreviousDropsItFromTheStateFirst) {
    const auto src = source(8);
    // Whichever step fails, a previous entry left in "state.json" still names
    // its own files.
    for (std::uint64_t step = 1;; ++step) {
        put_slot(Slot::A, 7);
        put_slot(Slot::B, 6);
        put_state(BundleState{SlotRef{Slot::A, 7}, {}, SlotRef{Slot::B, 6}, {}, {}, 0});
        const auto manager = start();
        // Reset after start(), so step 1 is the first file operation of the installation. Each
        // round fails one step further on, until a round succeeds.
        files_.reset_steps();
        files_.fail_step(step);
        const auto result = manager->install_from_dir(src);
        files_.resume();
        const auto state = saved_state();
        if (state.previous) {
            // If slot B were overwritten while the state still named 6 there, this check would
            // find the wrong bundle.
            EXPECT_TRUE(manager->verify_slot(6, Slot::B).has_value()) << step;
        }
        if (result.has_value()) {
            EXPECT_FALSE(state.previous.has_value());
            EXPECT_EQ(state.trial, (Trial{Slot::B, 8, 0, 0, 0}));
            break;
        }
        ASSERT_LT(step, 500u) << "the installation never succeeded";
    }
}

TEST_F(BundleManagerTest, ACrashAtAnyStepOfAnInstallationKeepsTheGoodBundle) {
    put_slot(Slot::A, 7);
    const BundleState seeded{SlotRef{Slot::A, 7}, {}, {}, {3, 5}, Rollback{5, "stall"}, 11};
    const auto src = source(8);
    // A crash is played by refusing everything after the given number of steps, starting with 0,
    // where no file operation of the installation gets through. The state and slot B are seeded
    // anew each round.
    for (std::uint64_t step = 0;; ++step) {
        put_state(seeded);
        (void)files_.remove_tree(root_ / "slot-b");
        auto manager = start();
        files_.stop_after(step);
        const auto result = manager->install_from_dir(src);
        files_.resume();
        manager.reset();

        // The next start.
        manager = start();
        const auto state = saved_state();
        EXPECT_EQ(state.blocked, seeded.blocked) << step;
        EXPECT_EQ(state.revoke_sequence, 11u) << step;
        EXPECT_EQ(state.good, seeded.good) << step;
        for (const auto& name : files_.tree(root_)) {
            EXPECT_FALSE(name.starts_with(".incoming-")) << step << ": " << name;
        }
        // Either the trial was saved, and then bundle 8 must be able to run, or it was not, and
        // then 7 runs and the same installation can be repeated.
        if (state.trial) {
            EXPECT_EQ(page(*manager), "bundle 8") << step;
        } else {
            EXPECT_EQ(page(*manager), "bundle 7") << step;
            EXPECT_EQ(manager->install_from_dir(src), 8u) << step;  // a retry succeeds
        }
        if (result.has_value()) break;
        ASSERT_LT(step, 500u) << "the installation never finished";
    }
}

TEST_F(BundleManagerTest, RestoringTheFactoryUiKeepsTheRecords) {
    put_slot(Slot::A, 7);
    put_state(BundleState{SlotRef{Slot::A, 7}, {}, {}, {4}, Rollback{4, "revoked"}, 3});
    const auto manager = start();
    manager->restore_factory();
    EXPECT_EQ(manager->status().source, "factory");
    // The bundles are let go, but the blocked versions, the last rollback and the sequence stay,
    // so version 4 is still blocked after a restore.
    EXPECT_EQ(saved_state(), (BundleState{{}, {}, {}, {4}, Rollback{4, "revoked"}, 3}));
}

TEST_F(BundleManagerTest, LeftoverStagingFoldersGoAtTheStart) {
    BundleSigner::put(files_, root_ / ".incoming-1234/index.html", "x");
    BundleSigner::put(files_, root_ / ".remote-5678/payload.zip", "x");
    BundleSigner::put(files_, root_ / "keep/index.html", "x");
    (void)start();
    EXPECT_FALSE(files_.exists(root_ / ".incoming-1234"));
    EXPECT_FALSE(files_.exists(root_ / ".remote-5678"));
    // A folder without one of the staging prefixes stays, even though the state does not name it.
    EXPECT_TRUE(files_.exists(root_ / "keep/index.html"));
}

TEST_F(BundleManagerTest, TelemetryQueueKeepsEightDistinctEvents) {
    const auto manager = start();
    manager->queue_telemetry(0, "rollback");
    for (std::uint64_t v = 1; v <= 9; ++v) manager->queue_telemetry(v, "ready");
    manager->queue_telemetry(9, "ready");
    const auto queued = manager->telemetry();
    ASSERT_EQ(queued.size(), 8u);
    // Versions 1 to 9 compete for eight places, and 1, the older end, is gone. Had the repeated 9
    // been stored, the front would be 3.
    EXPECT_EQ(queued.front(), (TelemetryEvent{2, "ready"}));
    EXPECT_EQ(queued.back(), (TelemetryEvent{9, "ready"}));
}

TEST_F(BundleManagerTest, WithoutARootOnlyTheEmbeddedUiShows) {
    const auto manager = BundleManager::create(BundleOptions{}, signer_.keys(), files_, clock_);
    // The source is a complete signed bundle, so the missing root is what refuses it.
    EXPECT_EQ(manager->install_from_dir(source(8)).error(), kNoRootText);
    EXPECT_EQ(manager->verify_slot(8, Slot::A).error(), VerifyError::NoRoot);
}

}  // namespace
}  // namespace corvent::bundle
