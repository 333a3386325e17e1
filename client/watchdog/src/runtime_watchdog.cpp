// The watchdog over the client's connection state: the reading, the health
// check through a copy of the controller endpoint, and the reconnect under
// the operation lock, which goes ahead only while the user has not acted
// since the tick read the state.
#include <thread>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/watchdog/watchdog.hpp"

namespace corvent::watchdog {
namespace {

using client_runtime::RuntimeAppState;
using client_runtime::WeakRuntimeAppState;

// Ends the running connection the way disconnect does, keeping the wanted
// mode. The caller holds the operation lock.
void stop_for_reconnect(RuntimeAppState& state) {
    state.delay_gate().close();
    client_runtime::install_failover_plan(state.failover(), {}, {});
    state.engine().next_generation();
    auto guard = state.engine().lock_engine();
    // A failure reaches the page through the engine's own event.
    (void)state.engine().stop(guard);
}

class RuntimeWatchdogTarget final : public WatchdogTarget {
public:
    RuntimeWatchdogTarget(const RuntimeAppState& state, std::shared_ptr<client_runtime::RuntimeProfileSource> profiles)
        : state_(state), profiles_(std::move(profiles)) {}

    WatchdogReading read() override {
        const auto state = state_.lock();
        WatchdogReading reading;
        // A state that is gone is left alone, like an exiting client.
        reading.exiting = !state;
        if (!state) return reading;
        const runtime::RuntimeEvent event = state->engine().snapshot();
        reading.phase = event.phase.kind;
        if (event.phase.is(runtime::RuntimePhase::Kind::Connected)) reading.current = event.phase.mode;
        reading.desired = state->desired_mode();
        reading.request_generation = state->engine().current_generation();
        reading.exiting = state->exit_authorised();
        return reading;
    }

    bool healthy() override {
        const auto state = state_.lock();
        if (!state) return true;
        const mihomo::Controller endpoint = state->controller_endpoint();
        return endpoint.traffic().has_value();
    }

    void give_up() override {
        if (auto state = state_.lock()) state->set_desired_mode(std::nullopt);
    }

    void reconnect(const WatchdogReading& reading) override {
        auto state = state_.lock();
        if (!state || !reading.desired) return;
        auto profile = profiles_->runtime_profile();
        if (!profile || !*profile) return;
        auto operations = state->lock_operations();
        // A disconnect or connect of the user since the reading wins.
        if (state->desired_mode() != reading.desired ||
            state->engine().current_generation() != reading.request_generation || state->exit_authorised()) {
            return;
        }
        if (reading.current) stop_for_reconnect(*state);
        client_runtime::ConnectRequest request;
        request.mode = reading.desired;
        (void)state->connect_under_lock(request, **profile, operations);
    }

private:
    WeakRuntimeAppState state_;
    std::shared_ptr<client_runtime::RuntimeProfileSource> profiles_;
};

}  // namespace

std::unique_ptr<WatchdogTarget> runtime_watchdog_target(const RuntimeAppState& state,
                                                        std::shared_ptr<client_runtime::RuntimeProfileSource> profiles) {
    return std::make_unique<RuntimeWatchdogTarget>(state, std::move(profiles));
}

struct WatchdogTask::Running {
    std::jthread thread;
};

WatchdogTask& WatchdogTask::operator=(WatchdogTask&& other) noexcept {
    if (this != &other) {
        stop();
        running_ = std::move(other.running_);
    }
    return *this;
}

WatchdogTask::~WatchdogTask() { stop(); }

void WatchdogTask::stop() {
    if (!running_) return;
    running_->thread.request_stop();
    if (running_->thread.joinable()) running_->thread.join();
    running_.reset();
}

bool WatchdogTask::running() const { return running_ != nullptr; }

WatchdogTask spawn_watchdog(const RuntimeAppState& state,
                            std::shared_ptr<client_runtime::RuntimeProfileSource> profiles) {
    std::shared_ptr<runtime::MonotonicClock> clock(state.shared(), &state.clock());
    const auto period = state.timing().watchdog_tick;
    auto target = runtime_watchdog_target(state, std::move(profiles));
    WatchdogTask task;
    task.running_ = std::make_unique<WatchdogTask::Running>();
    task.running_->thread = std::jthread([clock, period, target = std::move(target)](std::stop_token stop) {
        run_watchdog(*target, *clock, period, std::move(stop));
    });
    return task;
}

}  // namespace corvent::watchdog
