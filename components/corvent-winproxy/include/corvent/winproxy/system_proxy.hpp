#pragma once
// Points the current user's Windows system proxy at our local listener,
// checks that Windows keeps it, and puts the user's own settings back. Every
// change is journaled first; edits by other programs are detected and left
// alone.
#include <expected>
#include <mutex>
#include <string>

#include "corvent/winproxy/process_identity.hpp"
#include "corvent/winproxy/recovery_journal.hpp"
#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/settings_notifier.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Both keys are below the registry's root (HKEY_CURRENT_USER in the product).
struct RegistryPaths {
    std::string internet_settings{kInternetSettingsKey};
    std::string journal{kRecoveryJournalKey};
};

class SystemProxy {
public:
    SystemProxy(Registry& registry, ProcessInspector& processes, SettingsNotifier& notifier, RegistryPaths paths = {});

    // True when this process already had `endpoint` in force and nothing was
    // written; false after a fresh apply.
    std::expected<bool, SystemProxyError> apply(const ProxyEndpoint& endpoint);
    // True when this process owns an applied journal and Windows holds
    // exactly its endpoint.
    std::expected<bool, SystemProxyError> verify();
    std::expected<RestoreOutcome, SystemProxyError> restore();

private:
    std::expected<RestoreOutcome, SystemProxyError> restore_locked();
    // The journal, after removing one that cannot be read, is not active and
    // belongs to no other live instance; OwnedByOtherInstance for one that does.
    std::expected<std::optional<RecoveryJournal>, SystemProxyError> read_journal();
    // Whether `owner` is another instance that still runs.
    BackendResult<bool> owned_by_live_instance(const ProcessIdentity& owner);
    BackendResult<void> put_back(const RecoveryJournal& journal);
    BackendResult<void> finish_restore(const RecoveryJournal& journal, bool put_values_back);
    BackendResult<void> install(const ProxyEndpoint& endpoint);
    std::expected<bool, SystemProxyError> roll_back(BackendError apply_error, std::string_view rollback_context);

    std::mutex mutex_;
    Registry& registry_;
    ProcessInspector& processes_;
    SettingsNotifier& notifier_;
    RegistryPaths paths_;
};

}  // namespace corvent::winproxy
