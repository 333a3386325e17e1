// The status decision: the plan and candidates from the committed profile,
// the live state from the running core's "Claude" group.
#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/claude_protection/claude_protection.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/claude_plans.hpp"

namespace corvent::claude_protection {
namespace {

using client_runtime::RuntimeAppState;

// Takes a fresh engine snapshot on each call, so two calls in one decision can differ if the
// connection changes between them.
bool connected(const RuntimeAppState& runtime) {
    return runtime.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected);
}

// The group's member as the core reports it; none when not connected or no
// answer came.
std::optional<std::string> live_member(const RuntimeAppState& runtime) {
    if (!connected(runtime)) return std::nullopt;
    auto member = runtime.controller_endpoint().selected_member(kClaudeGroup);
    if (!member) return std::nullopt;
    return std::move(*member);
}

// Refines a status whose enabled plan is already filled in. The caller must first have found that
// the core runs the protected profile, otherwise the group's member says nothing about this plan.
void decide_live(const RuntimeAppState& runtime, ProtectionStatus& status) {
    const auto member = live_member(runtime);
    if (!member) {
        // An absent member has two causes, so the phase is asked again: still connected means the
        // core gave no answer, otherwise the plan is merely configured.
        status.state = connected(runtime) ? ProtectionState::Unverified : ProtectionState::Configured;
        return;
    }
    // The trimmed upper-case copy serves only the comparisons with built-in names; the node keeps
    // its own spelling, since the plan and the delay cache are matched against that.
    const std::string word = ascii::upper(utf::trim_white_space(*member));
    if (word == "REJECT" || word == "REJECT-DROP") {
        status.state = ProtectionState::Blocked;
        return;
    }
    // Set before the returns below, so every path that cannot confirm an exit leaves the state
    // unverified.
    status.state = ProtectionState::Unverified;
    // These built-in members are not reported as exits, so the active node stays empty.
    if (word == "PASS" || word == "DIRECT" || word == "GLOBAL" || word == "COMPATIBLE") return;
    status.active_node = *member;
    const auto delay = runtime.cached_delay(*member);
    // No cached delay, 0 and 65535 all count as not measured. The request does not change this
    // answer; a later status call finds the result in the cache.
    if (!delay || *delay == 0 || *delay == 65535) {
        client_runtime::request_background_delay_test(runtime, *member);
        return;
    }
    // Reached only with a usable delay. A member that is neither the primary nor the backup stays
    // unverified, though it is still named as the active node.
    if (status.plan.primary == *member) status.state = ProtectionState::ActivePrimary;
    else if (status.plan.backup == *member) status.state = ProtectionState::ActiveBackup;
}

}  // namespace

std::string_view protection_state_word(ProtectionState state) {
    switch (state) {
        case ProtectionState::Disabled: return "disabled";
        case ProtectionState::Configured: return "configured";
        case ProtectionState::ActivePrimary: return "active_primary";
        case ProtectionState::ActiveBackup: return "active_backup";
        case ProtectionState::Blocked: return "blocked";
        case ProtectionState::Unverified: return "unverified";
    }
    return "disabled";
}

json::Json ProtectionStatus::to_json() const {
    json::Json out = json::Json::object();
    out["supported"] = supported;
    out["plan"] = profile::to_json(plan);
    out["availableNodes"] = available_nodes;
    out["missingNodes"] = missing_nodes;
    out["state"] = std::string(protection_state_word(state));
    out["activeNode"] = active_node ? json::Json(*active_node) : json::Json();
    return out;
}

// Fills the status step by step and returns at the first thing that is missing, so each early
// return leaves the later fields at their defaults.
ProtectionStatus claude_protection_status(login::AppState& login, const RuntimeAppState& runtime) {
    ProtectionStatus status;
    status.plan = login::disabled_claude_plan();
    if (!login.has_session()) return status;
    status.plan = login.active_claude_plan();
    const auto committed = login.committed_profile();
    if (!committed) return status;
    const auto candidates = profile::claude_candidates(committed->text);
    if (!candidates || !*candidates) {
        // Without a readable profile or a Claude group the plan is compared with an empty
        // candidate list, and the state stays disabled even if the plan is enabled.
        status.missing_nodes = status.plan.missing_exits({});
        return status;
    }
    status.supported = true;
    status.available_nodes = **candidates;
    status.missing_nodes = status.plan.missing_exits(**candidates);
    if (!status.plan.enabled) return status;
    status.state = ProtectionState::Configured;
    const auto protected_profile = login.runtime_profile();
    // The comparison is by profile text: a core still running the profile from before a save does
    // not match, and the state stays configured until a reconnect.
    if (!protected_profile || !runtime.is_running_profile(protected_profile->text)) return status;
    decide_live(runtime, status);
    return status;
}

ProtectionStatus claude_protection_snapshot(login::AppState& login, const RuntimeAppState& runtime) {
    return claude_protection_status(login, runtime);
}

}  // namespace corvent::claude_protection
