// The failover work over the running connection: the check round spawned by
// the snapshot, the plan's answers to the node commands, and the page's two
// commands.
#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/failover.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::client_runtime {
namespace {

bool is_connected(const RuntimeAppState& state) {
    return state.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected);
}

// Lets a check round work on the running connection. It keeps its own RuntimeAppState for as long
// as the round lasts.
class RuntimeFailoverConnection final : public FailoverConnection {
public:
    explicit RuntimeFailoverConnection(RuntimeAppState state) : state_(std::move(state)) {}

    Identity identity() override {
        // The round compares this pair before and after its probe; a change in either number means
        // the answer belongs to an older route and is discarded.
        return Identity{state_.selection_epoch().load(), state_.engine().current_generation()};
    }
    bool node_answers(const std::string& node) override {
        // Measures the named node through the controller, which lets a round test the primary
        // while a backup is active. Being disconnected counts as no answer, as does any error from
        // the delay call.
        if (!is_connected(state_)) return false;
        return state_.controller_endpoint().delay(node, std::nullopt, kPrimaryRetestTimeout).has_value();
    }
    bool exit_answers() override { return runtime_network_probe(state_).has_value(); }
    bool switch_to(const FailoverCandidate& candidate) override {
        // Held until the return, so the phase check, the switch and the epoch step form one
        // operation for others that take this lock.
        auto operations = state_.lock_operations();
        if (!is_connected(state_)) return false;
        if (!state_.verify_node_switch(candidate.group_name, candidate.node_name)) return false;
        // Counted only after a verified switch, so that a probe begun under the old epoch no
        // longer matches.
        ++state_.selection_epoch();
        return true;
    }

private:
    RuntimeAppState state_;
};

}  // namespace

void run_failover_check(const RuntimeAppState& state) {
    RuntimeFailoverConnection connection(state);
    run_failover_check(state.failover(), connection);
}

void spawn_failover_check(const RuntimeAppState& state) {
    // Most polls find nothing due; they start no task.
    if (!failover_check_due(state.failover())) return;
    // The weak reference keeps a waiting task from holding the application state alive; if the
    // state is gone, the task does nothing. The plan may also change before the task runs, so
    // start_round tests again whether a check is due and marks it in progress in the same step. Of
    // two tasks spawned by close polls, the later one then finds nothing to do.
    state.spawn_task([weak = WeakRuntimeAppState(state)](std::stop_token) {
        if (const auto strong = weak.lock()) run_failover_check(*strong);
    });
}

void note_manual_selection(const RuntimeAppState& state, const std::string& group, const std::string& node) {
    note_manual_selection(state.failover(), group, node);
}

void rerank_by_delay(const RuntimeAppState& state, const std::map<std::string, std::uint32_t>& delays) {
    rerank_by_delay(state.failover(), delays);
}

json::Json runtime_failover_snapshot(const RuntimeAppState& state) {
    return failover_snapshot(state.failover()).to_json();
}

// Refuses in a fixed order: not connected, then a malformed request, then a plan that
// set_failover_plan rejects. The plan is touched only after the first two checks pass.
std::expected<json::Json, std::string> runtime_set_failover_plan(const RuntimeAppState& state,
                                                                 const json::Json& request) {
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    auto decoded = FailoverPlanRequest::from_json(request);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto status = set_failover_plan(state.failover(), *decoded);
    if (!status) return std::unexpected(std::move(status.error()));
    return status->to_json();
}

}  // namespace corvent::client_runtime
