/*
 * Guards a tunnel session with a journal on disk, so that its traces on the network can be
 * recognised even after a crash. prepare records the state before the tunnel exists, preflight
 * waits for the tunnel and records its adapter and routes, verify compares the current state with
 * that record, and restore waits until the traces are gone before deleting the journal. reconcile
 * does the last check for a journal loaded from disk. This code does not take down the session's
 * own adapter or routes; it only observes whether they have gone.
 */
#include "corvent/tun/tun_session.hpp"

#include <algorithm>
#include <vector>

#include "corvent/base/ascii.hpp"

namespace corvent::tun {
namespace {

std::unexpected<TunFailure> fail(TunFailureKind kind, std::string_view text, bool requires_recovery) {
    return std::unexpected(TunFailure{kind, std::string(text), requires_recovery});
}

// Marks the failure as needing recovery: the journal, or what it describes, may still be there.
std::unexpected<TunFailure> restore_required(std::string_view text) {
    return fail(TunFailureKind::RestoreRequired, text, true);
}

std::unexpected<TunFailure> not_ready(std::string_view text) { return fail(TunFailureKind::NotReady, text, false); }

std::string observation_text(std::string_view detail) {
    return std::string(texts::kObservationFailedPrefix) + std::string(detail);
}

}  // namespace

TunSession::TunSession(std::filesystem::path journal_path, TunSystem system, TunTimeouts timeouts)
    : system_(system),
      timeouts_(timeouts),
      store_(std::move(journal_path), system.files, system.processes.current_process_id()) {}

// ---- journal file operations -------------------------------------------

std::expected<bool, TunFailure> TunSession::load_journal() {
    auto loaded = store_.load();
    if (!loaded) return restore_required(loaded.error().message);
    return *loaded;
}

TunSession::Result TunSession::write_journal(WriteMode mode) {
    // Any failed write needs recovery, because the file may no longer agree with the journal in
    // memory.
    if (auto written = store_.write(mode); !written) return restore_required(written.error().message);
    return {};
}

TunSession::Result TunSession::delete_journal() {
    if (auto removed = store_.remove(); !removed) return restore_required(removed.error().message);
    return {};
}

// ---- internal steps --------------------------------------------------------

std::expected<NetworkSnapshot, TunFailure> TunSession::observe(TunFailureKind kind, bool requires_recovery) {
    auto snapshot = system_.network.capture();
    if (!snapshot) return fail(kind, observation_text(snapshot.error()), requires_recovery);
    return std::move(*snapshot);
}

// Succeeds when the journal may be handled by this process. The process id alone proves nothing,
// since ids are reused, so the creation time is compared too: if the journal says 100 and the
// process now under that id was created at 250, the owner is gone.
TunSession::Result TunSession::check_owner() {
    // Only a journal read from disk can belong to someone else.
    if (!store_.journal_foreign()) return {};
    const TunJournal& journal = *store_.journal();
    auto identity = system_.processes.process_identity(journal.owner_pid);
    if (!identity) return restore_required(texts::kOwnerUnknown);
    if (identity->has_value() && **identity == journal.owner_creation_time) {
        return restore_required(texts::kOwnerStillActive);
    }
    // Gone, or the id now names another process.
    return {};
}

// Returns a snapshot that fits the state after the removal. If nothing was removed the given one
// is still right; otherwise a new capture is needed, or the baseline would list adapters that no
// longer exist.
std::expected<NetworkSnapshot, TunFailure> TunSession::remove_leftover_adapters(NetworkSnapshot snapshot) {
    std::vector<AdapterState> leftovers;
    for (const AdapterState& adapter : snapshot.adapters) {
        // Limits how many devices one call may remove; further leftovers stay and become part of
        // the baseline.
        if (leftovers.size() == kMaxLeftoverAdapters) break;
        if (is_leftover_wintun_adapter(adapter, kTunDeviceName)) leftovers.push_back(adapter);
    }
    if (leftovers.empty()) return snapshot;
    if (system_.adapters.remove_adapter_device(leftovers) == 0) return snapshot;
    return observe(TunFailureKind::Observation, false);
}

// Records which adapter belongs to this session, once. Success does not mean that it was found:
// with no candidate the journal stays unchanged and the caller polls again.
TunSession::Result TunSession::identify_adapter(const NetworkSnapshot& snapshot) {
    TunJournal& journal = *store_.journal();
    if (journal.observed_adapter) return {};

    std::vector<const AdapterState*> candidates;
    for (const AdapterState& adapter : snapshot.adapters) {
        if (ascii::iequals(adapter.friendly_name, kTunDeviceName)) candidates.push_back(&adapter);
    }
    if (candidates.size() > 1) return not_ready(texts::kAmbiguousAdapter);
    if (candidates.empty()) return {};  // not there yet

    const AdapterState& adapter = *candidates.front();
    const AdapterIdentity identity = AdapterIdentity::of(adapter);
    // A loose match with a baseline adapter means this one may have existed before the session,
    // and claiming it would make restore wait for a foreign adapter to vanish.
    const bool seen_before = std::any_of(journal.baseline.adapters.begin(), journal.baseline.adapters.end(),
                                         [&](const AdapterState& old) { return identity.matches_loosely(old); });
    if (adapter.luid == 0 || adapter.adapter_name.empty() || seen_before) return not_ready(texts::kAdapterNotDistinct);

    journal.observed_adapter = identity;
    // Saved at once, before the tunnel is ready, so that a crash or timeout from here on still
    // leaves the identity on disk for the footprint check.
    return write_journal(WriteMode::Replace);
}

// The pointer refers into the given snapshot and must not outlive it. It is null when there is no
// journal, no recorded adapter, or no exact match.
const AdapterState* TunSession::observed_adapter_in(const NetworkSnapshot& snapshot) const {
    const auto& journal = store_.journal();
    if (!journal || !journal->observed_adapter) return nullptr;
    auto it = std::find_if(snapshot.adapters.begin(), snapshot.adapters.end(),
                           [&](const AdapterState& a) { return journal->observed_adapter->matches_exactly(a); });
    return it == snapshot.adapters.end() ? nullptr : &*it;
}

// The session's adapter must be up, have an address and hold the default route, and no other
// adapter may compete with it. A true result implies that the journal and its observed adapter
// exist, which preflight and verify rely on when they dereference them.
bool TunSession::is_ready(const NetworkSnapshot& snapshot) const {
    const AdapterState* own = observed_adapter_in(snapshot);
    if (own == nullptr || !own->operational || own->addresses.empty() || !snapshot.holds_default_route(*own)) {
        return false;
    }
    const AdapterIdentity& identity = *store_.journal()->observed_adapter;
    return std::none_of(snapshot.adapters.begin(), snapshot.adapters.end(), [&](const AdapterState& other) {
        if (identity.matches_exactly(other)) return false;
        const bool competing = other.operational && is_tunnel_like_adapter(other) && snapshot.holds_default_route(other);
        // A second adapter with the device name blocks readiness even when it is down, because the
        // name would no longer point to one adapter.
        return competing || ascii::iequals(other.friendly_name, kTunDeviceName);
    });
}

// Decides whether the journal can be deleted, so each doubt counts as not cleared. Without a
// journal there is nothing to compare with, and the answer is false.
bool TunSession::footprint_cleared(const NetworkSnapshot& snapshot) const {
    const auto& journal = store_.journal();
    if (!journal) return false;
    if (snapshot.find_adapter_by_name(kTunDeviceName) != nullptr) return false;

    if (const auto& identity = journal->observed_adapter) {
        // Loose matching is deliberate here: an adapter that shares only the LUID or only the name
        // still counts as a remnant.
        const bool adapter_left = std::any_of(snapshot.adapters.begin(), snapshot.adapters.end(),
                                              [&](const AdapterState& a) { return identity->matches_loosely(a); });
        const bool route_left = std::any_of(snapshot.routes.begin(), snapshot.routes.end(), [&](const DefaultRoute& r) {
            return r.interface_luid == identity->luid ||
                   (r.if_index != 0 && (r.if_index == identity->if_index || r.if_index == identity->ipv6_if_index));
        });
        if (adapter_left || route_left) return false;
    }

    // Checked apart from the identity, since a recorded route could remain in the table after its
    // adapter has gone.
    if (std::any_of(journal->observed_routes.begin(), journal->observed_routes.end(),
                    [&](const DefaultRoute& r) { return snapshot.contains_route(r); })) {
        return false;
    }

    // A default route that was not there before must sit on a known,
    // non-tunnel adapter; anything else may still be the session's.
    return std::all_of(snapshot.routes.begin(), snapshot.routes.end(), [&](const DefaultRoute& route) {
        if (journal->baseline.contains_route(route)) return true;
        auto owner = std::find_if(snapshot.adapters.begin(), snapshot.adapters.end(),
                                  [&](const AdapterState& a) { return route_belongs_to(route, a); });
        return owner != snapshot.adapters.end() && !is_tunnel_like_adapter(*owner);
    });
}

// ---- operations ------------------------------------------------------------

TunSession::Result TunSession::prepare() {
    // A session that was not restored blocks a new one, as a second journal would overwrite the
    // only record of the first.
    if (store_.journal() || store_.needs_recovery()) return restore_required(texts::kSessionNotRestored);
    if (store_.file_present()) {
        store_.mark_needs_recovery();
        return restore_required(texts::kJournalExists);
    }

    auto snapshot = observe(TunFailureKind::Observation, false);
    if (!snapshot) return std::unexpected(snapshot.error());
    // Both conflict checks come before the leftovers are removed, so a refused prepare has not
    // changed the system. They need no recovery, because no journal exists yet.
    if (snapshot->find_adapter_by_name(kTunDeviceName) != nullptr) {
        return fail(TunFailureKind::Conflict, texts::kNameConflict, false);
    }
    if (snapshot->tunnel_holds_default_route()) {
        return fail(TunFailureKind::Conflict, texts::kForeignTunnelHoldsDefault, false);
    }
    auto baseline = remove_leftover_adapters(std::move(*snapshot));
    if (!baseline) return std::unexpected(baseline.error());

    const std::uint32_t pid = system_.processes.current_process_id();
    // The creation time is stored beside the process id so that a later run can tell this process
    // from another one with the same id.
    auto creation = system_.processes.process_identity(pid);
    if (!creation) return fail(TunFailureKind::Observation, observation_text(creation.error()), false);
    if (!creation->has_value()) return fail(TunFailureKind::Observation, texts::kOwnIdentityUnknown, false);

    const std::uint64_t unix_ns = static_cast<std::uint64_t>(system_.clock.unix_now().count());
    const std::uint64_t counter = next_counter_value();

    TunJournal journal;
    journal.schema_version = kJournalSchemaVersion;
    // With pid 4242, time 1700000000000000000 and counter 7 the id is
    // "4242-1700000000000000000-7", and created_at_unix_ms becomes 1700000000000.
    journal.session_id = std::to_string(pid) + "-" + std::to_string(unix_ns) + "-" + std::to_string(counter);
    journal.owner_pid = pid;
    journal.owner_creation_time = **creation;
    journal.created_at_unix_ms = unix_ns / 1'000'000;
    journal.device_name = std::string(kTunDeviceName);
    journal.phase = JournalPhase::Prepared;
    journal.baseline = std::move(*baseline);
    store_.journal() = std::move(journal);

    // CreateNew is used although the file was looked for above, since another process could have
    // created one in the meantime.
    if (auto written = write_journal(WriteMode::CreateNew); !written) {
        // The file may have been created before the write failed.
        store_.mark_needs_recovery();
        return written;
    }
    return {};
}

TunSession::Result TunSession::preflight() {
    // Only a journal made by prepare in this session qualifies; one loaded from disk describes
    // somebody else's baseline.
    if (!store_.journal() || store_.journal_foreign() || store_.needs_recovery()) return not_ready(texts::kNotPrepared);

    const auto deadline = system_.clock.monotonic_now() + timeouts_.preflight;
    for (;;) {
        auto snapshot = observe(TunFailureKind::Observation, false);
        if (!snapshot) return std::unexpected(snapshot.error());
        // Must come before is_ready, which finds no adapter until an identity is recorded.
        // Ambiguity ends the wait at once instead of being polled away.
        if (auto identified = identify_adapter(*snapshot); !identified) return identified;
        // Judge the observation before looking at the clock, so the last
        // capture always counts.
        if (is_ready(*snapshot)) {
            TunJournal& journal = *store_.journal();
            // Routes and phase are set together and saved in one write, so the file does not say
            // active without the routes that verify compares.
            journal.observed_routes = snapshot->routes_of(*observed_adapter_in(*snapshot));
            journal.phase = JournalPhase::Active;
            return write_journal(WriteMode::Replace);
        }
        if (system_.clock.monotonic_now() >= deadline) return not_ready(texts::kNotReadyInTime);
        system_.clock.sleep_for(kPollInterval);
    }
}

// Takes one capture and does not wait. Routes added since preflight are tolerated; each recorded
// one must still be present.
TunSession::Result TunSession::verify() {
    auto snapshot = observe(TunFailureKind::Observation, false);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!is_ready(*snapshot)) return not_ready(texts::kStateChanged);
    const TunJournal& journal = *store_.journal();
    const bool routes_intact = std::all_of(journal.observed_routes.begin(), journal.observed_routes.end(),
                                           [&](const DefaultRoute& r) { return snapshot->contains_route(r); });
    if (journal.phase == JournalPhase::Active && routes_intact) return {};
    return not_ready(texts::kRouteSignatureChanged);
}

// Can be called at any time: with no journal in memory and no file it succeeds without doing
// anything. A file left by an earlier run is handed to reconcile.
TunSession::Result TunSession::restore() {
    if (!store_.journal()) {
        if (store_.needs_recovery() || store_.file_present()) return reconcile();
        return {};
    }
    if (auto owner = check_owner(); !owner) return owner;
    // The phase is saved before the wait starts, so an interrupted restore is visible in the file.
    store_.journal()->phase = JournalPhase::Restoring;
    if (auto written = write_journal(WriteMode::Replace); !written) return written;

    const auto deadline = system_.clock.monotonic_now() + timeouts_.restore;
    for (;;) {
        // Unlike in preflight, a failed capture here needs recovery, since the journal is already
        // on disk and the footprint is unknown.
        auto snapshot = observe(TunFailureKind::RestoreRequired, true);
        if (!snapshot) return std::unexpected(snapshot.error());
        if (footprint_cleared(*snapshot)) return delete_journal();
        // The journal stays in place on a timeout, so restore can be called again. As the
        // footprint is judged first, even a zero timeout gets one full check.
        if (system_.clock.monotonic_now() >= deadline) return restore_required(texts::kFootprintRemains);
        system_.clock.sleep_for(kPollInterval);
    }
}

// Judges a journal from disk with a single capture. If the traces are gone the journal is deleted,
// otherwise the caller is told that recovery is pending and the file is kept.
TunSession::Result TunSession::reconcile() {
    auto loaded = load_journal();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) {
        // Nothing was loaded although recovery is marked as needed, so there is no record to check
        // the network against and the case cannot be settled automatically.
        if (store_.needs_recovery()) return restore_required(texts::kJournalNeedsManualRecovery);
        return {};
    }
    // Comes before the footprint check, because the journal of an owner that is still running must
    // not be deleted, even if its tunnel is not visible at the moment.
    if (auto owner = check_owner(); !owner) return owner;
    auto snapshot = observe(TunFailureKind::RestoreRequired, true);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (footprint_cleared(*snapshot)) return delete_journal();
    return restore_required(texts::kPreviousFootprintPending);
}

}  // namespace corvent::tun
