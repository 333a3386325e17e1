/*
 * Adapts the connection state to the two narrow interfaces that the exit paths use. The ordinary
 * exit gets an adapter that owns a strong reference, so its calls go straight through. The
 * session-end side gets one that locks a weak reference on each call and quietly does nothing once
 * the state is gone.
 */
#include "corvent/client/app/runtime_exits.hpp"

namespace corvent::client::app {
namespace {

using client_runtime::RuntimeAppState;

class StateExits final : public ExitRuntime {
public:
    explicit StateExits(RuntimeAppState state) : state_(std::move(state)) {}

    std::expected<void, std::string> shutdown() override { return state_.shutdown(); }
    // The error is turned into JSON here, so callers of the interface need not know the runtime's
    // own error type.
    std::expected<void, json::Json> disconnect() override {
        auto done = state_.disconnect();
        if (!done) return std::unexpected(done.error().to_json());
        return {};
    }
    bool exit_authorised() const override { return state_.exit_authorised(); }
    void set_exit_authorised() override { state_.set_exit_authorised(); }

private:
    RuntimeAppState state_;
};

// Holds the state weakly: the session watcher's slot lives as long as the
// process and must not keep the connection state (and its tasks) alive.
class SessionExits final : public SessionRuntime {
public:
    explicit SessionExits(const RuntimeAppState& state) : state_(state) {}

    // An empty result covers both a state that is gone and a phase other than Connected; session
    // end then skips the marker and the shutdown.
    std::optional<runtime::ConnectionMode> connected_mode() override {
        const auto state = state_.lock();
        if (!state) return std::nullopt;
        const auto event = state->engine().snapshot();
        if (!event.phase.is(runtime::RuntimePhase::Kind::Connected)) return std::nullopt;
        return event.phase.mode;
    }
    void shutdown() override {
        if (auto state = state_.lock()) (void)state->shutdown();
    }
    void set_exit_authorised() override {
        if (auto state = state_.lock()) state->set_exit_authorised();
    }

private:
    client_runtime::WeakRuntimeAppState state_;
};

}  // namespace

std::shared_ptr<ExitRuntime> exit_runtime(RuntimeAppState state) {
    return std::make_shared<StateExits>(std::move(state));
}

std::shared_ptr<SessionRuntime> session_runtime(RuntimeAppState state) {
    // Only a weak reference is kept, so the by-value argument releases its hold on return.
    return std::make_shared<SessionExits>(state);
}

}  // namespace corvent::client::app
