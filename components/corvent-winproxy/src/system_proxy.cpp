/*
 * Points the user's Internet Settings at a proxy endpoint and undoes that later, using a journal
 * in the registry that outlives the process. An apply records the earlier values in the journal,
 * writes and checks its own, marks the journal applied and then notifies; a failure after the
 * journal is written runs the same restore logic as an explicit restore. Restoring compares the
 * journal with the current values to tell our change from another program's. The public methods
 * take mutex_, while restore_locked and the other helpers rely on the caller holding it.
 */
#include "corvent/winproxy/system_proxy.hpp"

#include "internet_settings.hpp"

namespace corvent::winproxy {
namespace {

std::unexpected<SystemProxyError> backend_failure(BackendError error) {
    return std::unexpected(SystemProxyError::backend(std::move(error)));
}

// An absent value differs from a present one, so a value deleted by another program counts as a
// change too.
bool same_settings(const ProxySettings& a, const ProxySettings& b) {
    for (const ProxyValueName name : kProxyValueNames) {
        if (entry_of(a, name) != entry_of(b, name)) return false;
    }
    return true;
}

// The endpoint comes from the journal, not from memory, so a later process can work out what an
// ended one had written.
ProxyEndpoint endpoint_of(const RecoveryJournal& journal) {
    return ProxyEndpoint{journal.endpoint_server, journal.endpoint_override};
}

}  // namespace

SystemProxy::SystemProxy(Registry& registry, ProcessInspector& processes, SettingsNotifier& notifier,
                         RegistryPaths paths)
    : registry_(registry), processes_(processes), notifier_(notifier), paths_(std::move(paths)) {}

// The current process does not count as another live instance, which lets it undo its own change.
// Failing to learn our own identity is an error rather than a guess either way.
BackendResult<bool> SystemProxy::owned_by_live_instance(const ProcessIdentity& owner) {
    auto self = processes_.current();
    if (!self) return std::unexpected(std::move(self.error()));
    return owner != *self && owner_alive(processes_, owner);
}

// Gives the journal, std::nullopt when there is none or an unreadable inactive one was cleared, or
// an error that must stop the caller from touching the settings.
std::expected<std::optional<RecoveryJournal>, SystemProxyError> SystemProxy::read_journal() {
    auto journal = RecoveryJournal::read(registry_, paths_.journal);
    if (journal) return std::move(*journal);
    // A journal that cannot be read but is not active records no change in
    // force: either its write was cut short before any Internet Settings
    // value was touched, or a restore already put the values back. Keeping it
    // would block every later apply and restore for good.
    auto active = RecoveryJournal::read_active(registry_, paths_.journal);
    // If the active flag is unreadable, absent or set, the change may be in force, so the first
    // read error is returned and the key stays.
    if (!active || !*active || **active) return backend_failure(std::move(journal.error()));
    // But its writer may still be at work: the owner goes in first and
    // "Active" last, so a live owner's journal is left to it, or it would go
    // live after we removed it and its change could never be undone. Without
    // a complete owner the writer had not got past its first values, and
    // removing the key makes the rest of that write fail.
    auto owner = RecoveryJournal::read_owner(registry_, paths_.journal);
    if (!owner) return backend_failure(std::move(owner.error()));
    if (*owner) {
        auto live = owned_by_live_instance(**owner);
        if (!live) return backend_failure(std::move(live.error()));
        if (*live) return std::unexpected(SystemProxyError::owned_by_other_instance((*owner)->pid));
    }
    if (auto cleared = RecoveryJournal::clear(registry_, paths_.journal); !cleared) {
        return backend_failure(std::move(cleared.error()));
    }
    return std::nullopt;
}

// Undoes our values one at a time. "expected" models what the registry should hold after each
// step, so a difference means that another program wrote in between; the error then leaves the
// journal for a later attempt.
BackendResult<void> SystemProxy::put_back(const RecoveryJournal& journal) {
    InternetSettings settings(registry_, paths_.internet_settings);
    const ProxySettings owned = owned_settings(endpoint_of(journal));
    auto expected = settings.read_all();
    if (!expected) return std::unexpected(std::move(expected.error()));
    // Tested before the first write. A list that another program edited can still mention our
    // listener without equalling our value; overwriting it would lose that edit, and leaving it
    // means the listener is still in use.
    if (entry_of(*expected, ProxyValueName::ProxyServer) != entry_of(owned, ProxyValueName::ProxyServer)) {
        return backend_error("restore system proxy",
                    "an externally edited proxy server list still references the owned listener; recovery is "
                    "required before it can stop");
    }
    for (const ProxyValueName name : kProxyValueNames) {
        auto current = settings.read_all();
        if (!current) return std::unexpected(std::move(current.error()));
        if (!same_settings(*current, *expected)) {
            return backend_error("restore system proxy", "settings changed during restoration; journal retained");
        }
        // Taken from the model, which was just found equal to the registry.
        const ProxyEntry found = entry_of(*expected, name);
        // A missing AutoDetect cannot be another program's choice: Windows
        // treats it like our 0.
        const bool ours = found == entry_of(owned, name) || (name == ProxyValueName::AutoDetect && !found);
        // Values changed by others stay. If only the override list was edited since the apply, the
        // server goes back to its snapshot value and the edited list remains.
        if (!ours) continue;
        // No entry in the snapshot means the value did not exist before the apply, so it is
        // deleted instead of written.
        const ProxyEntry earlier = entry_of(journal.snapshot, name);
        auto done = earlier ? settings.guarded_write(name, *earlier) : settings.guarded_delete(name);
        if (!done) return done;
        (*expected)[name] = earlier;
    }
    // The loop compares before each write, so the result of the last write is checked only here.
    auto current = settings.read_all();
    if (!current) return std::unexpected(std::move(current.error()));
    if (!same_settings(*current, *expected)) {
        return backend_error("restore system proxy", "settings changed before restoration flush; journal retained");
    }
    return settings.flush();
}

// The journal goes last: an error while putting back, notifying or verifying leaves it active, and
// the restore can be tried again. Deactivating before clearing means that a clear cut short leaves
// an inactive journal, which the next restore or apply may remove.
BackendResult<void> SystemProxy::finish_restore(const RecoveryJournal& journal, bool put_values_back) {
    if (put_values_back) {
        if (auto done = put_back(journal); !done) return done;
        if (auto done = notifier_.notify(); !done) return done;
    }
    InternetSettings settings(registry_, paths_.internet_settings);
    if (auto done = settings.verify_restoration(journal.endpoint_server); !done) return done;
    if (auto done = RecoveryJournal::deactivate(registry_, paths_.journal); !done) return done;
    return RecoveryJournal::clear(registry_, paths_.journal);
}

// Decides from the journal and the current values whether to put values back, leave them alone or
// refuse. Apply calls this with mutex_ already held, so it takes no lock itself.
std::expected<RestoreOutcome, SystemProxyError> SystemProxy::restore_locked() {
    auto read = read_journal();
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return RestoreOutcome::NothingToRestore;
    const RecoveryJournal& journal = **read;
    InternetSettings settings(registry_, paths_.internet_settings);

    // An inactive journal is left over from a restore that did not get to clear it. The settings
    // are checked once more before the record goes.
    if (!journal.active) {
        if (auto done = settings.verify_restoration(journal.endpoint_server); !done)
            return backend_failure(done.error());
        if (auto done = RecoveryJournal::clear(registry_, paths_.journal); !done) return backend_failure(done.error());
        return RestoreOutcome::NothingToRestore;
    }

    auto live = owned_by_live_instance(journal.owner);
    if (!live) return backend_failure(std::move(live.error()));
    if (*live) return std::unexpected(SystemProxyError::owned_by_other_instance(journal.owner.pid));

    const auto finish = [&](bool put_values_back,
                            RestoreOutcome outcome) -> std::expected<RestoreOutcome, SystemProxyError> {
        if (auto done = finish_restore(journal, put_values_back); !done) return backend_failure(done.error());
        return outcome;
    };

    // A remaining reference to our listener outweighs the applied flag: the values must be put
    // back whether or not the apply completed.
    auto refers = settings.refers_to_listener(journal.endpoint_server);
    if (!refers) return backend_failure(std::move(refers.error()));
    if (*refers) return finish(true, RestoreOutcome::Restored);
    // The apply had completed and nothing points at the listener any more, so the settings were
    // changed since and are kept.
    if (journal.applied) return finish(false, RestoreOutcome::ExternalPreserved);

    // The apply never completed: only settings that can be attributed to it
    // are undone.
    auto current = settings.read_all();
    if (!current) return backend_failure(std::move(current.error()));
    // Nothing differs from the snapshot, for example when the apply stopped right after writing
    // the journal. Only the journal has to go.
    if (same_settings(*current, journal.snapshot)) {
        if (auto done = RecoveryJournal::deactivate(registry_, paths_.journal); !done)
            return backend_failure(done.error());
        if (auto done = RecoveryJournal::clear(registry_, paths_.journal); !done) return backend_failure(done.error());
        return RestoreOutcome::Restored;
    }
    const ProxyEntry server = entry_of(*current, ProxyValueName::ProxyServer);
    if (server == RegistryValue::text(journal.endpoint_server)) return finish(true, RestoreOutcome::Restored);
    // The server is as it was before, but some other value differs. That may be our partial write
    // or another program's edit, so nothing is changed.
    if (server == entry_of(journal.snapshot, ProxyValueName::ProxyServer)) {
        return backend_failure(
            {"restore incomplete apply", "partial settings cannot be attributed safely; recovery journal retained"});
    }
    // The server is neither ours nor the earlier one, so another program has set it.
    return finish(false, RestoreOutcome::ExternalPreserved);
}

// Has no success result: even a clean rollback returns an error, since the apply itself failed.
// The bool type only lets apply return the result directly.
std::expected<bool, SystemProxyError> SystemProxy::roll_back(BackendError apply_error,
                                                             std::string_view rollback_context) {
    auto outcome = restore_locked();
    if (outcome) {
        if (*outcome == RestoreOutcome::ExternalPreserved) {
            return std::unexpected(SystemProxyError::external_preserved(std::move(apply_error)));
        }
        return std::unexpected(SystemProxyError::rolled_back(std::move(apply_error)));
    }
    // A backend error is passed on as it is; other kinds are turned into text under
    // rollback_context.
    if (outcome.error().kind == SystemProxyError::Kind::Backend) {
        return std::unexpected(SystemProxyError::rollback_failed(std::move(apply_error), outcome.error().error));
    }
    return std::unexpected(SystemProxyError::rollback_failed(
        std::move(apply_error), BackendError{std::string(rollback_context), outcome.error().display()}));
}

// The applied mark comes last, after the values were flushed and read back. A stop at any earlier
// step leaves it unset, and restore_locked then looks for proof that the values are ours.
BackendResult<void> SystemProxy::install(const ProxyEndpoint& endpoint) {
    InternetSettings settings(registry_, paths_.internet_settings);
    if (auto done = settings.write_owned_values(endpoint); !done) return done;
    if (auto done = settings.flush(); !done) return done;
    if (auto done = settings.verify_applied(endpoint); !done) return done;
    return RecoveryJournal::mark_applied(registry_, paths_.journal);
}

// Returns true when this process already had the endpoint in force and false when it was newly
// applied.
std::expected<bool, SystemProxyError> SystemProxy::apply(const ProxyEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    InternetSettings settings(registry_, paths_.internet_settings);

    auto read = read_journal();
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) {
        const RecoveryJournal& journal = **read;
        auto self = processes_.current();
        if (!self) return backend_failure(std::move(self.error()));
        if (journal.active && journal.applied && journal.owner == *self && endpoint_of(journal) == endpoint) {
            auto in_force = settings.endpoint_in_force(endpoint);
            if (!in_force) return backend_failure(std::move(in_force.error()));
            if (*in_force) return true;
        }
        if (auto restored = restore_locked(); !restored) return std::unexpected(std::move(restored.error()));
    }

    auto snapshot = settings.read_all();
    if (!snapshot) return backend_failure(std::move(snapshot.error()));
    auto self = processes_.current();
    if (!self) return backend_failure(std::move(self.error()));
    const RecoveryJournal journal{endpoint.server, endpoint.override_list, *self, std::move(*snapshot), true, false};
    // The journal must be stored before the first setting changes, or a crash in between would
    // leave nothing to restore from. If this write fails no setting was touched, so no rollback is
    // needed.
    if (auto written = journal.write(registry_, paths_.journal); !written) return backend_failure(written.error());

    if (auto installed = install(endpoint); !installed) {
        return roll_back(std::move(installed.error()), "restore incomplete proxy apply");
    }

    // The values are verified again after the notification, as another program may have changed
    // them since install checked them.
    auto confirmed = notifier_.notify();
    if (confirmed) confirmed = settings.verify_applied(endpoint);
    if (!confirmed) return roll_back(std::move(confirmed.error()), "restore after proxy apply");
    return false;
}

// Only reads, unlike the other public methods. True needs an active, applied journal owned by this
// very process and its endpoint in force; another owner's journal gives false, not an error.
std::expected<bool, SystemProxyError> SystemProxy::verify() {
    std::lock_guard lock(mutex_);
    // An unreadable journal that is not active holds nothing of ours in
    // force; it is left for apply or restore to clear.
    auto read = RecoveryJournal::read(registry_, paths_.journal);
    if (!read) {
        auto active = RecoveryJournal::read_active(registry_, paths_.journal);
        if (active && *active && !**active) return false;
        return backend_failure(std::move(read.error()));
    }
    if (!*read || !(*read)->active || !(*read)->applied) return false;
    auto self = processes_.current();
    if (!self) return backend_failure(std::move(self.error()));
    if ((*read)->owner != *self) return false;
    InternetSettings settings(registry_, paths_.internet_settings);
    auto in_force = settings.endpoint_in_force(endpoint_of(**read));
    if (!in_force) return backend_failure(std::move(in_force.error()));
    return *in_force;
}

std::expected<RestoreOutcome, SystemProxyError> SystemProxy::restore() {
    std::lock_guard lock(mutex_);
    return restore_locked();
}

}  // namespace corvent::winproxy
