// The guard's decisions over the in-memory files, a scripted process table
// and the fake clock: when it starts watching, each verdict, the rollback and
// its failures; and the new client's health mark.
#include "corvent/update_guard/update_guard.hpp"

#include <gtest/gtest.h>

#include "corvent/update_guard/block_record.hpp"
#include "guard_test_world.hpp"

namespace corvent::update_guard::guard_decisions_test {
namespace {

using namespace std::chrono_literals;
using guard_world::GuardWorld;
using guard_world::kWallStart;
using std::chrono::milliseconds;

// The first query by name marks the moment watching starts, since the wait for the old client asks
// by pid instead. An unreadable table counts as gone, so it costs no wait, while a client that
// stays listed holds the guard back for 60 s and no longer.
TEST(UpdateGuardWaitsForOldClient, WatchingStartsWhenTheOldClientIsGoneOrAfterSixtySeconds) {
    struct Case {
        const char* name;
        std::function<std::optional<bool>(std::uint32_t)> listed;
        milliseconds watch_starts;
    };
    const std::vector<Case> cases = {
        {"gone at once", [](std::uint32_t) { return false; }, 0ms},
        {"table unreadable", [](std::uint32_t) { return std::nullopt; }, 0ms},
        {"still listed after 60 s", [](std::uint32_t) { return true; }, 60'000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        // Set once and then left alone, because the watch may repeat the query and later times
        // would hide when it began.
        std::optional<milliseconds> first_watch;
        world.processes.listed = c.listed;
        world.processes.named = [&](std::string_view) -> std::optional<std::vector<std::uint32_t>> {
            if (!first_watch) first_watch = world.elapsed();
            return std::vector<std::uint32_t>{};
        };
        world.files.put_file(world.updates / "healthy.json", R"({"version":"1.0.26"})");
        EXPECT_EQ(world.run(), 0);
        // Ends the test here if no query by name came, as the next line dereferences the optional.
        ASSERT_TRUE(first_watch);
        EXPECT_EQ(*first_watch, c.watch_starts);
    }
}

// The end at 3.2 s falls between two polls: with half-second polls the client is still listed at
// 3.0 s and found gone at 3.5 s, which is when watching has to start.
TEST(UpdateGuardWaitsForOldClient, OldClientEndingMidWaitStartsWatchingAtTheNextPoll) {
    GuardWorld world;
    std::optional<milliseconds> first_watch;
    world.processes.listed = [&](std::uint32_t pid) -> std::optional<bool> {
        // Matching the pid also checks that the guard asks about the configured one: any other pid
        // would read as gone at once and watching would start at 0 s.
        return pid == 4242 && world.elapsed() < 3'200ms;
    };
    world.processes.named = [&](std::string_view) -> std::optional<std::vector<std::uint32_t>> {
        if (!first_watch) first_watch = world.elapsed();
        return std::vector<std::uint32_t>{};
    };
    world.files.put_file(world.updates / "healthy.json", R"({"version":"1.0.26"})");
    EXPECT_EQ(world.run(), 0);
    EXPECT_EQ(first_watch, std::optional<milliseconds>(3'500ms));
}

// One scripted life of the new client and the outcome it must lead to. The client is listed from
// runs_from up to but not including runs_until, so equal values mean it is never listed.
struct VerdictCase {
    const char* name;
    milliseconds runs_from;
    milliseconds runs_until;
    std::optional<std::pair<milliseconds, std::string>> healthy_mark;  // written at this time
    std::string log_tail;  // the line after its time stamp
    bool rolled_back;
};

// The expected times follow from a watch that polls every 2 s and gives up at 180 s. A mark
// written at 27 s is first seen by the poll at 28 s, hence 28000. A rollback at the limit logs
// 182000, the 180 s plus the 2 s wait after ending the client. A mark for another version, or one
// that does not parse, counts as no mark, so those rows run to the limit too.
TEST(UpdateGuardVerdicts, EachWayTheNewClientBehavesEndsInItsVerdict) {
    const std::vector<VerdictCase> cases = {
        {"healthy mark after 27 s", 1s, 1h, std::pair{27s, std::string(R"({"version":"1.0.26"})")},
         "from=1.0.25 to=1.0.26 verdict=healthy reason=healthy-flag seen_running=true elapsed_ms=28000", false},
        {"never listed", 1h, 1h, std::nullopt,
         "from=1.0.25 to=1.0.26 verdict=rollback reason=never-started seen_running=false elapsed_ms=182000", true},
        // Seen last at 8 s: the first poll 8 s later (16 s) decides, and
        // the log follows the 2 s wait after ending it.
        {"runs 10 s and exits", 0s, 10s, std::nullopt,
         "from=1.0.25 to=1.0.26 verdict=rollback reason=exited seen_running=true elapsed_ms=18000", true},
        {"runs but never marks", 0s, 1h, std::nullopt,
         "from=1.0.25 to=1.0.26 verdict=rollback reason=never-healthy seen_running=true elapsed_ms=182000", true},
        {"mark of another version", 0s, 1h, std::pair{20s, std::string(R"({"version":"1.0.27"})")},
         "from=1.0.25 to=1.0.26 verdict=rollback reason=never-healthy seen_running=true elapsed_ms=182000", true},
        {"mark that is no record", 0s, 1h, std::pair{20s, std::string("1.0.26")},
         "from=1.0.25 to=1.0.26 verdict=rollback reason=never-healthy seen_running=true elapsed_ms=182000", true},
        {"gone for 6 s only, then back", 0s, 1h, std::nullopt,
         "from=1.0.25 to=1.0.26 verdict=rollback reason=never-healthy seen_running=true elapsed_ms=182000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        // The gap row is recognised by its name, so renaming that row without changing this prefix
        // would silently turn it into a plain "never marks" case.
        const bool gap = std::string(c.name).starts_with("gone for 6 s");
        world.processes.named = [&](std::string_view name) -> std::optional<std::vector<std::uint32_t>> {
            EXPECT_EQ(name, "Quendara-Windows.exe");
            const auto now = world.elapsed();
            // The mark appears from inside the process query, which lets it arrive in the middle
            // of the run without a second thread. Later queries write the same content again,
            // which changes nothing.
            if (c.healthy_mark && now >= c.healthy_mark->first) {
                world.files.put_file(world.updates / "healthy.json", c.healthy_mark->second);
            }
            // The polls at 10, 12 and 14 s miss the client and the one at 16 s finds it again. At
            // 14 s it was last seen 6 s ago, short of the 8 s that count as an exit, so the run
            // must go on to the time limit.
            const bool in_gap = gap && now >= 10s && now < 16s;
            if (now >= c.runs_from && now < c.runs_until && !in_gap) return std::vector<std::uint32_t>{777};
            return std::vector<std::uint32_t>{};
        };
        EXPECT_EQ(world.run(), 0);
        const std::string log = world.log();
        // substr(21) throws on a shorter string, so a missing or cut-off log has to end the test
        // before that call.
        ASSERT_GE(log.size(), 22u);
        // The time stamp and the space after it take up the first 21 characters. Comparing all of
        // the rest also proves that the run logged a single line.
        EXPECT_EQ(log.substr(21), c.log_tail + "\n");
        EXPECT_EQ(world.files.file(world.install / "Quendara-Windows.exe"), c.rolled_back ? "old exe" : "new exe");
        EXPECT_EQ(world.processes.started.size(), c.rolled_back ? 1u : 0u);
        // A healthy verdict leaves the pending mark where it is, as removing it is the new
        // client's job in post_update_health_thread. A rollback removes it.
        EXPECT_EQ(world.files.exists(world.updates / "pending.json"), !c.rolled_back);
    }
}

// Two processes stay listed and no healthy mark comes, so the run ends in never-healthy and goes
// through each step of the rollback.
TEST(UpdateGuardRollback, RestoresTheBackupRecordsTheFailureAndStartsTheOldClient) {
    GuardWorld world;
    world.processes.named = [](std::string_view) { return std::vector<std::uint32_t>{777, 778}; };
    EXPECT_EQ(world.run(), 0);
    // Only the pids the query listed are ended; files only the new version
    // has stay, the rest is the backup again.
    EXPECT_EQ(world.processes.ended, (std::vector<std::uint32_t>{777, 778}));
    // The restore copies over the installation without clearing it first, which is why
    // added-by-new.dll survives next to the two restored files.
    EXPECT_EQ(world.files.files_below(world.install),
              (std::map<std::string, std::string>{{"Quendara-Windows.exe", "old exe"},
                                                  {"added-by-new.dll", "new only"},
                                                  {"resources/ui.dat", "old ui"}}));
    // A first failure is counted without a blockedAt time; that field appears from the second
    // failure on.
    EXPECT_EQ(world.files.file(world.updates / "blocked.json"), R"({"version":"1.0.26","attempts":1})");
    EXPECT_EQ(world.files.file(world.updates / "rolled-back.json"),
              R"({"failedVersion":"1.0.26","reason":"never-healthy","restoredVersion":"1.0.25"})");
    EXPECT_FALSE(world.files.exists(world.updates / "pending.json"));
    // The restore copies the backup and does not move it, so the old version is still there
    // afterwards.
    EXPECT_TRUE(world.files.exists(world.backup / "Quendara-Windows.exe"));
    EXPECT_EQ(world.processes.started, (std::vector<std::filesystem::path>{world.install / "Quendara-Windows.exe"}));
}

// The count goes up only when the stored record names the same version; a record of another
// version, or one that does not parse, makes this the first failure. From two attempts on,
// blockedAt is set to the current time, replacing an older one. At 4294967295, the largest 32-bit
// value, the count stays put, since adding one would wrap to 0 and lift the block.
TEST(UpdateGuardRollback, RepeatedFailuresOfOneVersionCountUpAndBlockIt) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string written;
    };
    // No client is ever listed here, so the watch runs its 180 s and the 2 s wait follows before
    // the block is written: 1800000000 + 182 = 1800000182.
    const auto now = std::to_string(kWallStart + 182);
    const std::vector<Case> cases = {
        {"first failure", std::nullopt, R"({"version":"1.0.26","attempts":1})"},
        {"second failure", R"({"version":"1.0.26","attempts":1})",
         R"({"version":"1.0.26","attempts":2,"blockedAt":)" + now + "}"},
        {"third failure renews the time", R"({"version":"1.0.26","attempts":2,"blockedAt":5})",
         R"({"version":"1.0.26","attempts":3,"blockedAt":)" + now + "}"},
        {"another version starts again", R"({"version":"1.0.27","attempts":4,"blockedAt":5})",
         R"({"version":"1.0.26","attempts":1})"},
        {"count saturates", R"({"version":"1.0.26","attempts":4294967295,"blockedAt":5})",
         R"({"version":"1.0.26","attempts":4294967295,"blockedAt":)" + now + "}"},
        {"unreadable record counts as none", "{", R"({"version":"1.0.26","attempts":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        if (c.stored) world.files.put_file(world.updates / "blocked.json", *c.stored);
        EXPECT_EQ(world.run(), 0);
        EXPECT_EQ(world.files.file(world.updates / "blocked.json"), c.written);
    }
}

// Up to the point where the block is recorded, a failure makes the whole rollback fail: the guard
// returns 1, keeps the pending mark, writes no notice and starts no client. Each row breaks one
// step on that path.
TEST(UpdateGuardRollback, FailureBeforeTheBlockIsRecordedKeepsPendingAndStartsNothing) {
    struct Case {
        const char* name;
        // Receives the operation's name and its path, and returns true for the calls that are to
        // fail.
        std::function<bool(std::string_view, const std::filesystem::path&)> fails;
    };
    const std::vector<Case> cases = {
        {"restoring a file", [](std::string_view op, const auto&) { return op == "copy_file"; }},
        {"listing the backup", [](std::string_view op, const auto&) { return op == "list"; }},
        {"creating the updates folder",
         [](std::string_view op, const std::filesystem::path& path) {
             return op == "create_directories" && path == "/data/updates";
         }},
        {"writing the block",
         [](std::string_view op, const std::filesystem::path& path) {
             return op == "write_file" && path.filename() == "blocked.json";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        world.files.fail_when(c.fails);
        EXPECT_EQ(world.run(), 1);
        EXPECT_TRUE(world.files.exists(world.updates / "pending.json"));
        EXPECT_FALSE(world.files.exists(world.updates / "rolled-back.json"));
        EXPECT_TRUE(world.processes.started.empty());
        // Both backup files must outlast a failed restore, as they are the copy of the old version
        // that is left.
        EXPECT_EQ(world.files.files_below(world.backup).size(), 2u);
        const std::string log = world.log();
        // The log itself may not have been written, so its text is checked only if there is some.
        // It keeps the reason the watch found, here never-started, and reports the failed restore
        // through the verdict.
        if (!log.empty()) {
            EXPECT_NE(log.find("verdict=rollback-error reason=never-started"), std::string::npos);
        }
    }
}

// Once the block is recorded the rollback counts as done: a failure in the notice, the pending
// mark, the log or the restart still returns 0 and leaves the old version in place.
TEST(UpdateGuardRollback, LaterFailuresDoNotChangeTheOutcome) {
    struct Case {
        const char* name;
        std::function<bool(std::string_view, const std::filesystem::path&)> fails;
        bool start_succeeds;
    };
    const auto file_op = [](std::string op, std::string name) {
        // Captures copies, because the returned function outlives the parameters of file_op.
        return [op, name](std::string_view o, const std::filesystem::path& p) {
            return o == op && p.filename() == name;
        };
    };
    const std::vector<Case> cases = {
        {"notice not written", file_op("write_file", "rolled-back.json"), true},
        {"pending not deleted", file_op("remove_file", "pending.json"), true},
        {"log not written", file_op("write_file", "update-guard.log"), true},
        {"restored client does not start", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        // The last row carries an empty function, as its failure comes from the process table and
        // not from a file operation.
        if (c.fails) world.files.fail_when(c.fails);
        world.processes.start_succeeds = c.start_succeeds;
        EXPECT_EQ(world.run(), 0);
        EXPECT_EQ(world.files.file(world.install / "Quendara-Windows.exe"), "old exe");
        EXPECT_TRUE(world.files.exists(world.updates / "blocked.json"));
    }
}

// The pending mark tells the guard that the update still stands. If it is missing or names another
// version, the guard leaves without ending the client or touching a file of the installation. Text
// that does not parse is no proof of a withdrawal, so the watch goes on and ends in a rollback.
TEST(UpdateGuardWithdrawnUpdate, MissingOrForeignPendingMarkEndsTheGuardWithoutRollback) {
    struct Case {
        const char* name;
        std::optional<std::string> pending;
        bool withdrawn;
    };
    const std::vector<Case> cases = {
        {"pending removed", std::nullopt, true},
        {"pending of another version", R"({"version":"1.0.27"})", true},
        {"pending unreadable text keeps watching", "not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        (void)world.files.remove_file(world.updates / "pending.json");
        if (c.pending) world.files.put_file(world.updates / "pending.json", *c.pending);
        // The client runs throughout without a healthy mark, so a guard that missed the withdrawal
        // would end pid 777 and fail the checks below.
        world.processes.named = [](std::string_view) { return std::vector<std::uint32_t>{777}; };
        EXPECT_EQ(world.run(), 0);
        EXPECT_EQ(world.processes.ended.empty(), c.withdrawn);
        EXPECT_EQ(world.files.file(world.install / "Quendara-Windows.exe"), c.withdrawn ? "new exe" : "old exe");
        EXPECT_EQ(world.files.exists(world.updates / "blocked.json"), !c.withdrawn);
    }
}

// Each bad row that is valid JSON differs from a usable configuration in one field, so the refusal
// can be traced to it. The name with a folder reads ..\q.exe once the JSON escape is resolved.
TEST(UpdateGuardConfiguration, UnusableConfigurationExitsTwoBeforeAnyProcessQuery) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no such file
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"not JSON", "{"},
        {"without oldPid",
         R"({"installDir":"/i","backupDir":"/b","exeName":"q.exe","toVersion":"2","fromVersion":"1","updatesDir":"/u"})"},
        {"exeName with a folder",
         R"({"installDir":"/i","backupDir":"/b","exeName":"..\\q.exe","toVersion":"2","fromVersion":"1","updatesDir":"/u","oldPid":1})"},
        {"exeName not an exe",
         R"({"installDir":"/i","backupDir":"/b","exeName":"q.cmd","toVersion":"2","fromVersion":"1","updatesDir":"/u","oldPid":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        (void)world.files.remove_file(world.config_path);
        if (c.text) world.files.put_file(world.config_path, *c.text);
        EXPECT_EQ(world.run(), 2);
        // Adding both counters covers the query by pid and the one by name, so the configuration
        // must be judged before either.
        EXPECT_EQ(world.processes.listed_queries + world.processes.named_queries, 0u);
        EXPECT_TRUE(world.processes.ended.empty());
    }
    GuardWorld world;
    EXPECT_EQ(run_update_guard(std::nullopt, world.seams()), 2);
    // Without a path the guard must not touch the files at all. The files put there by the
    // GuardWorld constructor do not count as steps.
    EXPECT_EQ(world.files.steps(), 0u);
}

// Called directly on the test's thread, with an empty stop token that can never ask it to stop.
// The cleanup takes the whole rollback folder, including the guard's program and configuration,
// but a block goes only if it names the running version.
TEST(PostUpdateHealth, MarksItselfHealthyThenDropsItsBlockPendingAndTheBackup) {
    struct Case {
        const char* name;
        std::optional<std::string> blocked;
        bool blocked_kept;
    };
    const std::vector<Case> cases = {
        {"own block dropped", R"({"version":"1.0.26","attempts":2,"blockedAt":5})", false},
        {"block of another version kept", R"({"version":"1.0.24","attempts":2,"blockedAt":5})", true},
        {"no block", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        if (c.blocked) world.files.put_file(world.updates / "blocked.json", *c.blocked);
        post_update_health_thread(world.updates, "1.0.26", world.files, world.clock, {});
        EXPECT_EQ(world.files.file(world.updates / "healthy.json"), R"({"version":"1.0.26"})");
        EXPECT_FALSE(world.files.exists(world.updates / "pending.json"));
        EXPECT_FALSE(world.files.exists(world.rollback));
        EXPECT_EQ(world.files.exists(world.updates / "blocked.json"), c.blocked_kept);
        // The sleeps are recorded as points in time, not lengths: one wait ends at 25 s and the
        // next 8 s later, at 33 s.
        EXPECT_EQ(world.clock.sleeps(), (std::vector<runtime::MonotonicClock::time_point>{
                                            runtime::testing::FakeClock::origin() + 25s,
                                            runtime::testing::FakeClock::origin() + 33s}));
    }
}

// Without a healthy mark the pending mark and the backup have to stay. Dropping pending would look
// like a withdrawn update to the guard, and without the backup it would have nothing to restore.
TEST(PostUpdateHealth, FailedMarkOrStopLeavesEverythingInPlace) {
    {
        GuardWorld world;
        world.files.fail_when([](std::string_view op, const std::filesystem::path& path) {
            return op == "write_file" && path.filename() == "healthy.json";
        });
        post_update_health_thread(world.updates, "1.0.26", world.files, world.clock, {});
        EXPECT_TRUE(world.files.exists(world.updates / "pending.json"));
        EXPECT_TRUE(world.files.exists(world.backup / "Quendara-Windows.exe"));
    }
    {
        GuardWorld world;
        std::stop_source stop;
        // The stop is requested before the call, so the function must return without writing its
        // mark.
        stop.request_stop();
        post_update_health_thread(world.updates, "1.0.26", world.files, world.clock, stop.get_token());
        EXPECT_FALSE(world.files.exists(world.updates / "healthy.json"));
        EXPECT_TRUE(world.files.exists(world.updates / "pending.json"));
    }
}

}  // namespace
}  // namespace corvent::update_guard::guard_decisions_test
