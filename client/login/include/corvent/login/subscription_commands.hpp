#pragma once
// Importing a subscription link and refreshing the current subscription: the download becomes the next profile
// generation, committed with the session secrets and the session record, as a sign-in commits its profile.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/sign_in.hpp"

namespace corvent::login {

// The whole of an import, a refresh, a source switch or a source's statistics download.
inline constexpr std::chrono::seconds kSubscriptionLimit{75};

// What one download of a subscription works from.
struct SubscriptionApply {
    std::string_view request_id;
    std::string_view link;  // as entered
    // The stored secrets for a refresh (their ETag is sent, the panel values kept); none for an import, which
    // starts a session of the link alone.
    std::optional<SessionSecrets> stored;
    std::uint64_t epoch = 0;  // the operation epoch as read when the operation began
    // The caller holds the source book's lock (a refresh): the statistics are recorded under it rather than only
    // when the lock happens to be free.
    bool book_lock_held = false;
};

// Downloads the link (conditionally with the stored ETag), and commits: only the usage, ETag and statistics for
// a "not modified" answer, else the new generation, the secrets and the session record. Unsupported for a link
// the link rule refuses or one over kMaxSubscriptionLinkBytes; InvalidResponse for "not modified" without a
// signed-in account; Profile when the body does not build or the core refuses it; Cancelled when the operation
// was cancelled or a sign-out came first. Nothing is written before the epoch-locked commit.
std::expected<LoginResult, LoginError> apply_subscription(AppState& state, const SubscriptionApply& apply,
                                                          const OperationRun& run);

// {"requestId", "sourceInput"} → the import's result. A link the rule refuses fails with "unsupported" before
// the operation is begun.
AccountCommandResult subscription_import(AppState& state, const json::Json* request,
                                         const std::shared_ptr<MonotonicClock>& clock);

// {"requestId"} → the refresh's result ("notModified" true for an unchanged subscription); "auth_rejected" when
// nobody is signed in. Holds the source book's lock for its whole run and keeps the user's own source name.
AccountCommandResult subscription_refresh(AppState& state, const json::Json* request,
                                          const std::shared_ptr<MonotonicClock>& clock);

}  // namespace corvent::login
