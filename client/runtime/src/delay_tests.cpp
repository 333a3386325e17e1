// The delay-test command: through the probe core while no connection runs,
// through the running core behind the delay gate while one does; and the
// single tests node switches and the post-connect settling make.
#include "corvent/client_runtime/delay_tests.hpp"

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/probe_core.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "delay_result.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

using detail::DelayResult;

// What the account state reports when there is no profile to read.
constexpr std::string_view kNoCommittedProfile = "the committed profile could not be read safely";

// The controller's error is flattened to its display text here, and that text is all the retry
// rule has to judge by.
DelayResult test_once(const mihomo::Controller& controller, std::string_view node, std::chrono::milliseconds timeout,
                      std::stop_token stop) {
    auto measured = controller.delay(node, std::nullopt, timeout, std::move(stop));
    if (!measured) return std::unexpected(measured.error().display());
    return std::move(*measured);
}

// A second attempt only after a transient failure, and never once stopped.
template <typename Attempt>
DelayResult retried_when_transient(Attempt&& attempt, const std::stop_token& stop) {
    auto first = attempt();
    // There are two attempts at most, and the second one's result is returned as it is. A stop
    // requested during the first attempt keeps that attempt's error instead of starting another.
    if (first || stop.stop_requested() || !is_transient_failure(first.error())) return first;
    return attempt();
}

// The profile and the time-out are checked before a permit is taken and the probe core is ensured,
// so a request with a time-out of 100 costs neither. The permit is held until the function
// returns, across both attempts.
DelayResult offline_delay_test(const RuntimeAppState& state, RuntimeProfileSource& login,
                               const DelayTestRequest& request) {
    auto profile = login.runtime_profile();
    if (!profile) return std::unexpected(std::move(profile.error()));
    // The outer result says whether the read worked, the inner one whether there is a profile;
    // both must hold before the double dereference further down.
    if (!*profile) return std::unexpected(std::string(kNoCommittedProfile));
    const auto timeout = request.checked_timeout();
    if (!timeout) return std::unexpected(timeout.error());
    // Waiting for one of these is not cancellable.
    const auto permit = state.delay_permits().acquire({});
    if (!permit) return std::unexpected(std::string(kDelayTestUnavailable));
    const auto controller = ProbeCore::ensure(state, (**profile).text);
    if (!controller) return std::unexpected(controller.error());
    auto result = retried_when_transient(
        [&] { return test_once(*controller, request.node_name, *timeout, {}); }, std::stop_token());
    // A failed test touches the probe core too, since this runs whatever the result holds.
    ProbeCore::touch(state);
    return result;
}

// Connected, and still the connection the test started on.
std::expected<void, std::string> still_current(const RuntimeAppState& state, std::uint64_t generation) {
    // The phase is read on both sides of the generation check because it can change between the
    // reads; success needs Connected both times and a matching generation in between.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) return connected;
    if (state.engine().current_generation() != generation) return std::unexpected(std::string(kDelayTestCancelled));
    return require_connected(state.engine().snapshot());
}

DelayResult live_body(const RuntimeAppState& state, const std::string& node, std::chrono::milliseconds timeout,
                      std::uint64_t generation, std::stop_token stop) {
    if (auto current = still_current(state, generation); !current) return std::unexpected(current.error());
    // Up to two attempts run in this call, long enough for the connection to change, so the
    // generation and the phase are checked again afterwards. A figure measured across a reconnect
    // is dropped and not credited to the new connection.
    auto measured = first_connection_delay_test(state, node, timeout, stop);
    if (!measured) return measured;
    if (state.engine().current_generation() != generation) return detail::delay_cancelled();
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(connected.error());
    }
    return measured;
}

DelayResult live_delay_test(const RuntimeAppState& state, const DelayTestRequest& request) {
    const auto timeout = request.checked_timeout();
    if (!timeout) return std::unexpected(timeout.error());
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(connected.error());
    }
    // The generation is noted before the token is taken and the permit is waited for. If the
    // connection is replaced during either, live_body() sees a different generation and reports
    // the test as cancelled.
    const std::uint64_t generation = state.engine().current_generation();
    const auto token = state.delay_gate().token();
    if (!token) return std::unexpected(token.error());
    DelayResult result = detail::delay_cancelled();
    {
        // The wait ends early when the token is cancelled, so a queued test does not hold out for
        // its turn after the gate has closed.
        auto permit = state.delay_gate().permits().acquire(token->stop_token());
        if (!permit) return detail::delay_cancelled();
        result = live_body(state, request.node_name, *timeout, generation, token->stop_token());
        // A cancellation seen here overrides whatever came back, a good measurement included, so
        // that figure does not reach the cache. The block then ends the permit's lifetime before
        // the caching and reranking.
        if (token->is_cancelled()) result = detail::delay_cancelled();
    }
    if (!result) return result;
    // Only successful tests get this far; a failure leaves the cached figures alone. The cache is
    // written before the rerank, which is passed its contents.
    RuntimeAppState(state).cache_delay(result->node_name, result->delay_ms);
    rerank_by_delay(state, state.shared()->delay_cache.get());
    return result;
}

}  // namespace

DelayResult runtime_test_delay(const RuntimeAppState& state, RuntimeProfileSource& login,
                               const DelayTestRequest& request) {
    // Not idle does not yet mean connected: the live path checks the phase itself and returns an
    // error for any phase other than Connected.
    if (state.is_idle()) return offline_delay_test(state, login, request);
    return live_delay_test(state, request);
}

DelayResult first_connection_delay_test(const RuntimeAppState& state, std::string_view node,
                                        std::chrono::milliseconds timeout, std::stop_token stop) {
    // Each attempt takes the endpoint afresh: a connect may have replaced it.
    return retried_when_transient([&] { return test_once(state.controller_endpoint(), node, timeout, stop); }, stop);
}

// A single attempt without a retry or a stop token. The reason for a failure is dropped, and the
// figure is not cached here.
bool measure_selected_delay(const RuntimeAppState& state, std::string_view node, std::chrono::milliseconds timeout) {
    return state.controller_endpoint().delay(node, std::nullopt, timeout).has_value();
}

}  // namespace corvent::client_runtime
