// What the connection runtime and the panel services read of the account state.
#include <utility>

#include "committed_files.hpp"
#include "corvent/login/app_state.hpp"

namespace corvent::login {
namespace {

using profile::ClaudeProtectionPlan;

std::unexpected<std::string> unreadable() { return std::unexpected(std::string(kUnreadableCommittedProfile)); }

}  // namespace

// Passing true also refuses metadata that names another generation than the pointer. Whichever
// step failed, the caller gets the single text of unreadable(), not the step's own error.
std::expected<CommittedProfile, std::string> AppState::committed_profile() const {
    auto committed = detail::read_committed_generation(profiles_folder_, true);
    if (!committed) return unreadable();
    return CommittedProfile{std::move(committed->metadata.profile_name), std::move(committed->text)};
}

// Only an unreadable profile is an error here. A disabled plan, a text without candidates and a
// failed application all return the committed text unchanged.
std::expected<CommittedProfile, std::string> AppState::runtime_profile() const {
    auto committed = committed_profile();
    if (!committed) return committed;
    const ClaudeProtectionPlan plan = active_claude_plan();
    if (!plan.enabled) return committed;
    // A profile the protection cannot be applied to is used as committed; the failure is not reported.
    const auto candidates = profile::claude_candidates(committed->text);
    if (!candidates || !*candidates) return committed;
    if (auto applied = profile::apply_claude_protection(committed->text, plan)) committed->text = std::move(*applied);
    return committed;
}

ClaudeProtectionPlan AppState::active_claude_plan() const {
    std::string display_name;
    {
        // The lock covers just the copy of the display name; the secret store and the plan store
        // are read after it is released, so session_mutex_ is not held during storage access.
        std::lock_guard lock(session_mutex_);
        if (!session_.account) return disabled_claude_plan();
        display_name = session_.account->display_name;
    }
    return plan_in_force(active_source_key(display_name, load_session_secrets(*secret_store_)));
}

// The account's own source is keyed by its display name; a source of the book by its item's id.
std::optional<std::string> AppState::active_source_key(const std::string& display_name,
                                                       const std::expected<SessionSecrets, LoginError>& secrets) const {
    // Without secrets there is no link to compare, so the account's own source is assumed.
    if (!secrets) return home_source_key(display_name);
    const std::string_view link = secrets->subscription_link.view();
    if (is_home_source(*secret_store_, *secrets, link)) return home_source_key(display_name);
    // Reached only when the link is not the home source. The first item whose url equals the link
    // gives the key; an unreadable book or no match gives none, which plan_in_force() turns into
    // the disabled plan.
    const auto book = load_source_book(*secret_store_);
    if (!book) return std::nullopt;
    for (const SourceItem& item : book->items) {
        if (item.url == link) return item_source_key(item.id);
    }
    return std::nullopt;
}

ClaudeProtectionPlan AppState::plan_in_force(const std::optional<std::string>& key) const {
    if (!key) return disabled_claude_plan();
    const auto stored = plans_.find(*key);
    if (!stored) return disabled_claude_plan();
    // The normalized form is what gets validated and returned, so a caller sees either a plan that
    // passed validate() or the disabled one.
    ClaudeProtectionPlan plan = stored->normalized();
    if (!plan.validate()) return disabled_claude_plan();
    return plan;
}

std::expected<PanelCredentials, std::string> AppState::panel_credentials() const {
    auto secrets = load_session_secrets(*secret_store_);
    if (!secrets) return std::unexpected(login_error_code(secrets.error()));
    // Both values must be present because both are dereferenced below; if either is absent the
    // answer is the code "auth_rejected".
    if (!secrets->panel_api_base || !secrets->panel_authorization) {
        return std::unexpected(login_error_code(LoginError::of(LoginError::Kind::AuthRejected)));
    }
    return PanelCredentials{std::move(*secrets->panel_api_base), std::move(*secrets->panel_authorization)};
}

secret::SecretText AppState::current_subscription_link() const {
    auto secrets = load_session_secrets(*secret_store_);
    // A failed load gives a default SecretText, and its error is not passed on.
    if (!secrets) return {};
    return std::move(secrets->subscription_link);
}

}  // namespace corvent::login
