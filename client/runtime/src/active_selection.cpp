// Which node the running connection uses.
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "group_chain.hpp"

namespace corvent::client_runtime {

// Starts at the main group and asks the controller for each group's selected member; a member that
// is itself a group becomes the next one asked, at most kMaxGroupLevels times. The pair returned
// holds the innermost group, not the main one.
std::optional<GroupNode> active_selection(const RuntimeAppState& state) {
    auto group = state.main_group();
    if (!group) return std::nullopt;
    const auto groups = state.profile_groups();
    const mihomo::Controller controller = state.controller_endpoint();
    for (int level = 0; level < detail::kMaxGroupLevels; ++level) {
        auto member = controller.selected_member(*group);
        if (!member) return std::nullopt;
        if (groups.contains(*member)) {
            group = std::move(*member);
            continue;
        }
        if (*member == "DIRECT" || *member == "REJECT") return std::nullopt;
        return GroupNode{std::move(*group), std::move(*member)};
    }
    return std::nullopt;
}

// Outside the connected phase the node is cleared. With failover enabled its own node replaces the
// event's; otherwise, when the walk finds nothing, the event keeps the node it came with.
runtime::RuntimeEvent fill_active_node(const RuntimeAppState& state, runtime::RuntimeEvent event) {
    if (!event.phase.is(runtime::RuntimePhase::Kind::Connected)) {
        event.active_node.reset();
        return event;
    }
    const FailoverStatus failover = failover_snapshot(state.failover());
    if (failover.enabled) {
        event.active_node = failover.active_node();
        return event;
    }
    if (auto active = active_selection(state)) event.active_node = std::move(active->node);
    return event;
}

}  // namespace corvent::client_runtime
