#pragma once
// The last step of a sign-in: the session secrets, then the profile store, then the session record, all under the
// operation epoch's lock, so that a sign-out meanwhile makes the sign-in write nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/operation_guard.hpp"

namespace corvent::login::detail {

struct SignInCommit {
    std::uint64_t epoch = 0;                // as read when the sign-in began
    std::optional<SessionSecrets> secrets;  // none: the stored ones are removed
    // The profile store's write: a new generation, or the account-only record.
    std::function<std::expected<void, LoginError>(ProfileStore&)> write_profile;
    AccountOnlyMetadata account;                    // the session record
    std::shared_ptr<const ProfileSummary> summary;  // none for an account without a profile
    bool record_fetch = false;                      // update the source book's statistics
    auth::SubscriptionUsage usage;
};

// Fails with Cancelled (nothing written) when the epoch moved or the token fired, Storage when the secrets or the
// profile could not be written (the earlier secrets are then put back). A previous session's sources and Claude
// plans are removed once the new session is stored, so they never pass to another account. Emits "complete" and
// returns the summary after the sign-in.
std::expected<SessionSummary, LoginError> commit_sign_in(AppState& state, const SignInCommit& commit,
                                                         const OperationRun& run, LoginProgressSink& progress);

}  // namespace corvent::login::detail
