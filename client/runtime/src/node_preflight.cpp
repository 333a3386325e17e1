/*
 * Puts the core on the saved choices and checks that the node at their end answers. Each group on
 * the saved path is set first, and one refusal ends the run without trying the fallback. The leaf
 * then gets up to two delay tests; if both fail, the fallback group's members are tried in order.
 */
#include "corvent/client_runtime/node_preflight.hpp"

namespace corvent::client_runtime {
namespace {

constexpr int kWarmUpAttempts = 2;

}  // namespace

std::expected<void, std::string> run_node_preflight(const NodePreflightPlan& plan) {
    for (const auto& [group, node] : plan.saved.path) {
        if (auto selected = plan.controller.select_node(group, node); !selected) {
            return std::unexpected(selected.error().display());
        }
    }
    // Keeps the latest warm-up failure. Fallback failures do not replace it, so the final text is
    // about the saved leaf.
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt < kWarmUpAttempts; ++attempt) {
        auto measured = plan.controller.delay(plan.saved.leaf, std::nullopt, kWarmUpTimeout);
        if (measured) return {};
        last_error = measured.error().display();
    }
    // fell_back must point to a live flag whenever a fallback is given.
    if (plan.fallback) {
        for (const auto& member : plan.fallback->members) {
            // Tested before it is selected, so a member that does not answer is never chosen.
            // Either failure moves on to the next member.
            if (!plan.controller.delay(member, std::nullopt, kFallbackTestTimeout)) continue;
            if (!plan.controller.select_node(plan.fallback->group, member)) continue;
            *plan.fell_back = true;
            return {};
        }
    }
    return std::unexpected(std::string(kPreflightFailedPrefix) + last_error.value_or(std::string(kUnknownError)));
}

}  // namespace corvent::client_runtime
