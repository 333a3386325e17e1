#pragma once
// The client's UI bundles: which UI the web view shows (the embedded one or a
// verified bundle from a slot), the state across starts, the page's bundle
// commands, installation of a bundle directory as a trial, and the queue of
// telemetry events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvent/bundle/bundle_files.hpp"
#include "corvent/bundle/bundle_release.hpp"
#include "corvent/bundle/bundle_state.hpp"
#include "corvent/bundle/bundle_verify.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::bundle {

inline constexpr std::string_view kBrand = "quendara";
inline constexpr std::string_view kShellVersion = "1.0.25";
// The error text of an installation without a bundles root.
inline constexpr std::string_view kNoRootText = "没有业务包目录";

struct BundleOptions {
    std::optional<std::filesystem::path> root;         // absolute
    std::optional<std::filesystem::path> install_dir;  // installed at construction
    bool remote = false;                               // the remote sync may run
    std::string download_host;                         // the only host bundle packages come from
};

struct ActiveBundle {
    bool trial = false;
    std::shared_ptr<const VerifiedBundle> files;
    std::uint64_t version = 0;
    Slot slot = Slot::A;
};

// The page's view: {"source","version","pendingVersion","rolledBackVersion","rolledBackReason"}.
struct BundleStatus {
    std::string source = "factory";
    std::uint64_t version = 0;
    std::optional<std::uint64_t> pending_version;
    std::optional<std::uint64_t> rolled_back_version;
    std::optional<std::string> rolled_back_reason;

    std::string to_json() const;
    friend bool operator==(const BundleStatus&, const BundleStatus&) = default;
};

struct BundleHealth {
    using time_point = runtime::MonotonicClock::time_point;
    std::chrono::steady_clock::duration healthy{};
    std::optional<time_point> last_tick;
    std::optional<time_point> last_heartbeat;
    std::optional<time_point> last_reload;
    std::uint32_t not_rendered = 0;
    bool heartbeat_seen = false;
    bool visible = false;

    void reset() { *this = BundleHealth{}; }
};

struct TelemetryEvent {
    std::uint64_t version = 0;
    std::string event;
    friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

struct AssetAnswer {
    enum class Kind { Found, NotFound, UseEmbedded } kind = Kind::UseEmbedded;
    std::string bytes;
};

class BundleManager {
public:
    static constexpr std::size_t kTelemetryQueue = 8;

    // The trusted keys are the program's ui_bundle_keys(); tests pass their own.
    static std::shared_ptr<BundleManager> create(BundleOptions options, std::vector<update::TrustedKey> keys,
                                                 BundleFiles& files,
                                                 std::shared_ptr<runtime::MonotonicClock> clock);

    BundleStatus status() const;
    void mark_ready();
    void heartbeat(bool rendered, bool visible);
    void restore_factory();
    AssetAnswer asset(std::string_view path) const;

    // The installed version, or an error text (a verification word,
    // "not-newer", "blocked", "no-free-slot", "io", "version-mismatch",
    // "bundle-state-write", or the text for a missing root).
    std::expected<std::uint64_t, std::string> install_from_dir(const std::filesystem::path& directory);

    // The release descriptor's envelope: the accepted release, or a code word
    // ("bundle-bad-signature", "bundle-not-newer", ...). Changes nothing.
    std::expected<AcceptedRelease, std::string> verify_release(std::string_view envelope) const;
    // The revocation list's envelope: the list, or a code word.
    std::expected<Revocation, std::string> verify_revocation(std::string_view envelope) const;
    // True when the UI shown now was revoked and the active UI chosen again.
    bool apply_revocation(const Revocation& revocation);

    void queue_telemetry(std::uint64_t version, std::string_view event);
    std::vector<TelemetryEvent> take_telemetry();
    // Removes the oldest event when it is still `sent`.
    void drop_telemetry_head(const TelemetryEvent& sent);
    std::vector<TelemetryEvent> telemetry() const;

    BundleState state() const;
    std::optional<ActiveBundle> active() const;  // nothing: the embedded UI
    bool ready() const { return ready_.load(); }
    const BundleOptions& options() const { return options_; }
    runtime::MonotonicClock& clock() const { return *clock_; }

    // Keeps remote syncs from overlapping; held for each phase of a cycle.
    std::unique_lock<std::mutex> lock_sync() { return std::unique_lock(sync_mutex_); }

    // For the watchdogs and the remote sync: the ready lock serialises every
    // change of the state after construction.
    std::unique_lock<std::mutex> lock_ready() { return std::unique_lock(ready_mutex_); }
    // With the ready lock held.
    void select_active_locked();
    // Applies `change` to a copy of the state and keeps it only when it was
    // saved; false otherwise. With the ready lock held.
    template <typename Change>
    bool change_state(Change change) {
        std::lock_guard lock(state_mutex_);
        BundleState copy = state_;
        change(copy);
        if (copy == state_) return true;
        if (!try_persist_state(copy)) return false;
        state_ = std::move(copy);
        return true;
    }
    // The state itself under its lock, for changes that stand even when
    // saving them fails. With the ready lock held.
    template <typename Visit>
    auto with_state(Visit visit) {
        std::lock_guard lock(state_mutex_);
        return visit(state_);
    }
    template <typename Visit>
    auto with_health(Visit visit) {
        std::lock_guard lock(health_mutex_);
        return visit(health_);
    }
    // With the ready lock held: clears the trial flag of the active bundle in place.
    void mark_active_good();

    bool try_persist_state(const BundleState& state);
    void persist_state(const BundleState& state) { (void)try_persist_state(state); }
    std::expected<std::shared_ptr<const VerifiedBundle>, VerifyError> verify_slot(std::uint64_t version,
                                                                                   Slot slot) const;
    BundleTrust trust() const;
    BundleFiles& files() const { return files_; }

private:
    BundleManager(BundleOptions options, std::vector<update::TrustedKey> keys, BundleFiles& files,
                  std::shared_ptr<runtime::MonotonicClock> clock);
    void load_state();
    void remove_leftover_staging();
    // One step of the selection: a choice, or what to do next.
    struct Pick {
        std::optional<ActiveBundle> chosen;
        enum Next { Again, Stop, Skip } next = Again;
    };
    std::optional<ActiveBundle> choose_locked();
    Pick pick_trial_locked();
    Pick pick_good_locked();
    std::expected<std::uint64_t, std::string> install_locked(const std::filesystem::path& directory);
    std::expected<void, std::string> stage_copy(const std::filesystem::path& source,
                                                const std::filesystem::path& staging, const BundlePayload& payload);
    std::expected<void, std::string> activate_slot(const std::filesystem::path& staging, Slot slot);

    BundleOptions options_;
    std::vector<update::TrustedKey> keys_;
    BundleFiles& files_;
    std::shared_ptr<runtime::MonotonicClock> clock_;
    update::Version shell_;

    std::mutex sync_mutex_;
    mutable std::mutex ready_mutex_;
    std::atomic<bool> ready_{false};
    mutable std::shared_mutex active_mutex_;
    std::optional<ActiveBundle> active_;
    mutable std::mutex state_mutex_;
    BundleState state_;
    mutable std::mutex health_mutex_;
    BundleHealth health_;
    mutable std::mutex queue_mutex_;
    std::vector<TelemetryEvent> queue_;
};

}  // namespace corvent::bundle
