/*
 * Watches a freshly installed client version and puts the previous one back if it does not prove
 * itself. The guard waits for the old process to leave, then polls the process table and the
 * record files until the update is healthy, withdrawn or due for rollback. The client's side is
 * post_update_health_thread, which writes the mark the guard looks for. The two meet only through
 * files in the updates folder, so the order in which these are written and removed matters. Time,
 * processes and files come in through the seams.
 */
#include "corvent/update_guard/update_guard.hpp"

#include <limits>

#include "corvent/update_guard/block_record.hpp"
#include "corvent/update_guard/copy_tree.hpp"
#include "corvent/update_guard/guard_log.hpp"
#include "corvent/update_guard/guard_records.hpp"
#include "guard_files.hpp"

namespace corvent::update_guard {
namespace {

using Clock = runtime::MonotonicClock;
using detail::kRecordLimit;

using detail::child;

// One run of the guard over one configuration.
class Guard {
public:
    Guard(const GuardConfig& config, const GuardSeams& seams, const GuardLimits& limits)
        : config_(config), seams_(seams), limits_(limits) {}

    int run() {
        wait_for_old_client();
        return watch_new_client();
    }

private:
    // Ends when the old process is gone, when its state cannot be read or when the time limit is
    // reached. None of these is an error; the watch follows in each case.
    void wait_for_old_client() {
        const auto start = seams_.clock.now();
        while (true) {
            const auto listed = seams_.processes.is_listed(config_.old_pid);
            if (!listed || !*listed) return;
            if (seams_.clock.now() - start >= limits_.old_client_wait) return;
            seams_.clock.sleep_until(seams_.clock.now() + limits_.old_client_poll);
        }
    }

    int watch_new_client() {
        watch_start_ = seams_.clock.now();
        auto last_seen = watch_start_;
        while (true) {
            const auto pids = seams_.processes.pids_named(config_.exe_name);
            const bool running = pids && !pids->empty();
            const auto now = seams_.clock.now();
            if (running) {
                // Each sighting restarts the gone_after period, so a client that restarts quickly
                // is not taken for one that exited.
                last_seen = now;
                seen_ = true;
            }
            // Health is tested before withdrawal because the client writes its mark first and
            // removes the pending file afterwards. In the reverse order a healthy update could be
            // logged as withdrawn. Both tests precede the time limits, so a mark found in the last
            // round still counts.
            if (marked_healthy()) return finish("healthy", "healthy-flag", kGuardExitDone);
            if (update_withdrawn()) return finish("withdrawn", "pending-gone", kGuardExitDone);
            const char* reason = seen_ ? "never-healthy" : "never-started";
            // With a gone_after of 2 s and a poll every 0.5 s, a client last seen at 4.0 s is
            // rolled back at the 6.0 s poll. A client not seen so far is left to the overall watch
            // limit.
            if (seen_ && !running && now - last_seen >= limits_.gone_after) return roll_back("exited");
            if (now - watch_start_ >= limits_.watch) return roll_back(reason);
            seams_.clock.sleep_until(now + limits_.watch_poll);
        }
    }

    bool marked_healthy() {
        auto text = seams_.files.read_file(child(config_.updates_dir, std::string(kHealthyFile)), kRecordLimit);
        if (!text) return false;
        auto mark = parse_version_mark(*text);
        // The version must match, or a mark left by an earlier update would approve this one.
        return mark && mark->version == config_.to_version;
    }

    // The installation that started this guard took its update back (it
    // could not start the installer and removed "pending.json"): rolling
    // back now would end a client that works and block a version that never
    // ran. Only a missing file or one naming another version counts; a read
    // that fails for another reason proves nothing.
    bool update_withdrawn() {
        auto text = seams_.files.read_file(child(config_.updates_dir, std::string(kPendingFile)), kRecordLimit);
        if (!text) return text.error().not_found;
        auto mark = parse_version_mark(*text);
        return mark && mark->version != config_.to_version;
    }

    // Restoring the files, making the updates folder and recording the block must succeed;
    // otherwise the run ends with an error and the client is not started. The notice, the removal
    // of the pending file, the log and the start are best effort.
    int roll_back(const std::string& reason) {
        if (const auto pids = seams_.processes.pids_named(config_.exe_name); pids && !pids->empty()) {
            seams_.processes.end_trees(*pids);
        }
        // Termination is asynchronous and a dying process can still hold its files open, so the
        // copy waits a moment.
        seams_.clock.sleep_until(seams_.clock.now() + limits_.kill_settle);
        if (!copy_dir_recursive(seams_.files, config_.backup_dir, config_.install_dir)) return failed(reason);
        if (!seams_.files.create_directories(config_.updates_dir)) return failed(reason);
        if (!record_block()) return failed(reason);
        (void)seams_.files.write_file(child(config_.updates_dir, std::string(kRolledBackFile)),
                                      format_rollback_notice({config_.to_version, reason, config_.from_version}));
        (void)seams_.files.remove_file(child(config_.updates_dir, std::string(kPendingFile)));
        log("rollback", reason);
        (void)seams_.processes.start(child(config_.install_dir, config_.exe_name));
        return kGuardExitDone;
    }

    bool record_block() {
        const std::uint64_t now = seams_.wall.unix_seconds();
        std::uint32_t attempts = 1;
        if (auto record = read_block_record(seams_.files, config_.updates_dir, now);
            record && record->version == config_.to_version) {
            // Counts failures of the same version in a row: none recorded gives 1, a recorded 1
            // gives 2. At the maximum the count stays put, as wrapping to 0 would lift the block.
            attempts = record->attempts == std::numeric_limits<std::uint32_t>::max() ? record->attempts
                                                                                     : record->attempts + 1;
        }
        RawBlockRecord block{config_.to_version, attempts, std::nullopt};
        // The first failure is recorded without a block time; from the second on, the block starts
        // now.
        if (attempts >= 2) block.blocked_at = now;
        return seams_.files.write_file(child(config_.updates_dir, std::string(kBlockedFile)),
                                       format_block_record(block))
            .has_value();
    }

    int failed(const std::string& reason) { return finish("rollback-error", reason, kGuardExitRollbackError); }

    int finish(const std::string& verdict, const std::string& reason, int code) {
        log(verdict, reason);
        return code;
    }

    void log(const std::string& verdict, const std::string& reason) {
        // Measured from the start of the watch, so the wait for the old client is left out while
        // rollback work is included.
        const auto elapsed = std::chrono::duration_cast<milliseconds>(seams_.clock.now() - watch_start_);
        const GuardLogEntry entry{config_.from_version, config_.to_version, verdict, reason, seen_,
                                  static_cast<std::uint64_t>(elapsed.count() > 0 ? elapsed.count() : 0)};
        (void)append_guard_log(seams_.files, config_.updates_dir, seams_.wall.unix_seconds(), entry);
    }

    // Held by reference: the caller's objects must outlive the guard, as they do in
    // run_update_guard.
    const GuardConfig& config_;
    const GuardSeams& seams_;
    const GuardLimits& limits_;
    Clock::time_point watch_start_{};
    bool seen_ = false;
};

}  // namespace

int run_update_guard(const std::optional<std::filesystem::path>& config_path, const GuardSeams& seams,
                     const GuardLimits& limits) {
    // Without a usable configuration the updates folder is unknown, so these exits change nothing
    // and write no log.
    if (!config_path) return kGuardExitBadConfig;
    auto text = seams.files.read_file(*config_path, kRecordLimit);
    if (!text) return kGuardExitBadConfig;
    auto config = parse_guard_config(*text);
    if (!config) return kGuardExitBadConfig;
    return Guard(*config, seams, limits).run();
}

void post_update_health_thread(const std::filesystem::path& updates_dir, const std::string& version,
                               GuardFiles& files, runtime::MonotonicClock& clock, std::stop_token stop,
                               const GuardLimits& limits) {
    // A client stopped before this time leaves no mark, and the guard decides. The delay must end
    // well within the guard's watch, or a working client would be rolled back.
    if (!clock.wait_until(clock.now() + limits.healthy_after, stop)) return;
    // If the mark cannot be written, the pending file, block record and rollback folder all stay.
    if (!files.write_file(child(updates_dir, std::string(kHealthyFile)), format_version_mark({version}))) return;
    const auto blocked = child(updates_dir, std::string(kBlockedFile));
    if (auto text = files.read_file(blocked, kRecordLimit)) {
        // A block on another version stays in force.
        if (auto record = parse_block_record(*text); record && record->version == version) {
            (void)files.remove_file(blocked);
        }
    }
    (void)files.remove_file(child(updates_dir, std::string(kPendingFile)));
    // A stop during this second wait leaves the rollback folder in place.
    if (!clock.wait_until(clock.now() + limits.backup_kept, stop)) return;
    (void)files.remove_tree(child(updates_dir, std::string(kRollbackFolder)));
}

}  // namespace corvent::update_guard
