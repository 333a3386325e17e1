// The settling task of a new connection: the restored leaf warmed up (and
// replaced by an answering member of its group when it never answers), the
// core's own choice in the main group checked when the user never chose
// there, then the failover plan rebuilt from what is in use.
#include "corvent/client_runtime/selection_settling.hpp"

#include <algorithm>

#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "group_chain.hpp"

namespace corvent::client_runtime {
namespace {

using detail::is_group_of;
using detail::kMaxGroupLevels;

// The task's hold on the connection it was started for. It keeps only a weak
// handle; the state is taken while the task acts, never across a pause.
class Settling {
public:
    Settling(const WeakRuntimeAppState& weak, const SettlingInput& input, runtime::MonotonicClock& clock,
             std::stop_token stop)
        : weak_(weak), input_(input), clock_(clock), stop_(std::move(stop)) {}

    const SettlingInput& input() const { return input_; }
    runtime::MonotonicClock& clock() const { return clock_; }

    // The same connection: same request generation, still connected, and no
    // selection, route-mode change or failover switch since the start.
    bool unchanged(const RuntimeAppState& state) const {
        return state.engine().current_generation() == input_.generation &&
               state.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected) &&
               state.selection_epoch().load() == input_.selection_epoch;
    }
    // The state while the connection is unchanged; none once it changed or
    // the state is gone.
    std::optional<RuntimeAppState> current() const {
        auto state = weak_.lock();
        if (!state || !unchanged(*state)) return std::nullopt;
        return state;
    }
    std::optional<mihomo::Controller> controller() const {
        const auto state = current();
        if (!state) return std::nullopt;
        return state->controller_endpoint();
    }
    // False when the task was asked to stop meanwhile.
    bool pause() const { return clock_.wait_until(clock_.now() + kLeafRetryPause, stop_); }

private:
    WeakRuntimeAppState weak_;
    const SettlingInput& input_;
    runtime::MonotonicClock& clock_;
    std::stop_token stop_;
};

bool answers(const mihomo::Controller& controller, const std::string& node) {
    return controller.delay(node, std::nullopt, kSettlingTestTimeout).has_value();
}

bool is_proxy_of(const profile::ParsedProfile& profile, std::string_view name) {
    return std::ranges::any_of(profile.proxies, [&](const auto& proxy) { return proxy.name == name; });
}

// The fallback goes to the core only; the user's saved choice stays.
bool select_fallback(const Settling& settling, const std::string& group, const std::string& member) {
    const auto state = settling.current();
    if (!state) return false;
    auto operations = state->lock_operations();
    if (!settling.unchanged(*state)) return false;
    return state->controller_endpoint().select_node(group, member).has_value();
}

// The first answering fallback member, in the plan's order. False when the
// task ends.
bool fall_back(const Settling& settling, const FallbackMembers& fallback) {
    for (const std::string& member : fallback.members) {
        const auto controller = settling.controller();
        if (!controller) return false;
        if (answers(*controller, member) && select_fallback(settling, fallback.group, member)) return true;
    }
    return true;
}

// The leaf is tested for up to the warm-up window, a pause between tests;
// when it never answers a fallback member takes over. False when the task
// ends.
bool warm_up_leaf(const Settling& settling, const NodePreflightPlan& plan) {
    const auto deadline = settling.clock().now() + kLeafWarmUpWindow;
    while (true) {
        const auto controller = settling.controller();
        if (!controller) return false;
        if (answers(*controller, plan.saved.leaf)) return true;
        if (settling.clock().now() >= deadline) break;
        if (!settling.pause()) return false;
    }
    return !plan.fallback || fall_back(settling, *plan.fallback);
}

// The main group's chain as the core has it, down to its last group and
// that group's member; none past 6 levels or on a failed request.
std::optional<GroupNode> walk_main_group(const mihomo::Controller& controller, const profile::ParsedProfile& profile,
                                         std::string group) {
    for (int level = 0; level < kMaxGroupLevels; ++level) {
        auto member = controller.selected_member(group);
        if (!member) return std::nullopt;
        if (!is_group_of(profile, *member)) return GroupNode{std::move(group), std::move(*member)};
        group = std::move(*member);
    }
    return std::nullopt;
}

// Another proxy of the leaf's select group that answers, switched in with
// verification; the leaf itself is not tested again.
void switch_to_answering_member(RuntimeAppState& state, const profile::ParsedProfile& profile,
                                const GroupNode& failed) {
    const auto group = std::ranges::find_if(profile.groups, [&](const profile::GroupEntry& entry) {
        return entry.name == failed.group && is_select_group(entry);
    });
    if (group == profile.groups.end()) return;
    std::size_t tested = 0;
    for (const std::string& member : group->members) {
        if (member == failed.node || !is_proxy_of(profile, member)) continue;
        if (tested++ == kMaxMainGroupCandidates) return;
        if (!measure_selected_delay(state, member, kSettlingTestTimeout)) continue;
        if (state.verify_node_switch(group->name, member)) return;
    }
}

// Only where the user never chose: the core's default member there may not
// answer at all.
void check_main_group(RuntimeAppState& state, const std::string& profile_text) {
    const auto main_group = state.main_group();
    if (!main_group || state.selections().get(*main_group)) return;
    const auto profile = parse_runtime_profile(profile_text);
    if (!profile) return;
    const auto leaf = walk_main_group(state.controller_endpoint(), *profile, *main_group);
    if (!leaf || leaf->node == "DIRECT" || leaf->node == "REJECT") return;
    if (measure_selected_delay(state, leaf->node, kMainGroupCheckTimeout)) return;
    switch_to_answering_member(state, *profile, *leaf);
}

void rebuild_failover_plan(const RuntimeAppState& state, const std::string& profile_text) {
    auto pairs = select_pairs(profile_text);
    auto candidates = rank_failover_candidates(pairs, active_selection(state));
    install_failover_plan(state.failover(), std::move(candidates), std::move(pairs));
}

// The main group check and the failover plan, under the operation lock.
void settle_under_lock(const Settling& settling) {
    auto state = settling.current();
    if (!state) return;
    auto operations = state->lock_operations();
    if (!settling.unchanged(*state)) return;
    check_main_group(*state, settling.input().profile_text);
    rebuild_failover_plan(*state, settling.input().profile_text);
}

}  // namespace

void apply_saved_selections(const WeakRuntimeAppState& state, const SettlingInput& input, std::stop_token stop) {
    runtime::MonotonicClock* clock = nullptr;
    {
        const auto strong = state.lock();
        if (!strong) return;
        // The clock outlives the tasks the state runs, this one included.
        clock = &strong->clock();
    }
    const Settling settling(state, input, *clock, std::move(stop));
    if (input.plan && !warm_up_leaf(settling, *input.plan)) return;
    settle_under_lock(settling);
}

void spawn_selection_settling(const RuntimeAppState& state, const std::string& profile_text,
                              const std::optional<NodePreflightPlan>& plan) {
    SettlingInput input{profile_text, plan, state.engine().current_generation(), state.selection_epoch().load()};
    state.spawn_task([weak = WeakRuntimeAppState(state), input = std::move(input)](std::stop_token stop) {
        apply_saved_selections(weak, input, std::move(stop));
    });
}

}  // namespace corvent::client_runtime
