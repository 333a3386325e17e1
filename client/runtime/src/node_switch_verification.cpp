// A switch confirmed by the new node's first connection, or undone: the
// page's verification of the user's switch, and the verified switch the
// client makes on its own (route mode, settling, failover).
#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/node_selection.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "request_fields.hpp"

namespace corvent::client_runtime {
namespace {

using Tested = std::expected<mihomo::NodeDelay, std::string>;

// The group's member as the core reports it is the node that was tested.
bool still_selected(const mihomo::Controller& controller, const std::string& group, const std::string& node) {
    // A failed read counts as not selected, so the verification then ends as superseded and
    // nothing is rolled back.
    auto current = controller.selected_member(group);
    return current && *current == node;
}

// The test failed: the previous member goes back, its connections stay and
// those of the failed node close.
NodeSwitchVerification roll_back(RuntimeAppState& state, const mihomo::Controller& controller,
                                 const VerifyNodeSwitchRequest& request, const std::string& failure) {
    const std::string& group = request.group_name;
    const std::string& previous = request.previous_node;
    // If the core refuses the old member, the epoch and the saved choice stay untouched and the
    // message joins both failures: the test's and the restore's.
    if (auto restored = controller.select_node(group, previous); !restored) {
        std::string message = std::string(kRollbackFailedOpening) + failure + std::string(kRollbackFailedJoin) +
                              restored.error().display();
        return NodeSwitchVerification{NodeSwitchOutcome::RollbackFailed, std::nullopt, std::move(message)};
    }
    (void)controller.close_connections_via(group, previous);
    // The records follow the core back: the new epoch invalidates probes begun on the failed node,
    // and without the save the stored choice would still name that node.
    ++state.selection_epoch();
    note_manual_selection(state, group, previous);
    state.selections().save(group, previous);
    return NodeSwitchVerification{NodeSwitchOutcome::RolledBack, std::nullopt, failure};
}

}  // namespace

std::string_view node_switch_outcome_word(NodeSwitchOutcome outcome) {
    switch (outcome) {
        case NodeSwitchOutcome::Verified: return "verified";
        case NodeSwitchOutcome::Superseded: return "superseded";
        case NodeSwitchOutcome::RolledBack: return "rolledBack";
        case NodeSwitchOutcome::RollbackFailed: return "rollbackFailed";
    }
    // Reached only by a value outside the enumerators, and needed so that every path returns a
    // word.
    return "superseded";
}

std::expected<VerifyNodeSwitchRequest, std::string> VerifyNodeSwitchRequest::from_json(const json::Json& value) {
    auto texts = detail::text_members(value, {"groupName", "nodeName", "previousNode"});
    if (!texts) return std::unexpected(std::move(texts.error()));
    // The indexes follow the order of the names listed in the call above.
    return VerifyNodeSwitchRequest{std::move((*texts)[0]), std::move((*texts)[1]), std::move((*texts)[2])};
}

// delayMs is filled for a verified switch, message for a rollback that worked or failed; a
// superseded switch has null for both.
json::Json NodeSwitchVerification::to_json() const {
    json::Json out = json::Json::object();
    out["outcome"] = std::string(node_switch_outcome_word(outcome));
    out["delayMs"] = delay_ms ? json::Json(*delay_ms) : json::Json(nullptr);
    out["message"] = message ? json::Json(*message) : json::Json(nullptr);
    return out;
}

// An error from here means the connection was missing or changed. A node that fails its test is a
// normal result whose outcome tells whether the rollback worked.
std::expected<NodeSwitchVerification, std::string> runtime_verify_node_switch(RuntimeAppState& state,
                                                                              const VerifyNodeSwitchRequest& request) {
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    // Noted before the unlocked test, so that a reconnect during it can be recognised afterwards.
    const auto generation = state.engine().current_generation();
    // The test runs without the lock: a connect or another switch may pass meanwhile.
    const Tested tested = first_connection_delay_test(state, request.node_name, kSwitchTestTimeout);

    // From here to the return no select_node can come between the check of the current member and
    // a rollback, since it needs the same lock.
    auto operations = state.lock_operations();
    // Compared as well as the connected state, because after a disconnect and a new connect the
    // state reads connected again although the test belonged to the old connection.
    if (state.engine().current_generation() != generation) return std::unexpected(std::string(kDelayTestCancelled));
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    const mihomo::Controller controller = state.controller_endpoint();
    // Decided before the test's result is looked at. If A is being tested and the user picks B
    // meanwhile, A's failure must not put the member before A back over B.
    if (!still_selected(controller, request.group_name, request.node_name)) {
        return NodeSwitchVerification{NodeSwitchOutcome::Superseded, std::nullopt, std::nullopt};
    }
    if (tested) return NodeSwitchVerification{NodeSwitchOutcome::Verified, tested->delay_ms, std::nullopt};
    return roll_back(state, controller, request, tested.error());
}

// Switches, confirms the member, tests it and restores the previous one if the test fails. Unlike
// select_node it takes no operation lock itself, saves no choice and does not raise the selection
// epoch.
std::expected<void, std::string> RuntimeAppState::verify_node_switch(const std::string& group,
                                                                     const std::string& node) {
    const mihomo::Controller controller = controller_endpoint();
    // Kept for the undo below, so a group whose member cannot be read is not switched at all.
    auto previous = controller.selected_member(group);
    if (!previous) return std::unexpected(previous.error().display());
    if (auto selected = controller.select_node(group, node); !selected) {
        return std::unexpected(selected.error().display());
    }
    if (auto connected = require_connected(engine().snapshot()); !connected) return connected;
    auto current = controller.selected_member(group);
    if (!current) return std::unexpected(current.error().display());
    if (*current != node) return std::unexpected(std::string(kSwitchNotApplied));

    const Tested tested = first_connection_delay_test(*this, node, kSwitchTestTimeout);
    if (tested) {
        (void)controller.close_connections_via(group, node);
        // The connection may have ended during the test, so a measured delay alone does not count
        // as success.
        return require_connected(engine().snapshot());
    }
    // An undone switch is still an error for the caller. The text opens with the test's failure,
    // and a failed restore is appended to it rather than replacing it.
    std::string message = std::string(kSwitchUndoneOpening) + tested.error();
    if (auto restored = controller.select_node(group, *previous); !restored) {
        message += std::string(kSwitchRestoreFailedJoin) + restored.error().display();
    }
    return std::unexpected(std::move(message));
}

}  // namespace corvent::client_runtime
