#pragma once
// The update guard: the client started with `--update-guard` waits for the
// old client to end, watches the new version start and mark itself healthy,
// and otherwise restores the backup, blocks the version and starts the
// restored client. Also the new client's side: the health mark.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/update_guard/guard_files.hpp"
#include "corvent/update_guard/process_table.hpp"
#include "corvent/update_guard/wall_clock.hpp"

namespace corvent::update_guard {

using std::chrono::milliseconds;

// The guard's and the health mark's waits; test builds shorten them.
struct GuardLimits {
    milliseconds old_client_wait{60'000};   // for the old client to end
    milliseconds old_client_poll{500};
    milliseconds watch{180'000};            // for the new client to mark itself healthy
    milliseconds watch_poll{2'000};
    milliseconds gone_after{8'000};         // unseen this long after being seen: "exited"
    milliseconds kill_settle{2'000};        // after ending the new client, before restoring
    milliseconds healthy_after{25'000};     // the new client's running time before its mark
    milliseconds backup_kept{8'000};        // after the mark, before the backup goes
};

struct GuardSeams {
    GuardFiles& files;
    ProcessTable& processes;
    runtime::MonotonicClock& clock;
    WallClock& wall;
};

inline constexpr int kGuardExitDone = 0;
inline constexpr int kGuardExitRollbackError = 1;
inline constexpr int kGuardExitBadConfig = 2;

// The exit code: 0 after "healthy" or a completed rollback, 1 after a failed
// rollback, 2 for no path or a missing, unreadable or invalid "guard.json".
int run_update_guard(const std::optional<std::filesystem::path>& config, const GuardSeams& seams,
                     const GuardLimits& limits = {});

// The new client's health mark: after `healthy_after` of running it writes
// "healthy.json" with its version, drops a block of that version and
// "pending.json", and after `backup_kept` more removes "rollback". A failed
// write of the mark ends it there; a stop request ends it at its next wait.
void post_update_health_thread(const std::filesystem::path& updates_dir, const std::string& version,
                               GuardFiles& files, runtime::MonotonicClock& clock, std::stop_token stop,
                               const GuardLimits& limits = {});

}  // namespace corvent::update_guard
