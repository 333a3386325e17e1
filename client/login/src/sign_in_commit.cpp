/*
 * Turns the result of a finished sign-in, import or source switch into stored state, and holds the
 * helpers for the download statistics and the core's profile check. commit_sign_in takes the
 * epoch's hold, copies the earlier secrets into PreviousSecrets, then writes secrets, profile and
 * session record in that order; a failed profile write is undone from that copy. Statistics reach
 * the source book by two routes that differ in who takes the book's lock, and both end in
 * detail::record_source_fetch. A failure to record them does not fail the commit.
 */
#include "sign_in_commit.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "corvent/login/sign_in.hpp"
#include "corvent/mihomo/config_check.hpp"
#include "login_storage.hpp"

namespace corvent::login {
namespace {

// The secrets blob as it was before the commit, to be put back when the profile store fails.
class PreviousSecrets {
public:
    // Reads the blob at once, so the object must be built before the new secrets are written;
    // built later, it would put the new ones back. The store is held by reference and has to
    // outlive the object.
    PreviousSecrets(runtime::SecretStore& store, std::string key) : store_(store), key_(std::move(key)) {
        // Any failure to read counts as "there was none".
        if (auto blob = store_.get(key_)) blob_ = std::move(*blob);
    }

    bool existed() const { return blob_.has_value(); }

    // Best effort: the earlier blob back, or no entry when there was none.
    void restore() {
        if (blob_) {
            (void)store_.put(key_, *blob_);
        } else {
            (void)store_.remove(key_);
        }
    }

private:
    runtime::SecretStore& store_;
    std::string key_;
    std::optional<secret::SecretBytes> blob_;  // wiped when released
};

std::expected<void, LoginError> write_secrets(AppState& state, const std::optional<SessionSecrets>& secrets,
                                              const std::string& key) {
    if (secrets) return state.store_session_secrets(*secrets);
    auto removed = state.secret_store()->remove(key);
    // The removal went straight to the secret store, so the cached parts must be marked stale
    // here, whether or not it succeeded.
    state.refresh_snapshot_parts();
    if (!removed && removed.error().kind != runtime::SecretStoreError::Kind::NotFound) {
        return std::unexpected(detail::storage_failure());
    }
    return {};
}

// What a sign-out removes besides the session itself: the account's sources and its Claude plans.
void forget_previous_sources(AppState& state) {
    // The book goes first: the refresh in clear_claude_plans would otherwise compute the parts
    // from the old book.
    delete_source_book(*state.secret_store());
    state.clear_claude_plans();  // refreshes the derived parts
}

void record_statistics(AppState& state, const detail::SignInCommit& commit) {
    switch (commit.statistics) {
        case detail::BookStatistics::None: return;
        case detail::BookStatistics::WhenFree:
            record_home_source_fetch(state, *commit.secrets, commit.usage, commit.etag);
            return;
        // The caller already holds the lock, so this skips record_home_source_fetch, which would
        // try to take it again.
        case detail::BookStatistics::LockHeld:
            (void)detail::record_source_fetch(state, *commit.secrets, commit.usage, commit.etag);
            return;
    }
}

}  // namespace

namespace detail {

std::expected<SessionSummary, LoginError> commit_sign_in(AppState& state, const SignInCommit& commit,
                                                         const OperationRun& run, LoginProgressSink& progress) {
    // The local keeps the hold until the function returns, so the writes below fall under it.
    auto held = state.operation_epoch().begin_commit(commit.epoch, run.token());
    if (!held) return std::unexpected(held.error());
    auto key = session_secrets_key();
    if (!key) return std::unexpected(key.error());

    // Both facts about the earlier session are gathered before the first write, because the writes
    // replace what they look at.
    const bool had_session = state.has_session();
    PreviousSecrets previous(*state.secret_store(), *key);
    if (auto written = write_secrets(state, commit.secrets, *key); !written) return std::unexpected(written.error());
    if (auto written = commit.write_profile(*state.profile_store()); !written) {
        previous.restore();
        state.refresh_snapshot_parts();
        return std::unexpected(written.error());
    }
    // Runs after both stores accepted the new account, so a failed commit keeps the old sources,
    // and before the statistics, so a book saved by them is not deleted again.
    if (commit.forget_previous_sources && (had_session || previous.existed())) forget_previous_sources(state);
    if (commit.secrets) record_statistics(state, commit);
    state.set_session(commit.account, commit.summary);
    emit_login_progress(progress, LoginPhase::Complete);
    return state.session_summary();
}

}  // namespace detail

// Loads, changes and saves the whole book, so a writer outside the lock could lose another's
// change. True means the book was saved, even when no entry matched the link.
bool detail::record_source_fetch(AppState& state, const SessionSecrets& secrets, const auth::SubscriptionUsage& usage,
                                 std::optional<std::string> etag) {
    auto book = load_source_book(*state.secret_store());
    if (!book) return false;
    book->record_fetch(secrets.subscription_link.view(), secrets.panel_authorization.has_value(), usage,
                       std::move(etag));
    return state.save_source_book(*book).has_value();
}

std::expected<void, LoginError> detail::check_with_core(const AppState& state, const std::string& text,
                                                        const OperationRun& run) {
    auto check = state.core_check();
    if (!check) return {};
    // The closure owns the check's settings and its own text, so it does not lean on the caller's
    // references; behind the shared pointer, copying the closure does not copy the text.
    return run.wait<void>([check = std::move(*check), text = std::make_shared<const std::string>(text)](
                              std::stop_token) -> std::expected<void, LoginError> {
        const auto outcome = mihomo::check_profile_with_core(check.executable, check.work_folder, *text,
                                                             mihomo::system_process_launcher(), check.time_limit);
        if (outcome.kind == mihomo::ConfigCheckOutcome::Kind::ProfileRejected) {
            return std::unexpected(LoginError::of(LoginError::Kind::Profile));
        }
        return {};
    });
}

void record_home_source_fetch(AppState& state, const SessionSecrets& secrets, const auth::SubscriptionUsage& usage,
                              std::optional<std::string> etag) {
    // Never waits: a commit calls this while holding the epoch, and a busy book costs it these
    // statistics instead of a delay.
    const std::unique_lock book_lock(source_book_lock(), std::try_to_lock);
    if (!book_lock.owns_lock()) return;  // a source operation is changing the book
    (void)detail::record_source_fetch(state, secrets, usage, std::move(etag));
}

}  // namespace corvent::login
