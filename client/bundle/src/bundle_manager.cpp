/*
 * Decides which UI bundle this start uses and serves its files, falling back to the embedded UI
 * when none is chosen. At creation the saved state is loaded, a configured directory may be
 * installed, and then a trial bundle is tried before the good one. Each trial start is counted on
 * disk before the bundle is shown, so one that never reports ready is rolled back on a later
 * start. The saved state, the active bundle and the telemetry queue each have their own mutex,
 * while lock_ready() is taken before these and spans whole operations.
 */
#include "corvent/bundle/bundle_manager.hpp"

#include <algorithm>

#include "corvent/base/json.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;

// Starts a trial gets without reporting ready. Counts of 0 and 1 are raised and run; the third
// start finds 2 and rolls back. mark_ready() sets the count back to zero.
constexpr std::uint32_t kMaxAttempts = 2;
// Compared with ">", unlike the attempts: a trial with 2 recorded faults still runs, one with 3 is
// rolled back.
constexpr std::uint32_t kMaxFaults = 2;

bool is_staging_name(std::string_view name) {
    return name.starts_with(".incoming-") || name.starts_with(".remote-");
}

ActiveBundle active_of(std::shared_ptr<const VerifiedBundle> files, std::uint64_t version, Slot slot, bool trial) {
    return ActiveBundle{trial, std::move(files), version, slot};
}

}  // namespace

// Absent optional values are written as null, so the keys are present in any case. If serialising
// fails the result is "{}".
std::string BundleStatus::to_json() const {
    json::Json value = json::Json::object();
    value["source"] = source;
    value["version"] = version;
    value["pendingVersion"] = pending_version ? json::Json(*pending_version) : json::Json(nullptr);
    value["rolledBackVersion"] = rolled_back_version ? json::Json(*rolled_back_version) : json::Json(nullptr);
    value["rolledBackReason"] = rolled_back_reason ? json::Json(*rolled_back_reason) : json::Json(nullptr);
    return json::dump_compact(value).value_or("{}");
}

BundleManager::BundleManager(BundleOptions options, std::vector<update::TrustedKey> keys, BundleFiles& files,
                             std::shared_ptr<runtime::MonotonicClock> clock)
    : options_(std::move(options)),
      keys_(std::move(keys)),
      files_(files),
      clock_(std::move(clock)),
      shell_(update::parse_version(kShellVersion).value_or(update::Version{})) {}

// The order matters: leftovers go before an install can create its own staging folder, and the
// state is loaded before the install plans its slot. Selection comes last, so a fresh install can
// run as the trial at once.
std::shared_ptr<BundleManager> BundleManager::create(BundleOptions options, std::vector<update::TrustedKey> keys,
                                                     BundleFiles& files,
                                                     std::shared_ptr<runtime::MonotonicClock> clock) {
    std::shared_ptr<BundleManager> manager(
        new BundleManager(std::move(options), std::move(keys), files, std::move(clock)));
    if (manager->options_.root && !files.create_directories(*manager->options_.root)) {
        manager->options_.root.reset();  // the embedded UI only; nothing is ever saved
    }
    if (manager->options_.root) {
        manager->remove_leftover_staging();
        manager->load_state();
    }
    // A failed install does not stop the start; selection goes on with what the state holds.
    if (manager->options_.install_dir) (void)manager->install_from_dir(*manager->options_.install_dir);
    {
        const auto ready = manager->lock_ready();
        manager->select_active_locked();
    }
    // The rollback may come from this selection or from the loaded state.
    if (const auto status = manager->status(); status.rolled_back_version) {
        manager->queue_telemetry(*status.rolled_back_version, "rollback");
    }
    return manager;
}

// Clears staging folders left by an interrupted run. It is best effort: a failed listing or
// removal is ignored.
void BundleManager::remove_leftover_staging() {
    const auto names = files_.list_names(*options_.root);
    if (!names) return;
    for (const auto& name : *names) {
        if (is_staging_name(name)) (void)files_.remove_tree(*options_.root / name);
    }
}

// A missing, oversized or unparsable file leaves the default state in place.
void BundleManager::load_state() {
    const auto text = read_whole_file(files_, *options_.root / "state.json", BundleState::kMaxFileBytes);
    if (!text) return;
    if (auto state = BundleState::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()))) {
        state_ = std::move(*state);
    }
}

BundleTrust BundleManager::trust() const { return BundleTrust{keys_, kBrand, shell_}; }

std::expected<std::shared_ptr<const VerifiedBundle>, VerifyError> BundleManager::verify_slot(std::uint64_t version,
                                                                                              Slot slot) const {
    if (!options_.root) return std::unexpected(VerifyError::NoRoot);
    auto verified = verify_bundle_dir(files_, *options_.root / slot_directory(slot), trust());
    if (!verified) return verified;
    // A slot can hold a valid bundle other than the one the state names, for example after an
    // interrupted replacement, so the version is compared too.
    if ((*verified)->version != version) return std::unexpected(VerifyError::VersionMismatch);
    return verified;
}

bool BundleManager::try_persist_state(const BundleState& state) {
    if (!options_.root) return false;
    const std::string text = state.to_json();
    if (text.empty()) return false;
    const auto target = *options_.root / "state.json";
    const auto temporary = *options_.root / "state.json.tmp";
    if (!write_whole_file(files_, temporary, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        return false;
    }
    return files_.replace(temporary, target).has_value();
}

// The trial when it may run: an attempt recorded on disk first.
BundleManager::Pick BundleManager::pick_trial_locked() {
    // The caller has checked that a trial exists and holds the state lock.
    const auto version = state_.trial->version;
    // A blocked version is dropped without recording a rollback.
    if (state_.is_blocked(version)) {
        state_.trial.reset();
        return {std::nullopt, Pick::Again};
    }
    if (state_.trial->attempts >= kMaxAttempts || state_.trial->faults > kMaxFaults) {
        const auto reason = state_.trial->attempts >= kMaxAttempts ? "not-ready" : "runtime-fault";
        state_.trial.reset();
        state_.record_rollback(version, reason);
        return {std::nullopt, Pick::Again};
    }
    // The count is raised on a copy, so state_ changes only after the write has succeeded.
    BundleState attempt = state_;
    ++attempt.trial->attempts;
    // Never shown before the attempt is on disk: the embedded UI instead.
    if (!try_persist_state(attempt)) return {std::nullopt, Pick::Stop};
    state_ = std::move(attempt);
    auto verified = verify_slot(version, state_.trial->slot);
    if (verified) return {active_of(std::move(*verified), version, state_.trial->slot, true), Pick::Again};
    if (verified.error() == VerifyError::Unavailable) {
        // Unreadable for now: this start goes on without it, nothing is recorded.
        --state_.trial->attempts;
        // Skip makes choose_locked() pass over the trial for this start while keeping it in the
        // state. select_active_locked() then persists the lowered count.
        return {std::nullopt, Pick::Skip};
    }
    // Any other verification error is final: the trial is dropped and the error becomes the
    // rollback reason.
    state_.trial.reset();
    state_.record_rollback(version, to_string(verified.error()));
    return {std::nullopt, Pick::Again};
}

BundleManager::Pick BundleManager::pick_good_locked() {
    const SlotRef good = *state_.good;
    if (state_.is_blocked(good.version)) {
        // The previous bundle moves up to good and is checked in the next round. With no previous
        // one left, the search stops and the embedded UI is used.
        state_.good = state_.previous;
        state_.previous.reset();
        return {std::nullopt, state_.good ? Pick::Again : Pick::Stop};
    }
    auto verified = verify_slot(good.version, good.slot);
    if (verified) return {active_of(std::move(*verified), good.version, good.slot, false), Pick::Again};
    // A bundle that fails verification is demoted for good, unlike one that merely cannot be read
    // at the moment.
    if (verified.error() != VerifyError::Unavailable) {
        state_.demote_good(to_string(verified.error()));
        return {std::nullopt, Pick::Again};
    }
    // Unreadable for now: the previous bundle stands in for this start only.
    if (state_.previous && !state_.is_blocked(state_.previous->version)) {
        // state_ is not changed here, so the next start tries the good bundle first again.
        if (auto previous = verify_slot(state_.previous->version, state_.previous->slot)) {
            return {active_of(std::move(*previous), state_.previous->version, state_.previous->slot, false),
                    Pick::Stop};
        }
    }
    return {std::nullopt, Pick::Stop};
}

// Repeats until a bundle is chosen or a pick says Stop. A blocked trial, for example, is cleared
// and answers Again, so the next round looks at the good bundle. An empty result means the
// embedded UI.
std::optional<ActiveBundle> BundleManager::choose_locked() {
    bool trial_skipped = false;
    while (true) {
        Pick pick;
        if (state_.trial && !trial_skipped) {
            pick = pick_trial_locked();
            trial_skipped = pick.next == Pick::Skip;
        } else if (state_.good) {
            pick = pick_good_locked();
        } else {
            return std::nullopt;
        }
        if (pick.chosen || pick.next == Pick::Stop) return std::move(pick.chosen);
    }
}

// Call with the lock from lock_ready() held. The state lock is released before the active lock is
// taken, so slow verification does not block asset().
void BundleManager::select_active_locked() {
    std::optional<ActiveBundle> chosen;
    {
        std::lock_guard state_lock(state_mutex_);
        chosen = choose_locked();
        persist_state(state_);
    }
    // The new choice has to report ready itself; readiness and health of the former one must not
    // carry over.
    ready_ = false;
    with_health([](BundleHealth& health) { health.reset(); });
    std::unique_lock active_lock(active_mutex_);
    active_ = std::move(chosen);
}

// Changes just the flag; the same files go on being served.
void BundleManager::mark_active_good() {
    std::unique_lock active_lock(active_mutex_);
    if (active_) active_->trial = false;
}

// The two locks are taken one after the other, so the active part and the saved part may come from
// slightly different moments.
BundleStatus BundleManager::status() const {
    BundleStatus status;
    {
        std::shared_lock active_lock(active_mutex_);
        if (active_) {
            status.source = active_->trial ? "trial" : "good";
            status.version = active_->version;
        }
    }
    std::lock_guard state_lock(state_mutex_);
    if (state_.trial) status.pending_version = state_.trial->version;
    if (state_.last_rollback) {
        status.rolled_back_version = state_.last_rollback->version;
        status.rolled_back_reason = state_.last_rollback->reason;
    }
    return status;
}

void BundleManager::mark_ready() {
    const auto ready = lock_ready();
    std::optional<ActiveBundle> current = active();
    if (current && current->trial) {
        std::lock_guard state_lock(state_mutex_);
        // The state may hold another trial by now, for instance after an install. The running
        // bundle's report must not clear that trial's attempts.
        if (!state_.trial || state_.trial->slot != current->slot || state_.trial->version != current->version) return;
        BundleState copy = state_;
        copy.trial->attempts = 0;
        // Saves a disk write when the count is already zero. If a needed write fails, ready_ stays
        // unset.
        if (copy != state_) {
            if (!try_persist_state(copy)) return;
            state_ = std::move(copy);
        }
    }
    ready_ = true;
}

void BundleManager::heartbeat(bool rendered, bool visible) {
    const auto now = clock_->now();
    with_health([&](BundleHealth& health) {
        health.last_heartbeat = now;
        health.heartbeat_seen = true;
        health.visible = visible;
        // Counts heartbeats in a row without rendering: false, false, true gives 1, 2, 0.
        health.not_rendered = rendered ? 0 : health.not_rendered + 1;
    });
}

// Forgets the good, trial and previous bundles and goes back to the embedded UI at once. Slot
// folders are not deleted, and the last rollback stays recorded.
void BundleManager::restore_factory() {
    const auto ready = lock_ready();
    {
        std::lock_guard state_lock(state_mutex_);
        state_.good.reset();
        state_.trial.reset();
        state_.previous.reset();
        persist_state(state_);
    }
    ready_ = false;
    with_health([](BundleHealth& health) { health.reset(); });
    std::unique_lock active_lock(active_mutex_);
    active_.reset();
}

AssetAnswer BundleManager::asset(std::string_view path) const {
    std::shared_lock active_lock(active_mutex_);
    if (!active_) return {AssetAnswer::Kind::UseEmbedded, {}};
    const auto found = active_->files->files.find(path);
    // While a bundle is active, a path it lacks is NotFound and not taken from the embedded UI, so
    // files of two versions are not mixed.
    if (found == active_->files->files.end()) return {AssetAnswer::Kind::NotFound, {}};
    return {AssetAnswer::Kind::Found, found->second};
}

// Version 0 and events already waiting are ignored. A full queue loses its oldest entry to make
// room.
void BundleManager::queue_telemetry(std::uint64_t version, std::string_view event) {
    if (version == 0) return;
    std::lock_guard lock(queue_mutex_);
    TelemetryEvent entry{version, std::string(event)};
    if (std::ranges::find(queue_, entry) != queue_.end()) return;
    if (queue_.size() >= kTelemetryQueue) queue_.erase(queue_.begin());
    queue_.push_back(std::move(entry));
}

std::vector<TelemetryEvent> BundleManager::take_telemetry() {
    std::lock_guard lock(queue_mutex_);
    return std::exchange(queue_, {});
}

// The head is compared first because the queue may have changed while the event was being sent; a
// different head has not been delivered and must stay.
void BundleManager::drop_telemetry_head(const TelemetryEvent& sent) {
    std::lock_guard lock(queue_mutex_);
    if (!queue_.empty() && queue_.front() == sent) queue_.erase(queue_.begin());
}

std::vector<TelemetryEvent> BundleManager::telemetry() const {
    std::lock_guard lock(queue_mutex_);
    return queue_;
}

BundleState BundleManager::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Returns a copy whose shared pointer keeps the bundle's files alive even if another bundle is
// selected meanwhile.
std::optional<ActiveBundle> BundleManager::active() const {
    std::shared_lock lock(active_mutex_);
    return active_;
}

}  // namespace corvent::bundle
