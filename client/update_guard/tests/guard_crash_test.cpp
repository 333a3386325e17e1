// The guard's rollback and the health mark stopped at every step: whatever
// is left on disk never loses the backup while "pending.json" exists, never
// drops "pending.json" before the installation is restored and the failure
// recorded, and never removes the backup before the mark is written.
#include <gtest/gtest.h>

#include "guard_test_world.hpp"

namespace corvent::update_guard::guard_crash_test {
namespace {

using guard_world::GuardWorld;

// The uninterrupted run gives the number of file steps, which the tests below then use as the
// range of points to stop at.
std::size_t steps_of_whole_run(const std::function<void(GuardWorld&)>& run) {
    GuardWorld world;
    run(world);
    return world.files.steps();
}

TEST(GuardCrashAtEveryStep, RollbackLeavesARecoverableState) {
    const auto run = [](GuardWorld& world) { return world.run(); };
    const std::size_t total = steps_of_whole_run([&](GuardWorld& world) { (void)run(world); });
    ASSERT_GT(total, 10u);
    // The loop goes one past the total, so with a total of 12 the pass for 13 is a run whose stop
    // never comes, and the finished state meets the same checks.
    for (std::size_t n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("stopped at step " + std::to_string(n));
        GuardWorld world;
        const auto backup_before = world.files.files_below(world.backup);
        world.files.crash_at(n);
        const int code = run(world);
        EXPECT_EQ(world.files.files_below(world.backup), backup_before);
        const bool pending = world.files.exists(world.updates / "pending.json");
        // Files at two depths must both hold the old text, so an installation restored only in
        // part does not count as restored.
        const bool restored = world.files.file(world.install / "Quendara-Windows.exe") == "old exe" &&
                              world.files.file(world.install / "resources" / "ui.dat") == "old ui";
        // Once "pending.json" is gone, the restore and the block record must both be complete,
        // whichever step was the last one reached.
        if (!pending) {
            EXPECT_TRUE(restored);
            EXPECT_EQ(world.files.file(world.updates / "blocked.json"), R"({"version":"1.0.26","attempts":1})");
        }
        // A nonzero exit code means the rollback is still owed, so the record stays and no client
        // may be running from a folder that is half restored.
        if (code != 0) {
            EXPECT_TRUE(pending);
            EXPECT_TRUE(world.processes.started.empty());
        }
        // This holds for either exit code: a client is started only after the old files are back.
        if (!world.processes.started.empty()) {
            EXPECT_TRUE(restored);
        }
    }
}

TEST(GuardCrashAtEveryStep, HealthMarkNeverDropsTheBackupOrPendingEarly) {
    const auto run = [](GuardWorld& world) {
        // A block from an earlier failure is put in place so that its removal can be ordered
        // against the health mark.
        world.files.put_file(world.updates / "blocked.json", R"({"version":"1.0.26","attempts":1})");
        post_update_health_thread(world.updates, "1.0.26", world.files, world.clock, {});
    };
    const std::size_t total = steps_of_whole_run(run);
    ASSERT_GT(total, 3u);
    for (std::size_t n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("stopped at step " + std::to_string(n));
        GuardWorld world;
        world.files.crash_at(n);
        run(world);
        const bool healthy = world.files.file(world.updates / "healthy.json") == R"({"version":"1.0.26"})";
        const bool pending = world.files.exists(world.updates / "pending.json");
        // Dropping either record counts as accepting the new version, so "healthy.json" has to be
        // complete before the first of them goes.
        if (!pending || !world.files.exists(world.updates / "blocked.json")) {
            EXPECT_TRUE(healthy);
        }
        // The rollback folder may disappear only after "pending.json", or a stop in between would
        // leave a pending update with nothing to go back to.
        if (!world.files.exists(world.rollback)) {
            EXPECT_FALSE(pending);
        }
        if (pending) {
            EXPECT_TRUE(world.files.exists(world.backup / "Quendara-Windows.exe"));
        }
    }
}

}  // namespace
}  // namespace corvent::update_guard::guard_crash_test
