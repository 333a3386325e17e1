// One failover check round: pick the target, probe it without any lock,
// apply the outcome while the plan and the route are still the ones probed,
// and walk down the plan when a switch is needed.
#include <optional>

#include "corvent/client_runtime/failover.hpp"

namespace corvent::client_runtime {
namespace {

using TimePoint = runtime::MonotonicClock::time_point;

// What a round recorded when it started.
struct RoundStart {
    std::uint64_t generation = 0;
    std::size_t target = 0;
    std::size_t active = 0;
    FailoverCandidate candidate;
    FailoverConnection::Identity identity;

    bool retests_primary() const { return target == 0 && active > 0; }
};

// A switch the outcome asks for: the candidates as the round saw them.
struct PendingSwitch {
    std::size_t to = 0;
    FailoverSwitchReason reason = FailoverSwitchReason::ActiveFailed;
    std::vector<FailoverCandidate> candidates;
};

bool is_due(const FailoverPlan& plan, TimePoint now) {
    return plan.candidates.size() >= 2 && !plan.check_in_progress && now >= plan.next_check;
}

// The primary while a backup is active and its hold ran out; the active
// candidate otherwise.
std::size_t pick_target(const FailoverPlan& plan, TimePoint now) {
    if (plan.active > 0 && plan.primary_hold && now >= *plan.primary_hold) return 0;
    return plan.active;
}

std::optional<RoundStart> start_round(FailoverState& state, const FailoverConnection::Identity& identity) {
    const TimePoint now = state.clock().now();
    return state.with_plan([&](FailoverPlan& plan) -> std::optional<RoundStart> {
        if (!is_due(plan, now) || plan.active >= plan.candidates.size()) return std::nullopt;
        const std::size_t target = pick_target(plan, now);
        plan.check_in_progress = true;
        plan.health = FailoverHealth::Probing;
        plan.last_check = now;
        return RoundStart{plan.generation, target, plan.active, plan.candidates[target], identity};
    });
}

// The route changed under the probe: its result says nothing; the next
// check comes one period later.
void discard_round(FailoverState& state, const RoundStart& round) {
    const TimePoint now = state.clock().now();
    state.with_plan([&](FailoverPlan& plan) {
        if (plan.generation != round.generation || !plan.check_in_progress) return;
        plan.check_in_progress = false;
        plan.health = plan.active > 0 ? FailoverHealth::Degraded : FailoverHealth::Healthy;
        plan.next_check = now + state.timing().check_period;
    });
}

// The outcome table; a switch it asks for is returned for the walk.
std::optional<PendingSwitch> apply_outcome(FailoverPlan& plan, const RoundStart& round, bool answered,
                                           TimePoint probe_end, const FailoverTiming& timing) {
    std::optional<PendingSwitch> pending;
    if (answered && round.target > 0) {
        plan.active = round.target;
        plan.health = FailoverHealth::Degraded;
    } else if (answered && round.retests_primary()) {
        pending = PendingSwitch{0, FailoverSwitchReason::PrimaryRecovered, {}};
    } else if (answered) {
        plan.active = 0;
        plan.health = FailoverHealth::Healthy;
        plan.primary_hold.reset();
    } else if (round.retests_primary()) {
        plan.health = FailoverHealth::Degraded;
        plan.primary_hold = probe_end + timing.primary_hold;
    } else {
        pending = PendingSwitch{round.active + 1, FailoverSwitchReason::ActiveFailed, {}};
    }
    if (!pending) return std::nullopt;
    if (pending->to >= plan.candidates.size()) {
        plan.health = FailoverHealth::Failed;
        return std::nullopt;
    }
    plan.health = FailoverHealth::Degraded;
    pending->candidates = plan.candidates;
    return pending;
}

// Records a switch that was made; false when the plan changed meanwhile.
bool record_switch(FailoverState& state, std::uint64_t generation, const PendingSwitch& pending, bool switched) {
    const TimePoint now = state.clock().now();
    const FailoverTiming& timing = state.timing();
    return state.with_plan([&](FailoverPlan& plan) {
        if (plan.generation != generation) return true;
        if (!switched) {
            if (pending.to + 1 < pending.candidates.size()) return false;
            plan.health = FailoverHealth::Failed;
            return true;
        }
        const std::string from = plan.active < plan.candidates.size() ? plan.candidates[plan.active].node_name : "";
        plan.last_switch = FailoverSwitch{from, pending.candidates[pending.to].node_name, now, pending.reason};
        plan.active = pending.to;
        if (pending.to == 0) {
            plan.health = FailoverHealth::Healthy;
            plan.primary_hold.reset();
        } else {
            plan.health = FailoverHealth::Degraded;
            // The primary is tried again once the hold runs out.
            if (!plan.primary_hold) plan.primary_hold = now + timing.primary_hold;
        }
        plan.next_check = now + timing.check_period;
        return true;
    });
}

// Switches to the pending candidate, then to each later one while the
// switch fails.
void walk_switches(FailoverState& state, FailoverConnection& connection, std::uint64_t generation,
                   PendingSwitch pending) {
    while (true) {
        const bool switched = connection.switch_to(pending.candidates[pending.to]);
        if (record_switch(state, generation, pending, switched)) return;
        ++pending.to;
    }
}

}  // namespace

bool failover_check_due(const FailoverState& state) {
    const TimePoint now = state.clock().now();
    return state.with_plan([&](const FailoverPlan& plan) { return is_due(plan, now); });
}

void run_failover_check(FailoverState& state, FailoverConnection& connection) {
    const auto round = start_round(state, connection.identity());
    if (!round) return;
    const bool answered =
        round->retests_primary() ? connection.node_answers(round->candidate.node_name) : connection.exit_answers();
    if (connection.identity() != round->identity) {
        discard_round(state, *round);
        return;
    }
    const TimePoint probe_end = state.clock().now();
    auto pending = state.with_plan([&](FailoverPlan& plan) -> std::optional<PendingSwitch> {
        if (plan.generation != round->generation || !plan.check_in_progress) return std::nullopt;
        plan.check_in_progress = false;
        plan.next_check = probe_end + state.timing().check_period;
        return apply_outcome(plan, *round, answered, probe_end, state.timing());
    });
    if (pending) walk_switches(state, connection, round->generation, std::move(*pending));
}

}  // namespace corvent::client_runtime
