// The watchdogs on a fake clock: every tick is driven by the test.
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_watchdogs.hpp"
#include "corvent/bundle/testing/recording_shell.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::testing::FakeClock;

// Keeps one fake clock, file system and shell for a whole test. start may be called again to
// replace the manager, but the clock is not turned back and the shell keeps its counts, so such
// tests measure from values taken beforehand.
class Watchdogs : public ::testing::Test {
protected:
    testing::InMemoryFiles files_;
    BundleSigner signer_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    testing::RecordingShell shell_;
    const fs::path root_ = "C:/data/bundles";
    std::shared_ptr<BundleManager> manager_;

    void put_slot(Slot slot, std::uint64_t version) {
        BundleRecipe recipe;
        recipe.version = version;
        recipe.files["index.html"] = "bundle " + std::to_string(version);
        signer_.write(files_, root_ / slot_directory(slot), recipe);
    }
    // Good 7 in slot a; with `trial`, 8 on trial in slot b.
    void start(bool trial, std::uint32_t faults = 0) {
        put_slot(Slot::A, 7);
        put_slot(Slot::B, 8);
        BundleState state{SlotRef{Slot::A, 7}, {}, {}, {}, {}, 0};
        if (trial) state.trial = Trial{Slot::B, 8, 0, faults, 0};
        BundleSigner::put(files_, root_ / "state.json", state.to_json());
        manager_ = BundleManager::create(BundleOptions{root_, {}, false}, signer_.keys(), files_, clock_);
    }
    // Reads what reached the disk, not what the manager holds. A missing or unreadable state.json
    // gives a default state, so a test that goes on to use the trial needs the save to have
    // worked.
    BundleState saved() {
        return BundleState::parse(files_.content(root_ / "state.json").value_or("")).value_or(BundleState{});
    }
    // Ticks every 5 s from now for `span`; `beat` decides the heartbeat sent
    // before each tick.
    void run(std::chrono::seconds span, std::function<void()> beat = {}) {
        // The end is inclusive and the clock moves after the tick: run(15s) ticks at 0, 5, 10 and
        // 15 s and leaves the clock at 20 s, so a following run does not repeat a tick.
        const auto end = clock_->now() + span;
        while (clock_->now() <= end) {
            if (beat) beat();
            health_tick(*manager_, shell_, clock_->now());
            clock_->advance(5s);
        }
    }
    void ready_with_heartbeats() {
        manager_->mark_ready();
        manager_->heartbeat(true, true);
    }
};

TEST_F(Watchdogs, ReadyTimeoutWaitsFortyFiveOrOneHundredTwentySeconds) {
    for (const bool background : {false, true}) {
        start(true);
        const auto before = clock_->now();
        manager_->mark_ready();  // reported in time: the trial stays
        bundle_ready_timeout_task(*manager_, shell_, background, {});
        // The fake clock records wake-up times and not lengths, so the wait is the difference from
        // the time before the task.
        EXPECT_EQ(clock_->sleeps().back() - before, background ? 120s : 45s);
        EXPECT_EQ(manager_->status().source, "trial");
    }
}

// A missed ready report ends the trial at once, with no faults on record; a blank page is rolled
// back only at the third.
TEST_F(Watchdogs, ATrialThatNeverReportsReadyIsRolledBack) {
    start(true);
    bundle_ready_timeout_task(*manager_, shell_, false, {});
    EXPECT_EQ(manager_->status().to_json(),
              R"({"source":"good","version":7,"pendingVersion":null,"rolledBackVersion":8,"rolledBackReason":"ready-timeout"})");
    EXPECT_EQ(saved().last_rollback, (Rollback{8, "ready-timeout"}));
    EXPECT_EQ(manager_->telemetry(), (std::vector<TelemetryEvent>{{8, "rollback"}}));
    EXPECT_EQ(shell_.reloads(), 1);
    EXPECT_TRUE(shell_.events().empty());
}

TEST_F(Watchdogs, ReadyTimeoutLeavesAGoodBundleAlone) {
    start(false);
    ready_timeout_fired(*manager_, shell_);
    EXPECT_EQ(manager_->status().source, "good");
    EXPECT_EQ(shell_.reloads(), 0);
}

// The first heartbeat argument is false for a blank page, the second tells whether the page is
// visible. A good heartbeat after the first blank one breaks the row, so only the later pair
// counts.
TEST_F(Watchdogs, TwoBlankHeartbeatsInARowAreAFault) {
    start(true);
    manager_->mark_ready();
    health_tick(*manager_, shell_, clock_->now());
    manager_->heartbeat(false, true);
    manager_->heartbeat(true, true);
    clock_->advance(5s);
    health_tick(*manager_, shell_, clock_->now());
    EXPECT_EQ(saved().trial->faults, 0u);

    manager_->heartbeat(false, true);
    manager_->heartbeat(false, true);
    clock_->advance(5s);
    health_tick(*manager_, shell_, clock_->now());
    EXPECT_EQ(saved().trial->faults, 1u);
    EXPECT_EQ(shell_.reloads(), 1);
}

TEST_F(Watchdogs, AVisiblePageWhoseHeartbeatsStopStallsAfterTwentyToTwentyFiveSeconds) {
    start(true);
    ready_with_heartbeats();
    const auto beat = clock_->now();
    // Goes on from where the clock stands and ticks up to `last` after the heartbeat. At 20 s the
    // silence is still allowed and the tick at 25 s finds the stall. The count then starts anew,
    // so 45 s adds nothing and 50 s brings the second fault.
    const auto faults_after_ticks_until = [&](std::chrono::seconds last) {
        while (clock_->now() <= beat + last) {
            health_tick(*manager_, shell_, clock_->now());
            clock_->advance(5s);
        }
        return saved().trial->faults;
    };
    EXPECT_EQ(faults_after_ticks_until(20s), 0u);
    EXPECT_EQ(faults_after_ticks_until(25s), 1u);
    EXPECT_EQ(faults_after_ticks_until(45s), 1u);
    EXPECT_EQ(faults_after_ticks_until(50s), 2u);  // 25 s after the first fault
}

TEST_F(Watchdogs, AnInvisiblePageNeverStallsButEarnsNothingAfterNinetySeconds) {
    start(true);
    manager_->mark_ready();
    manager_->heartbeat(true, false);
    run(600s);
    EXPECT_EQ(saved().trial->faults, 0u);
    // Time counts up to 90 s, which holds one full credit of 60 s; the other 30 s never grow into
    // a second.
    EXPECT_EQ(saved().trial->healthy_secs, 60u);  // only while the heartbeat was at most 90 s old
}

TEST_F(Watchdogs, TheThirdFaultRollsTheTrialBackWithItsReason) {
    // Two faults are already on record, so one pair of blank heartbeats makes the third.
    start(true, 2);
    manager_->mark_ready();
    health_tick(*manager_, shell_, clock_->now());
    manager_->heartbeat(false, true);
    manager_->heartbeat(false, true);
    clock_->advance(5s);
    health_tick(*manager_, shell_, clock_->now());
    EXPECT_EQ(saved().last_rollback, (Rollback{8, "blank"}));
    EXPECT_FALSE(saved().trial.has_value());
    EXPECT_TRUE(saved().is_blocked(8));
    EXPECT_EQ(manager_->status().source, "good");
    EXPECT_EQ(manager_->telemetry(), (std::vector<TelemetryEvent>{{8, "rollback"}}));
    EXPECT_EQ(shell_.reloads(), 1);
}

TEST_F(Watchdogs, AGapOverThirtySecondsCreditsNothingAndRestartsTheStallClock) {
    start(true);
    ready_with_heartbeats();
    health_tick(*manager_, shell_, clock_->now());
    // Without the restart the heartbeat would be 31 s old at the next tick and pass for a stall.
    clock_->advance(31s);
    health_tick(*manager_, shell_, clock_->now());  // slept: no stall, no credit
    run(15s);
    EXPECT_EQ(saved().trial->faults, 0u);
    EXPECT_EQ(saved().trial->healthy_secs, 0u);
    // These ticks fall 20, 25 and 30 s after the restart, and the one at 25 s gives the single
    // fault.
    run(10s);  // now 25 s after the restarted stall clock
    EXPECT_EQ(saved().trial->faults, 1u);

    start(true);
    ready_with_heartbeats();
    health_tick(*manager_, shell_, clock_->now());
    clock_->advance(30s);  // exactly 30 s still counts
    manager_->heartbeat(true, true);
    health_tick(*manager_, shell_, clock_->now());
    // Adds 30 s to the gap of 30 s; the credit of 60 s is reached only if the gap itself was
    // counted.
    run(30s, [&] { manager_->heartbeat(true, true); });
    EXPECT_EQ(saved().trial->healthy_secs, 60u);
}

TEST_F(Watchdogs, TenCreditsPromoteTheTrial) {
    start(true);
    ready_with_heartbeats();
    // The tick at 0 s only starts the count, so by 595 s nine full minutes are credited, which is
    // 540 s. The next run ticks at 600 s, where the tenth credit promotes the trial.
    run(595s, [&] { manager_->heartbeat(true, true); });
    EXPECT_EQ(saved().trial->healthy_secs, 540u);
    EXPECT_TRUE(shell_.events().empty());
    run(5s, [&] { manager_->heartbeat(true, true); });
    const auto state = saved();
    EXPECT_EQ(state.good, (SlotRef{Slot::B, 8}));
    EXPECT_EQ(state.previous, (SlotRef{Slot::A, 7}));
    EXPECT_FALSE(state.trial.has_value());
    EXPECT_EQ(shell_.events(), (std::vector<testing::RecordingShell::Event>{
                                   {"bundle-phase",
                                    R"({"source":"good","version":8,"pendingVersion":null,"rolledBackVersion":null,"rolledBackReason":null})"}}));
    EXPECT_EQ(manager_->telemetry(), (std::vector<TelemetryEvent>{{8, "ready"}}));
}

TEST_F(Watchdogs, AFailedSaveAbandonsTheCredit) {
    start(true);
    ready_with_heartbeats();
    // Comes after start, which has to write its own files first. The credit due at 60 s then
    // cannot be saved.
    files_.stop_after(0);
    run(60s, [&] { manager_->heartbeat(true, true); });
    files_.resume();
    EXPECT_EQ(manager_->state().trial->healthy_secs, 0u);
    // Ticks go from 65 to 125 s. If the lost minute were kept and saved later, the total would be
    // 120 and not 60.
    run(60s, [&] { manager_->heartbeat(true, true); });
    EXPECT_EQ(saved().trial->healthy_secs, 60u);
}

TEST_F(Watchdogs, AStalledGoodBundleIsReloadedAtMostEveryTenMinutes) {
    for (const bool embedded : {false, true}) {
        const int before = shell_.reloads();
        start(false);
        if (embedded) manager_->restore_factory();
        ready_with_heartbeats();
        // The only heartbeat is sent at 0 s, so the first reload comes at 25 s and the second at
        // 625 s; a third would be due at 1225 s, after the run has ended.
        run(1195s);
        EXPECT_EQ(shell_.reloads() - before, 2) << embedded;
        EXPECT_EQ(saved().last_rollback, std::nullopt) << embedded;
    }
}

TEST_F(Watchdogs, TheMonitorTicksEveryFiveSecondsUntilStopped) {
    start(true);
    std::stop_source stop;
    int ticks = 0;
    // The stop on the fourth sleep is what makes the monitor return. The recorded wake-up times
    // are then 5, 10, 15 and 20 s after the start.
    clock_->on_sleep([&] {
        if (++ticks == 4) stop.request_stop();
    });
    const auto begin = clock_->now();
    bundle_health_monitor(*manager_, shell_, stop.get_token());
    const auto sleeps = clock_->sleeps();
    ASSERT_EQ(sleeps.size(), 4u);
    for (std::size_t n = 0; n < sleeps.size(); ++n) {
        EXPECT_EQ(sleeps[n] - begin, std::chrono::seconds(5 * (n + 1)));
    }
}

}  // namespace
}  // namespace corvent::bundle
