#pragma once
// Signing in at the panel: the credentials go to the panel, its project configuration gives the subscription,
// which is parsed, built and checked into the next profile generation and committed with the session secrets.
// Registration ends with the same flow.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/session_summary.hpp"

namespace corvent::login {

// The whole sign-in of the page's command.
inline constexpr std::chrono::seconds kSignInLimit{75};

// The name shown for an account or a subscription that names none.
inline constexpr std::string_view kFallbackDisplayName = "Halvera";
// The identifier a registration signs in with.
inline constexpr std::string_view kRegistrationIdentifier = "tolvane";
// What the sign-in tells the panel about this client.
inline constexpr std::string_view kClientPlatform = "windows";
inline constexpr std::string_view kClientVersion = "1.0.25";
// The profile reader is told where a panel subscription came from: this, then the identifier.
inline constexpr std::string_view kPartnerSourcePrefix = "partner://";

struct LoginResult {
    std::string request_id;  // as given
    SessionSummary session;  // after the sign-in
    std::optional<std::string> subscription_name;
    std::uint64_t node_count = 0;  // 0 for an account without a profile
    bool not_modified = false;     // a refresh the subscription's server answered "not modified"

    // {"requestId", "session", "subscription": {"name"}, "profile": {"nodeCount"}, "notModified"}
    json::Json to_json() const;
};

// What the page gave for a sign-in, unchecked; `run_login` checks it.
struct SignInInput {
    std::string identifier;
    std::optional<std::string> account;
    std::optional<secret::SecretText> password;
};

// The sign-in under an operation begun by the caller: `run` carries its token and, for the page's sign-in, the
// deadline that its waiting points (the panel calls, the core check) honour. Progress goes to `progress`.
std::expected<LoginResult, LoginError> run_login(AppState& state, const SignInInput& input,
                                                 std::string_view request_id, const OperationRun& run,
                                                 LoginProgressSink& progress);

// Whether a subscription offers no proxies at all: blank, or a profile without a (non-empty) "proxies" list.
// A profile that fails to parse for any other reason does not count.
bool profile_has_no_proxies(std::string_view profile_text);

// Best effort: the home source's (or the link's item's) statistics after a download, when the source book's
// lock is free and the book can be read and saved; otherwise nothing changes.
void record_home_source_fetch(AppState& state, const SessionSecrets& secrets, const auth::SubscriptionUsage& usage,
                              std::optional<std::string> etag);

}  // namespace corvent::login
