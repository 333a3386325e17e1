// The save: the plan checked against the committed profile, then, under the
// source-book lock, checked again against the profile committed by then and
// stored under the active source's key, the plan file before the map.
#include <algorithm>
#include <mutex>

#include "corvent/base/utf.hpp"
#include "corvent/claude_protection/claude_protection.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/session_secrets.hpp"
#include "corvent/login/sign_in.hpp"
#include "corvent/login/source_book.hpp"

namespace corvent::claude_protection {
namespace {

using profile::ClaudeProtectionPlan;
using Checked = std::expected<void, std::string>;

std::unexpected<std::string> save_failure(std::string_view text) { return std::unexpected(std::string(text)); }

bool among(const std::vector<std::string>& names, const std::optional<std::string>& name) {
    return name && std::find(names.begin(), names.end(), *name) != names.end();
}

// The protected profile must come out as text that parses as a profile.
Checked check_protected(const std::string& committed, const ClaudeProtectionPlan& plan) {
    auto applied = profile::apply_claude_protection(committed, plan);
    if (!applied) return std::unexpected(applied.error());
    if (!utf::is_valid_utf8(*applied)) return save_failure(kProfileNotText);
    if (!profile::parse_profile(*applied, std::nullopt, login::kFallbackDisplayName)) {
        return save_failure(kProtectedProfileBroken);
    }
    return {};
}

Checked check_enabled(const login::AppState& login, const ClaudeProtectionPlan& plan) {
    const auto committed = login.committed_profile();
    if (!committed) return save_failure(kProfileNotReady);
    const auto candidates = profile::claude_candidates(committed->text);
    if (!candidates) return std::unexpected(candidates.error());
    if (!*candidates) return save_failure(kNoClaudeGroup);
    if (!plan.primary) return save_failure(kNoPrimary);
    if (!among(**candidates, plan.primary)) return save_failure(kPrimaryGone);
    if (plan.backup && !among(**candidates, plan.backup)) return save_failure(kBackupGone);
    return check_protected(committed->text, plan);
}

Checked check_against_committed(const login::AppState& login, const ClaudeProtectionPlan& plan) {
    if (plan.enabled) return check_enabled(login, plan);
    const auto committed = login.committed_profile();
    if (!committed) return {};
    auto applied = profile::apply_claude_protection(committed->text, plan);
    if (!applied) return std::unexpected(applied.error());
    return {};
}

// The plan as given, normalised; an enabled plan validated.
std::expected<ClaudeProtectionPlan, std::string> checked_plan(const ClaudeProtectionPlan& given) {
    ClaudeProtectionPlan plan = given.normalized();
    if (plan.enabled) {
        if (auto valid = plan.validate(); !valid) return std::unexpected(valid.error());
    }
    return plan;
}

// The active source's key, as the plan in force is looked up; an unknown
// subscription link gets an item in the source book first.
std::expected<std::string, std::string> source_key(login::AppState& login, const std::string& display_name) {
    runtime::SecretStore& store = *login.secret_store();
    const auto secrets = login::load_session_secrets(store);
    if (!secrets) return login::home_source_key(display_name);
    const std::string link(secrets->subscription_link.view());
    if (login::is_home_source(store, *secrets, link)) return login::home_source_key(display_name);
    auto book = login::load_source_book(store);
    if (!book) return save_failure(kSaveFailed);
    const std::size_t before = book->items.size();
    const login::SourceItem item = book->find_or_add(link);
    if (book->items.size() != before && !login.save_source_book(*book)) return save_failure(kSaveFailed);
    return login::item_source_key(item.id);
}

// Under the source-book lock: the same checks against the profile committed
// now (a source switch may have replaced it), the key, the write.
Checked store_plan(login::AppState& login, const ClaudeProtectionPlan& plan) {
    const std::lock_guard lock(login::source_book_lock());
    if (auto checked = check_against_committed(login, plan); !checked) return checked;
    const auto account = login.session().account;
    if (!account) return save_failure(kSignInFirst);
    auto key = source_key(login, account->display_name);
    if (!key) return std::unexpected(key.error());
    auto again = checked_plan(plan);
    if (!again) return std::unexpected(again.error());
    if (!login.save_claude_plan(std::move(*key), std::move(*again))) return save_failure(kSaveFailed);
    return {};
}

}  // namespace

std::expected<ProtectionStatus, std::string> claude_protection_save(login::AppState& login,
                                                                    const client_runtime::RuntimeAppState& runtime,
                                                                    const SaveRequest& request) {
    const auto plan = checked_plan(request.plan);
    if (!plan) return std::unexpected(plan.error());
    if (!login.has_session()) return save_failure(kSignInFirst);
    if (auto checked = check_against_committed(login, *plan); !checked) return std::unexpected(checked.error());
    if (auto stored = store_plan(login, *plan); !stored) return std::unexpected(stored.error());
    return claude_protection_status(login, runtime);
}

}  // namespace corvent::claude_protection
