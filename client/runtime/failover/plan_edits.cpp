// The plan's edits from outside a check round: the user's plan, a manual
// selection, a delay-test run.
#include <algorithm>

#include "corvent/client_runtime/failover.hpp"
#include "../src/request_fields.hpp"

namespace corvent::client_runtime {
namespace {

// A requested plan above this size is refused, whereas rerank_by_delay cuts its list down to it.
constexpr std::size_t kMaxPlanCandidates = 5;

// With fewer than two candidates there is nothing to switch to, and is_due never starts a round
// for such a plan.
FailoverHealth health_for(std::size_t candidates, std::size_t active) {
    if (candidates < 2) return FailoverHealth::Disabled;
    return active > 0 ? FailoverHealth::Degraded : FailoverHealth::Healthy;
}

bool same_pair(const FailoverCandidate& candidate, const GroupNode& pair) {
    return candidate.group_name == pair.group && candidate.node_name == pair.node;
}

// Priorities count from one. The cap on candidates keeps the index at 4 or below, so the result is
// 1 to 5 and fits the narrow type.
std::uint8_t position(std::size_t index) { return static_cast<std::uint8_t>(index + 1); }

// The requested pairs as candidates, refused on a repeat or a pair the
// running profile does not offer.
std::expected<std::vector<FailoverCandidate>, std::string> accepted_candidates(const FailoverPlanRequest& request,
                                                                              const std::vector<GroupNode>& pairs) {
    // Keeps the order of the request, so its first pair becomes the primary. One bad pair refuses
    // the whole request.
    std::vector<FailoverCandidate> accepted;
    for (const GroupNode& pair : request.candidates) {
        const bool repeated = std::ranges::any_of(accepted, [&](const auto& seen) { return same_pair(seen, pair); });
        if (repeated) return std::unexpected(std::string(kFailoverRepeated));
        if (std::ranges::find(pairs, pair) == pairs.end()) return std::unexpected(std::string(kFailoverOutsidePlan));
        accepted.push_back({pair.group, pair.node, position(accepted.size())});
    }
    return accepted;
}

}  // namespace

// Decoding is strict about shape: any member besides "candidates" is an error. An empty list
// passes here and is refused by set_failover_plan, which owns the count rule.
std::expected<FailoverPlanRequest, std::string> FailoverPlanRequest::from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("request must be an object"));
    for (const auto& [key, member] : value.items()) {
        if (key != "candidates") return std::unexpected("unknown member \"" + key + "\"");
    }
    const json::Json* list = json::find_member(value, "candidates");
    if (list == nullptr) return std::unexpected(std::string("missing member \"candidates\""));
    if (!list->is_array()) return std::unexpected(std::string("\"candidates\" must be a list"));
    FailoverPlanRequest request;
    for (const json::Json& item : *list) {
        // The order of the names given here fixes the indices below: 0 is the group, 1 the node.
        auto texts = detail::text_members(item, {"groupName", "nodeName"});
        if (!texts) return std::unexpected(std::move(texts.error()));
        request.candidates.push_back(GroupNode{std::move((*texts)[0]), std::move((*texts)[1])});
    }
    return request;
}

std::expected<FailoverStatus, std::string> set_failover_plan(FailoverState& state,
                                                             const FailoverPlanRequest& request) {
    if (request.candidates.empty() || request.candidates.size() > kMaxPlanCandidates) {
        return std::unexpected(std::string(kFailoverCountInvalid));
    }
    // Checked in full before the plan is touched, so a refused request leaves the old plan as it
    // was.
    auto accepted = accepted_candidates(request, state.pairs());
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    const auto now = state.clock().now();
    state.with_plan([&](FailoverPlan& plan) {
        // The active candidate stays active if the new plan also lists it. With B active in A, B,
        // the new plan C, A, B gives index 2 and Degraded; a plan without B starts at index 0.
        // This must run before the old candidates are overwritten.
        std::size_t active = 0;
        if (plan.active < plan.candidates.size()) {
            const FailoverCandidate& previous = plan.candidates[plan.active];
            const auto kept = std::ranges::find_if(*accepted, [&](const FailoverCandidate& candidate) {
                return candidate.group_name == previous.group_name && candidate.node_name == previous.node_name;
            });
            if (kept != accepted->end()) active = static_cast<std::size_t>(kept - accepted->begin());
        }
        // A round still probing, or walking through switches, compares this number and drops its
        // result when it differs. Such a round also leaves check_in_progress alone, so the flag is
        // cleared below; otherwise no later check would become due.
        ++plan.generation;
        plan.automatic = false;
        // Reads the size before the next line moves the list away.
        plan.health = health_for(accepted->size(), active);
        plan.candidates = std::move(*accepted);
        plan.active = active;
        plan.next_check = now + state.timing().check_period;
        plan.primary_hold.reset();
        plan.last_check.reset();
        plan.check_in_progress = false;
    });
    return failover_snapshot(state);
}

void note_manual_selection(FailoverState& state, const std::string& group, const std::string& node) {
    const auto now = state.clock().now();
    state.with_plan([&](FailoverPlan& plan) {
        const auto found = std::ranges::find_if(plan.candidates, [&](const FailoverCandidate& candidate) {
            return candidate.group_name == group && candidate.node_name == node;
        });
        // A choice within the plan moves the active index and keeps the plan. Clearing the hold
        // makes pick_target stay with the chosen candidate rather than return to the primary,
        // until a later switch sets a new hold.
        if (found != plan.candidates.end()) {
            plan.active = static_cast<std::size_t>(found - plan.candidates.begin());
            plan.health = health_for(plan.candidates.size(), plan.active);
            plan.next_check = now + state.timing().check_period;
            plan.primary_hold.reset();
            return;
        }
        // A choice outside the plan dissolves it. The new generation makes a running round stale,
        // so its in-progress mark is cleared here too.
        ++plan.generation;
        plan.candidates.clear();
        plan.active = 0;
        plan.primary_hold.reset();
        plan.health = FailoverHealth::Disabled;
        plan.check_in_progress = false;
        plan.automatic = false;
    });
}

void rerank_by_delay(FailoverState& state, const std::map<std::string, std::uint32_t>& delays) {
    const std::vector<GroupNode> pairs = state.pairs();
    state.with_plan([&](FailoverPlan& plan) {
        // Only an automatic plan is reordered, never the user's own. The primary must be active
        // because entry 0 stays in place while the others may move, and a round in progress still
        // holds an index into the present order.
        if (!plan.automatic || plan.check_in_progress || plan.active != 0 || plan.candidates.size() <= 2) return;
        const FailoverCandidate& primary = plan.candidates.front();
        // Drawn from all pairs of the primary's group, so a measured node that was not in the plan
        // can enter it.
        std::vector<GroupNode> measured;
        for (const GroupNode& pair : pairs) {
            if (pair.group == primary.group_name && pair.node != primary.node_name && delays.contains(pair.node)) {
                measured.push_back(pair);
            }
        }
        // The sort is stable, so equal delays keep the order of pairs: with primary A and delays B
        // 80, C 40, D 80 the ranking is A, C, B, D. The contains test above matters here, as at()
        // throws for a missing node.
        std::ranges::stable_sort(measured, {}, [&](const GroupNode& pair) { return delays.at(pair.node); });
        std::vector<FailoverCandidate> ranked{primary};
        const auto listed = [&](const GroupNode& pair) {
            return std::ranges::any_of(ranked, [&](const auto& candidate) { return same_pair(candidate, pair); });
        };
        for (const GroupNode& pair : measured) {
            if (!listed(pair)) ranked.push_back({pair.group, pair.node, 0});
        }
        // Candidates without a measurement follow in their former order, and are the first to go
        // when the list is cut.
        for (const FailoverCandidate& candidate : plan.candidates) {
            if (!listed(GroupNode{candidate.group_name, candidate.node_name})) ranked.push_back(candidate);
        }
        if (ranked.size() > kMaxPlanCandidates) ranked.resize(kMaxPlanCandidates);
        // Final positions replace the placeholder 0 and the numbers that kept candidates brought
        // from their old places.
        for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i].priority = position(i);
        if (ranked != plan.candidates) plan.candidates = std::move(ranked);
    });
}

}  // namespace corvent::client_runtime
