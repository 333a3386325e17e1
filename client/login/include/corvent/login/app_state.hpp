#pragma once
// The client's account state: the four interfaces the account flows reach the outside through, the session the
// page's snapshots show, the Claude plans, the one-operation-at-a-time guard, and what the connection runtime and
// the panel services read of the committed profile and the session secrets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/account_client.hpp"
#include "corvent/auth/auth_backend.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/claude_plans.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/operation_slot.hpp"
#include "corvent/login/profile_store.hpp"
#include "corvent/login/profile_summary.hpp"
#include "corvent/login/session_secrets.hpp"
#include "corvent/login/session_summary.hpp"
#include "corvent/login/source_book.hpp"
#include "corvent/login/subscription_fetcher.hpp"
#include "corvent/mihomo/config_check.hpp"
#include "corvent/profile/claude_protection.hpp"
#include "corvent/runtime/data_protector.hpp"
#include "corvent/runtime/secret_store.hpp"

namespace corvent::client_runtime {
class RuntimeProfileSource;
}

namespace corvent::login {

// Folders under the client's data folder.
inline constexpr std::string_view kProfilesFolder = "profiles";
inline constexpr std::string_view kSecretsFolder = "secrets";

// The one failure text of every read of the committed profile; the cause is not passed on.
inline constexpr std::string_view kUnreadableCommittedProfile = "the committed profile could not be read safely";
// A committed profile text is 1 byte to this many.
inline constexpr std::uintmax_t kMaxProfileTextBytes = 8 * 1024 * 1024;

struct CommittedProfile {
    std::string profile_name;
    std::string text;  // UTF-8

    friend bool operator==(const CommittedProfile&, const CommittedProfile&) = default;
};

// What a panel request needs of the session secrets.
struct PanelCredentials {
    secret::SecretText base_url;
    secret::SecretText authorization;
};

// The session record: the account ("signed in" when present) and the summary of its committed profile (none for
// an account without one). The summary is shared, so a copy of the record costs no more for a large profile.
struct SessionState {
    std::optional<AccountOnlyMetadata> account;
    std::shared_ptr<const ProfileSummary> summary;
};

// The shipped core and the folder it checks new profiles in.
struct CoreCheck {
    std::filesystem::path executable;
    std::filesystem::path work_folder;
    // How long one check may run before it counts as giving no answer.
    std::chrono::milliseconds time_limit = mihomo::kConfigCheckTimeLimit;

    friend bool operator==(const CoreCheck&, const CoreCheck&) = default;
};

// What the session and profile snapshots derive from the stores besides the session record.
struct SnapshotParts {
    // The stored secrets have neither a panel authorisation nor a panel base address (false when unreadable).
    bool proxy_only = false;
    // The key of the active source's plans, when it can be told.
    std::optional<std::string> active_source_key;
    // The user's own name for the source whose link is the current subscription link.
    std::optional<std::string> custom_source_name;
    // What active_claude_plan gives.
    profile::ClaudeProtectionPlan plan = disabled_claude_plan();
    // The exits the protected route can use, when the plan is enabled, a summary is shown and the committed
    // profile has a readable "Claude" group.
    std::optional<std::vector<std::string>> claude_candidates;

    friend bool operator==(const SnapshotParts&, const SnapshotParts&) = default;
};

// Why the account state could not be built; start-up ends with it.
struct AppStateError {
    enum class Kind {
        Storage,  // a committed profile or account-only record exists but cannot be read
        Backend,  // the panel client or the subscription fetcher could not be built
    };
    Kind kind = Kind::Storage;
    std::string detail;

    std::string display() const;
};

using AuthBackendBuilder = std::function<std::expected<std::shared_ptr<auth::AuthBackend>, std::string>()>;
using SubscriptionFetcherBuilder = std::function<std::expected<std::shared_ptr<SubscriptionFetcher>, std::string>()>;
using AccountClientBuilder = std::function<std::expected<auth::AccountHttpClient, std::string>()>;

// The account HTTP client the product uses (auth::make_account_http_client), its failure as text.
std::expected<auth::AccountHttpClient, std::string> product_account_client();

class AppState {
    struct Private {};

public:
    // Reads the committed profile or the account-only record under `data_folder` (missing files only mean nobody
    // is signed in; anything there that cannot be read fails), loads the Claude plans, builds the panel client
    // the fetcher and the account HTTP client, and sweeps left-over profile folders. No folder is created.
    static std::expected<std::shared_ptr<AppState>, AppStateError> create(
        const std::filesystem::path& data_folder, std::shared_ptr<runtime::DataProtector> protector,
        const AuthBackendBuilder& build_auth_backend, const SubscriptionFetcherBuilder& build_fetcher,
        const AccountClientBuilder& build_account_client = AccountClientBuilder(product_account_client));

    AppState(Private, const std::filesystem::path& data_folder, std::shared_ptr<runtime::DataProtector> protector,
             SessionState session, std::shared_ptr<auth::AuthBackend> auth_backend,
             std::shared_ptr<SubscriptionFetcher> fetcher, auth::AccountHttpClient account_client);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The four interfaces, in this order.
    const std::shared_ptr<auth::AuthBackend>& auth_backend() const { return auth_backend_; }
    const std::shared_ptr<SubscriptionFetcher>& subscription_fetcher() const { return fetcher_; }
    const std::shared_ptr<runtime::SecretStore>& secret_store() const { return secret_store_; }
    const std::shared_ptr<ProfileStore>& profile_store() const { return profile_store_; }
    // The client the sign-in applies the panel's project configuration with.
    const auth::AccountHttpClient& account_http_client() const { return account_client_; }

    OperationSlot& operation_slot() { return slot_; }
    OperationEpoch& operation_epoch() { return epoch_; }
    const std::filesystem::path& data_folder() const { return data_folder_; }

    // The setup step: the core check (absent until set), or in isolated validation no plan file.
    void set_core_check(CoreCheck check);
    std::optional<CoreCheck> core_check() const;
    void clear_claude_plan_path();
    const ClaudePlanStore& claude_plans() const { return plans_; }

    bool has_session() const;
    SessionState session() const;
    // The panel's base address and authorisation, or the code word of why not ("auth_rejected" when either is
    // missing).
    std::expected<PanelCredentials, std::string> panel_credentials() const;
    // Read from disk on every call; kUnreadableCommittedProfile for every failure.
    std::expected<CommittedProfile, std::string> committed_profile() const;
    // The committed profile with the active Claude plan applied where it can be; the same failure.
    std::expected<CommittedProfile, std::string> runtime_profile() const;
    // The plan of the active source, normalised; the disabled plan when there is none or it is not usable.
    profile::ClaudeProtectionPlan active_claude_plan() const;
    // The stored secrets' subscription link; empty when they cannot be loaded.
    secret::SecretText current_subscription_link() const;
    // The session record with the derived parts: what the session and profile snapshots show. Never fails.
    SessionSummary session_summary() const;

    // The derived parts as of the last write through this object or change of the profile pointer (another
    // instance may share the folder). Computed on first use; a poll otherwise reads only the small pointer file.
    std::shared_ptr<const SnapshotParts> snapshot_parts() const;
    // The same computed afresh from the stores.
    SnapshotParts compute_snapshot_parts() const;

    // Writes through the account state; each refreshes the derived parts.
    void set_session(AccountOnlyMetadata account, std::shared_ptr<const ProfileSummary> summary);
    void clear_session();
    std::expected<void, LoginError> store_session_secrets(const SessionSecrets& secrets);
    std::expected<void, LoginError> save_source_book(const SourceBook& book);
    void set_claude_plan(std::string key, profile::ClaudeProtectionPlan plan);
    // The plan file written before the map changes; a failed write changes nothing and is reported.
    std::expected<void, std::string> save_claude_plan(std::string key, profile::ClaudeProtectionPlan plan);
    void remove_claude_plan(std::string_view key);
    void clear_claude_plans();
    // For a write made to a store directly (a sign-out's deletes, a restored blob).
    void refresh_snapshot_parts();

    // The connection runtime's way to the committed profile (runtime_profile, labelled with the profile name).
    client_runtime::RuntimeProfileSource& runtime_profile_source();

private:
    struct SnapshotCache;
    std::optional<std::string> active_source_key(const std::string& display_name,
                                                 const std::expected<SessionSecrets, LoginError>& secrets) const;
    profile::ClaudeProtectionPlan plan_in_force(const std::optional<std::string>& key) const;

    std::filesystem::path data_folder_;
    std::filesystem::path profiles_folder_;
    std::shared_ptr<runtime::DataProtector> protector_;
    ClaudePlanStore plans_;
    OperationSlot slot_;
    OperationEpoch epoch_;

    mutable std::mutex session_mutex_;
    SessionState session_;

    mutable std::mutex core_check_mutex_;
    std::optional<CoreCheck> core_check_;

    std::shared_ptr<auth::AuthBackend> auth_backend_;
    std::shared_ptr<SubscriptionFetcher> fetcher_;
    std::shared_ptr<runtime::SecretStore> secret_store_;
    std::shared_ptr<ProfileStore> profile_store_;
    auth::AccountHttpClient account_client_;

    std::unique_ptr<SnapshotCache> cache_;
    std::unique_ptr<client_runtime::RuntimeProfileSource> profile_source_;
};

}  // namespace corvent::login
