#pragma once
// The record, kept in the registry, of what the five Internet Settings values
// were before the backend changed them, which endpoint it installs and which
// process made the change. It outlives the process so that a later run can put
// the user's settings back.
#include <optional>
#include <string>
#include <string_view>

#include "corvent/winproxy/process_identity.hpp"
#include "corvent/winproxy/proxy_settings.hpp"
#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

inline constexpr std::string_view kRecoveryJournalKey = "Software\\Corvent\\WindowsProxyBackup";

struct RecoveryJournal {
    std::string endpoint_server;
    std::string endpoint_override;
    ProcessIdentity owner;
    ProxySettings snapshot;  // the five values as they were before the change
    bool active = false;     // the change has been started and not yet undone
    bool applied = false;    // the owner finished applying and verifying its endpoint

    bool operator==(const RecoveryJournal&) const = default;

    // std::nullopt when there is no journal.
    static BackendResult<std::optional<RecoveryJournal>> read(Registry& registry,
                                                              std::string_view key = kRecoveryJournalKey);
    // Replaces any previous journal. "Active" is written as 0 first and set
    // to its real value only once everything else is in place, so that a
    // write cut short never looks like a change in force.
    BackendResult<void> write(Registry& registry, std::string_view key = kRecoveryJournalKey) const;
    // Removing an absent journal succeeds.
    static BackendResult<void> clear(Registry& registry, std::string_view key = kRecoveryJournalKey);
    static BackendResult<void> deactivate(Registry& registry, std::string_view key = kRecoveryJournalKey);
    static BackendResult<void> mark_applied(Registry& registry, std::string_view key = kRecoveryJournalKey);

    // Only "Active", for a journal that cannot be read as a whole: std::nullopt
    // when there is no journal, otherwise whether it is active.
    static BackendResult<std::optional<bool>> read_active(Registry& registry,
                                                          std::string_view key = kRecoveryJournalKey);
    // Only the owner, for a journal that cannot be read as a whole:
    // std::nullopt when there is no journal or when either owner value is
    // missing or not of its type.
    static BackendResult<std::optional<ProcessIdentity>> read_owner(Registry& registry,
                                                                    std::string_view key = kRecoveryJournalKey);
};

}  // namespace corvent::winproxy
