#pragma once
// The settling task each successful connect starts: it warms up the saved
// leaf and falls back to an answering member, checks the core's own choice
// in the main group when the user never chose there, and rebuilds the
// failover plan; it ends at once when the connection changes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "corvent/client_runtime/node_preflight.hpp"

namespace corvent::client_runtime {

class WeakRuntimeAppState;

inline constexpr std::chrono::seconds kLeafWarmUpWindow{20};
inline constexpr std::chrono::seconds kLeafRetryPause{1};
inline constexpr std::chrono::seconds kSettlingTestTimeout{3};
inline constexpr std::chrono::seconds kMainGroupCheckTimeout{5};
inline constexpr std::size_t kMaxMainGroupCandidates = 8;

struct SettlingInput {
    std::string profile_text;
    std::optional<NodePreflightPlan> plan;
    std::uint64_t generation = 0;       // the engine's request generation at the start
    std::uint64_t selection_epoch = 0;  // the selection epoch at the start
};

// The task itself; spawn_selection_settling (connection_tasks.hpp) starts it.
void apply_saved_selections(const WeakRuntimeAppState& state, const SettlingInput& input, std::stop_token stop);

}  // namespace corvent::client_runtime
