// Disconnect and shutdown: the watchdog's mode and the live tests stopped at
// once, then the engine's stop under the operation lock with a new request
// generation.
#include "corvent/client_runtime/connection_tasks.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

void clear_failover(RuntimeAppState& state) { install_failover_plan(state.failover(), {}, {}); }

// Nothing reconnects and no live test or failover check runs on. Done once
// before the operation lock, so this happens at once even while a connect
// runs, and once more under it: a connect that held the lock meanwhile set up
// its own connection's mode and plan, and the stop ends that connection.
void stand_down(RuntimeAppState& state) {
    state.set_desired_mode(std::nullopt);
    state.delay_gate().close();
    clear_failover(state);
}

}  // namespace

std::expected<runtime::RuntimeEvent, ConnectionError> RuntimeAppState::disconnect() {
    stand_down(*this);
    auto operations = lock_operations();
    stand_down(*this);
    engine().next_generation();
    std::expected<void, runtime::RuntimeError> stopped;
    {
        auto guard = engine().lock_engine();
        stopped = engine().stop(guard);
    }
    if (!stopped) return std::unexpected(ConnectionError::from_runtime_error(stopped.error()));
    shared_->running_profile.set(std::nullopt);
    return engine().snapshot();
}

std::expected<void, std::string> RuntimeAppState::shutdown() {
    stand_down(*this);
    auto operations = lock_operations();
    stand_down(*this);
    engine().next_generation();
    auto guard = engine().lock_engine();
    auto stopped = engine().stop(guard);
    // A stop that failed on a step that left nothing behind still lets the
    // process go.
    if (!stopped && guard.holds_anything()) return std::unexpected(stopped.error().display());
    return {};
}

runtime::RuntimeEvent RuntimeAppState::snapshot() {
    auto operations = lock_operations();
    runtime::RuntimeEvent event = engine().supervise_once();
    if (event.phase.is(runtime::RuntimePhase::Kind::Connected)) {
        spawn_failover_check(*this);
    } else {
        delay_gate().close();
        clear_failover(*this);
    }
    return fill_active_node(*this, std::move(event));
}

}  // namespace corvent::client_runtime
