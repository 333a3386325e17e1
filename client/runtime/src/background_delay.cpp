// The background delay test the protection status asks for: one at a time
// per node, not again within 10 s of a failure, behind the delay gate, its
// result cached for the next status.
#include <exception>

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/delay_tests.hpp"
#include "delay_result.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

using detail::DelayResult;

constexpr std::chrono::milliseconds kBackgroundTimeout{5000};
constexpr int kBackgroundAttempts = 2;

// Marks the node in flight unless it is already, or failed less than 10 s ago.
bool claim_node(const RuntimeAppState& state, const std::string& node) {
    const auto now = state.clock().now();
    return state.shared()->delay_bookkeeping.with([&](DelayBookkeeping& books) {
        if (books.in_flight.contains(node)) return false;
        if (const auto failed = books.last_failure.find(node); failed != books.last_failure.end()) {
            const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - failed->second);
            if (since < kBackgroundRetryPause) return false;
        }
        books.in_flight.insert(node);
        return true;
    });
}

// The endpoint of the connection the test started on, or why there is none.
std::expected<mihomo::Controller, std::string> current_endpoint(const WeakRuntimeAppState& weak,
                                                                std::uint64_t generation) {
    const auto state = weak.lock();
    if (!state) return std::unexpected(std::string(kDelayTestCancelled));
    if (auto connected = require_connected(state->engine().snapshot()); !connected) {
        return std::unexpected(connected.error());
    }
    if (state->engine().current_generation() != generation) return std::unexpected(std::string(kDelayTestCancelled));
    return state->controller_endpoint();
}

// Every failure is tried once more, transient or not.
DelayResult attempts(const WeakRuntimeAppState& weak, std::uint64_t generation, const std::string& node,
                     std::stop_token stop) {
    DelayResult result = detail::delay_cancelled();
    for (int attempt = 0; attempt < kBackgroundAttempts && !stop.stop_requested(); ++attempt) {
        auto endpoint = current_endpoint(weak, generation);
        if (!endpoint) return std::unexpected(endpoint.error());
        auto measured = endpoint->delay(node, std::nullopt, kBackgroundTimeout, stop);
        if (measured) return std::move(*measured);
        result = std::unexpected(measured.error().display());
    }
    return result;
}

DelayResult run_attempts(const WeakRuntimeAppState& weak, const CancellationToken& token, std::uint64_t generation,
                         const std::string& node) {
    CountingSemaphore* permits = nullptr;
    if (const auto state = weak.lock()) permits = &state->delay_gate().permits();
    if (permits == nullptr) return detail::delay_cancelled();
    // The gate's semaphore lives as long as the task set that runs this task.
    const auto permit = permits->acquire(token.stop_token());
    if (!permit) return detail::delay_cancelled();
    auto result = attempts(weak, generation, node, token.stop_token());
    if (token.is_cancelled()) return detail::delay_cancelled();
    return result;
}

void record_outcome(const RuntimeAppState& state, const std::string& node, const DelayResult& result) {
    const auto now = state.clock().now();
    state.shared()->delay_bookkeeping.with([&](DelayBookkeeping& books) {
        books.in_flight.erase(node);
        if (result) {
            books.last_failure.erase(node);
            RuntimeAppState(state).cache_delay(node, result->delay_ms);
        } else if (result.error() != kDelayTestCancelled) {
            books.last_failure[node] = now;
        }
    });
}

void run_delay_test(const WeakRuntimeAppState& weak, const CancellationToken& gate_token, std::uint64_t generation,
                    const std::string& node, std::stop_token owner_stop) {
    // The state's owner going cancels the test like a change of connection.
    CancellationToken token = gate_token.child();
    std::stop_callback forward(owner_stop, [token]() mutable { token.cancel(); });
    const auto result = run_attempts(weak, token, generation, node);
    if (const auto state = weak.lock()) record_outcome(*state, node, result);
}

}  // namespace

void request_background_delay_test(const RuntimeAppState& state, const std::string& node) {
    if (!state.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected)) return;
    auto token = state.delay_gate().token();
    if (!token) return;
    if (!claim_node(state, node)) return;
    const std::uint64_t generation = state.engine().current_generation();
    try {
        state.spawn_task([weak = WeakRuntimeAppState(state), token = *token, generation, node](std::stop_token stop) {
            run_delay_test(weak, token, generation, node, std::move(stop));
        });
    } catch (const std::exception&) {
        // No thread for it: the node is free for the next request.
        state.shared()->delay_bookkeeping.with([&](DelayBookkeeping& books) { books.in_flight.erase(node); });
    }
}

}  // namespace corvent::client_runtime
