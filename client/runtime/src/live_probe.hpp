#pragma once
// What the exit-address probe and the unlock tests do before and after
// their requests: the connection checked under the operation lock, the
// gate's token and the connection's counters noted, and compared again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "corvent/client_runtime/cancellation.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

struct LiveProbeStart {
    CancellationToken token;  // a child of the delay gate's
    std::uint64_t generation = 0;
    std::uint64_t selection_epoch = 0;
};

// Connected and the gate open; the lock is released on return.
std::expected<LiveProbeStart, std::string> prepare_live_probe(const RuntimeAppState& state);

// Still connected (else kNotConnected), and neither a connection change nor
// a selection since `start` (else `changed_text`).
std::expected<void, std::string> recheck_live_probe(const RuntimeAppState& state, const LiveProbeStart& start,
                                                    std::string_view changed_text);

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace corvent::client_runtime
