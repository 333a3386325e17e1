/*
 * Sets up a freshly updated installation in memory: version 1.0.26 in place, 1.0.25 in the backup,
 * with a matching guard configuration and pending mark. A test scripts the process table or file
 * failures, calls run(), then reads back the files, the log and the processes started or ended.
 * Steady time and wall time come from the same fake clock, so the times a run records can be
 * predicted exactly.
 */
#pragma once
// An installation, its backup and the updates folder in memory, with the
// fake clock, a wall clock that moves with it and a scripted process table.
#include <chrono>
#include <string>

#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/update_guard/guard_records.hpp"
#include "corvent/update_guard/testing/fake_process_table.hpp"
#include "corvent/update_guard/testing/in_memory_guard_files.hpp"
#include "corvent/update_guard/update_guard.hpp"

namespace corvent::update_guard::guard_world {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kWallStart = 1'800'000'000;

class WallFromFake final : public WallClock {
public:
    explicit WallFromFake(runtime::testing::FakeClock& clock) : clock_(clock) {}
    std::uint64_t unix_seconds() override {
        // The cast drops fractions of a second: 182.9 s after the origin reads as kWallStart +
        // 182.
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() -
                                                                            runtime::testing::FakeClock::origin());
        return kWallStart + static_cast<std::uint64_t>(since.count());
    }

private:
    runtime::testing::FakeClock& clock_;
};

struct GuardWorld {
    testing::InMemoryGuardFiles files;
    testing::FakeProcessTable processes;
    runtime::testing::FakeClock clock;
    WallFromFake wall{clock};

    const std::filesystem::path install = "/inst/Quendara";
    const std::filesystem::path updates = "/data/updates";
    const std::filesystem::path rollback = updates / "rollback";
    const std::filesystem::path backup = rollback / "app";
    const std::filesystem::path config_path = rollback / "guard.json";

    // Members initialise in declaration order, so the paths used here must stay declared above.
    // 4242 is the old client's pid, which a scripted table can match on.
    GuardConfig config{install, backup, "Quendara-Windows.exe", "1.0.26", "1.0.25", updates, 4242};

    // Old and new files differ in content, so one read tells which version is in place.
    // added-by-new.dll has no counterpart in the backup and so shows what a restore does with such
    // files.
    GuardWorld() {
        files.put_file(install / "Quendara-Windows.exe", "new exe");
        files.put_file(install / "resources" / "ui.dat", "new ui");
        files.put_file(install / "added-by-new.dll", "new only");
        files.put_file(backup / "Quendara-Windows.exe", "old exe");
        files.put_file(backup / "resources" / "ui.dat", "old ui");
        files.put_file(rollback / "update-guard.exe", "old exe");
        files.put_file(config_path, format_guard_config(config));
        files.put_file(updates / "pending.json", format_version_mark({"1.0.26"}));
    }

    GuardSeams seams() { return {files, processes, clock, wall}; }
    int run() { return run_update_guard(config_path, seams()); }

    std::chrono::milliseconds elapsed() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() -
                                                                     runtime::testing::FakeClock::origin());
    }
    // The new client runs while the fake time is inside [from, until).
    void new_client_runs(std::chrono::milliseconds from, std::chrono::milliseconds until) {
        processes.named = [this, from, until](std::string_view) -> std::optional<std::vector<std::uint32_t>> {
            const auto now = elapsed();
            if (now >= from && now < until) return std::vector<std::uint32_t>{777};
            return std::vector<std::uint32_t>{};
        };
    }
    // A missing log and an empty one both read as an empty string.
    std::string log() const { return files.file(updates / "update-guard.log").value_or(""); }
};

}  // namespace corvent::update_guard::guard_world
