#pragma once
// The last step of a sign-in, a subscription import or refresh and a source switch: the session secrets, then the
// profile store, then the session record, all under the operation epoch's lock, so that a sign-out meanwhile makes
// the operation write nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/operation_guard.hpp"

namespace corvent::login::detail {

// How a commit records the download's statistics in the source book.
enum class BookStatistics {
    None,      // not at all (an account without a profile, or the caller has recorded them)
    WhenFree,  // only when the source book's lock is free at that moment
    LockHeld,  // the caller holds the source book's lock: recorded under it
};

struct SignInCommit {
    std::uint64_t epoch = 0;                // as read when the operation began
    std::optional<SessionSecrets> secrets;  // none: the stored ones are removed
    // The profile store's write: a new generation, or the account-only record.
    std::function<std::expected<void, LoginError>(ProfileStore&)> write_profile;
    AccountOnlyMetadata account;                    // the session record
    std::shared_ptr<const ProfileSummary> summary;  // none for an account without a profile
    BookStatistics statistics = BookStatistics::None;
    auth::SubscriptionUsage usage;     // the statistics' usage
    std::optional<std::string> etag;   // the statistics' entity tag
    // A sign-in starts a new account: the previous session's sources and Claude plans go. A subscription import
    // or a source switch keeps them.
    bool forget_previous_sources = true;
};

// Fails with Cancelled (nothing written) when the epoch moved or the token fired, Storage when the secrets or the
// profile could not be written (the earlier secrets are then put back). When asked, a previous session's sources
// and Claude plans are removed once the new session is stored, so they never pass to another account. Emits
// "complete" and returns the summary after the commit.
std::expected<SessionSummary, LoginError> commit_sign_in(AppState& state, const SignInCommit& commit,
                                                         const OperationRun& run, LoginProgressSink& progress);

// The statistics of the secrets' subscription link (the home source when they carry an authorisation) set in
// the source book, whose lock the caller holds; false when the book could not be read or saved.
bool record_source_fetch(AppState& state, const SessionSecrets& secrets, const auth::SubscriptionUsage& usage,
                         std::optional<std::string> etag);

// The check of a new profile with the shipped core, when the state has one, as a waiting point of the
// operation. Only a profile the core refuses fails (Profile): a check that gave no answer proves nothing.
std::expected<void, LoginError> check_with_core(const AppState& state, const std::string& text,
                                                const OperationRun& run);

}  // namespace corvent::login::detail
