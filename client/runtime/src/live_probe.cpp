/*
 * Brackets a probe's requests with two checks of the state. The first takes the operation lock,
 * requires a connection and an open gate, and notes the generation and selection counters beside
 * the token. The caller keeps that record while its requests run, then passes it back to have the
 * counters compared.
 */
#include "live_probe.hpp"

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::client_runtime {

std::expected<LiveProbeStart, std::string> prepare_live_probe(const RuntimeAppState& state) {
    const auto lock = state.lock_operations();
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(connected.error());
    }
    auto token = state.delay_gate().token();
    if (!token) return std::unexpected(token.error());
    return LiveProbeStart{std::move(*token), state.engine().current_generation(), state.selection_epoch().load()};
}

std::expected<void, std::string> recheck_live_probe(const RuntimeAppState& state, const LiveProbeStart& start,
                                                    std::string_view changed_text) {
    // Tested before the counters, so a lost connection is reported as that and not as
    // changed_text. No lock is taken here.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) return connected;
    if (state.engine().current_generation() != start.generation ||
        state.selection_epoch().load() != start.selection_epoch) {
        return std::unexpected(std::string(changed_text));
    }
    return {};
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Truncates, so 1.9 ms counts as 1. The steady clock does not run backwards, which keeps the
    // unsigned cast from wrapping for a start in the past.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace corvent::client_runtime
