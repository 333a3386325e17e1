// Sign-out: the connection first, then the running operation and the epoch, then everything stored for the
// session.
#include <optional>
#include <utility>

#include "corvent/login/account_commands.hpp"

namespace corvent::login {
namespace {

std::unexpected<std::string> sign_out_storage_failure() {
    return std::unexpected(login_error_code(LoginError::of(LoginError::Kind::Storage)));
}

// Holds the slot's lock and the epoch's lock (in that order) to its end: a new operation waits and then finds
// the slot empty, one already at its commit finds the epoch moved.
AccountCommandResult remove_session(AppState& state) {
    auto key = session_secrets_key();
    if (!key) return sign_out_storage_failure();
    runtime::SecretStore& secrets = *state.secret_store();
    std::optional<secret::SecretBytes> previous;
    if (auto blob = secrets.get(*key)) previous = std::move(*blob);

    if (auto removed = secrets.remove(*key);
        !removed && removed.error().kind != runtime::SecretStoreError::Kind::NotFound) {
        return sign_out_storage_failure();
    }
    if (auto cleared = state.profile_store()->clear(); !cleared) {
        if (previous) (void)secrets.put(*key, *previous);
        state.refresh_snapshot_parts();
        return sign_out_storage_failure();
    }
    delete_source_book(secrets);
    state.clear_claude_plans();
    state.clear_session();
    return state.session_summary().to_json();
}

}  // namespace

AccountCommandResult account_logout(AppState& state, SessionDisconnect& connection) {
    if (auto stopped = connection.disconnect(); !stopped) return std::unexpected(logout_blocked_text(stopped.error()));
    auto slot = state.operation_slot().hold();
    slot.clear_and_cancel();
    auto epoch = state.operation_epoch().lock();
    epoch.raise();
    return remove_session(state);
}

}  // namespace corvent::login
