/*
 * Builds and holds the state the account commands share: the session, the stores, the plans and
 * the services that reach the network. Creation loads the stored session and runs the given
 * builders, and an AppState exists only when all of them succeed. Afterwards the session is read
 * and replaced as a whole under its own mutex, and the core check is kept under another. Changes
 * to the session, secrets, source book or plans made here are followed by a refresh of the
 * snapshot parts, so a new method that changes them needs the same step.
 */
#include "corvent/login/app_state.hpp"

#include <utility>

#include "committed_files.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/runtime/dpapi_file_store.hpp"
#include "login_storage.hpp"
#include "snapshot_cache.hpp"

namespace corvent::login {
namespace {

namespace fs = std::filesystem;

// The connection runtime reads the profile with the active plan applied, labelled with the profile's name.
class AppStateProfileSource final : public client_runtime::RuntimeProfileSource {
public:
    explicit AppStateProfileSource(const AppState& state) : state_(state) {}

    // Success always carries a profile, never an empty optional; every failure of the state's
    // runtime_profile is passed on as its error text.
    std::expected<std::optional<client_runtime::RuntimeProfile>, std::string> runtime_profile() override {
        auto profile = state_.runtime_profile();
        if (!profile) return std::unexpected(std::move(profile.error()));
        return client_runtime::RuntimeProfile{std::move(profile->profile_name), std::move(profile->text)};
    }

private:
    // Refers back to the AppState that owns this object, so it must not be used after that state
    // is gone.
    const AppState& state_;
};

// Turns the three ways a builder can fail into one Backend error that starts with `what`: no
// function given, an error returned, or a null pointer returned. A caller that gets a value
// therefore holds a non-null pointer.
template <typename Interface>
std::expected<std::shared_ptr<Interface>, AppStateError> build(
    const std::function<std::expected<std::shared_ptr<Interface>, std::string>()>& builder, std::string_view what) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(
            AppStateError{AppStateError::Kind::Backend, std::string(what) + ": " + std::string(why)});
    };
    if (!builder) return failed("no builder");
    auto built = builder();
    if (!built) return failed(built.error());
    if (!*built) return failed("nothing built");
    return std::move(*built);
}

// The same checks for a client held by value: with no pointer to test for null, its transport is
// tested instead.
std::expected<auth::AccountHttpClient, AppStateError> build_client(const AccountClientBuilder& builder) {
    const auto failed = [](std::string_view why) {
        return std::unexpected(
            AppStateError{AppStateError::Kind::Backend, "account HTTP client: " + std::string(why)});
    };
    if (!builder) return failed("no builder");
    auto built = builder();
    if (!built) return failed(built.error());
    if (!built->transport) return failed("nothing built");
    return std::move(*built);
}

}  // namespace

// A missing panel builder, for example, reads "the account services could not be built: panel
// client: no builder".
std::string AppStateError::display() const {
    const std::string_view what = kind == Kind::Storage ? "the stored account state could not be read"
                                                        : "the account services could not be built";
    return std::string(what) + ": " + detail;
}

std::expected<auth::AccountHttpClient, std::string> product_account_client() {
    auto client = auth::make_account_http_client();
    if (!client) return std::unexpected(client.error().display());
    return std::move(*client);
}

// Steps run in order and the first failure ends them, so an unreadable session is reported before
// any builder is called. The protector is checked up front because the constructor dereferences
// it.
std::expected<std::shared_ptr<AppState>, AppStateError> AppState::create(
    const fs::path& data_folder, std::shared_ptr<runtime::DataProtector> protector,
    const AuthBackendBuilder& build_auth_backend, const SubscriptionFetcherBuilder& build_fetcher,
    const AccountClientBuilder& build_account_client) {
    if (!protector) return std::unexpected(AppStateError{AppStateError::Kind::Backend, "secret store: no protector"});
    auto session = detail::load_session_state(detail::child(data_folder, kProfilesFolder));
    if (!session) return std::unexpected(std::move(session.error()));
    auto auth_backend = build<auth::AuthBackend>(build_auth_backend, "panel client");
    if (!auth_backend) return std::unexpected(std::move(auth_backend.error()));
    auto fetcher = build<SubscriptionFetcher>(build_fetcher, "subscription fetcher");
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    auto account_client = build_client(build_account_client);
    if (!account_client) return std::unexpected(std::move(account_client.error()));
    return std::make_shared<AppState>(Private{}, data_folder, std::move(protector), std::move(*session),
                                      std::move(*auth_backend), std::move(*fetcher), std::move(*account_client));
}

// Members are initialised in the order the class declares them, not the order written here.
// protector_ must stay declared before secret_store_, which is built from *protector_; the
// parameter has been moved from by then.
AppState::AppState(Private, const fs::path& data_folder, std::shared_ptr<runtime::DataProtector> protector,
                   SessionState session, std::shared_ptr<auth::AuthBackend> auth_backend,
                   std::shared_ptr<SubscriptionFetcher> fetcher, auth::AccountHttpClient account_client)
    : data_folder_(data_folder),
      profiles_folder_(detail::child(data_folder, kProfilesFolder)),
      protector_(std::move(protector)),
      plans_(detail::child(data_folder, kClaudePlanFile)),
      session_(std::move(session)),
      auth_backend_(std::move(auth_backend)),
      fetcher_(std::move(fetcher)),
      secret_store_(std::make_shared<runtime::DpapiFileStore>(detail::child(data_folder, kSecretsFolder), *protector_)),
      account_client_(std::move(account_client)),
      cache_(std::make_unique<SnapshotCache>()),
      profile_source_(std::make_unique<AppStateProfileSource>(*this)) {
    auto store = std::make_shared<FileProfileStore>(profiles_folder_);
    // Best effort: folders left by interrupted commits and replaced generations (proxy passwords among them).
    store->sweep_stale(fs::file_time_type::clock::now());
    // The sweep has finished before the store becomes a member, so no commit through this state
    // can overlap it.
    profile_store_ = std::move(store);
}

// Defined here, where SnapshotCache is a complete type, as deleting it through its unique_ptr
// requires.
AppState::~AppState() = default;

void AppState::set_core_check(CoreCheck check) {
    std::lock_guard lock(core_check_mutex_);
    core_check_ = std::move(check);
}

// Returns a copy, so the caller can run the check without holding the mutex, and a later
// set_core_check does not affect a check already handed out.
std::optional<CoreCheck> AppState::core_check() const {
    std::lock_guard lock(core_check_mutex_);
    return core_check_;
}

void AppState::clear_claude_plan_path() { plans_.clear_path(); }

bool AppState::has_session() const {
    std::lock_guard lock(session_mutex_);
    return session_.account.has_value();
}

// The copy stays consistent after the lock is released: the account and summary come from the same
// moment, and the shared pointer keeps that summary alive.
SessionState AppState::session() const {
    std::lock_guard lock(session_mutex_);
    return session_;
}

// Account and summary are replaced in one assignment, so no reader sees the new account with the
// earlier summary. The inner block releases the mutex before the refresh, which therefore runs
// without it.
void AppState::set_session(AccountOnlyMetadata account, std::shared_ptr<const ProfileSummary> summary) {
    {
        std::lock_guard lock(session_mutex_);
        session_ = SessionState{std::move(account), std::move(summary)};
    }
    refresh_snapshot_parts();
}

void AppState::clear_session() {
    {
        std::lock_guard lock(session_mutex_);
        session_ = SessionState{};
    }
    refresh_snapshot_parts();
}

// The login:: qualifier selects the free function; without it the name would find this member. The
// refresh runs even when storing failed, and the caller still gets the store's result.
std::expected<void, LoginError> AppState::store_session_secrets(const SessionSecrets& secrets) {
    auto stored = login::store_session_secrets(*secret_store_, secrets);
    refresh_snapshot_parts();
    return stored;
}

// Takes no epoch lock itself. Callers that must not bring back a book removed by a sign-out hold
// the operation epoch's commit around this call.
std::expected<void, LoginError> AppState::save_source_book(const SourceBook& book) {
    auto saved = login::save_source_book(*secret_store_, book);
    refresh_snapshot_parts();
    return saved;
}

void AppState::set_claude_plan(std::string key, profile::ClaudeProtectionPlan plan) {
    plans_.set_plan(std::move(key), std::move(plan));
    refresh_snapshot_parts();
}

// Unlike set_claude_plan, this reports whether the save worked, and a failed save leaves the
// snapshot parts as they were.
std::expected<void, std::string> AppState::save_claude_plan(std::string key, profile::ClaudeProtectionPlan plan) {
    auto saved = plans_.save_plan(std::move(key), std::move(plan));
    if (saved) refresh_snapshot_parts();
    return saved;
}

void AppState::remove_claude_plan(std::string_view key) {
    plans_.remove(key);
    refresh_snapshot_parts();
}

void AppState::clear_claude_plans() {
    plans_.clear();
    refresh_snapshot_parts();
}

// The reference is valid only as long as this AppState, which owns the source.
client_runtime::RuntimeProfileSource& AppState::runtime_profile_source() { return *profile_source_; }

}  // namespace corvent::login
