#pragma once
// The stand-in core's own record of itself ("/x-standin/state"): its route
// mode and the member in use in each group, as a test sees them from outside.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvent::e2e {

struct StandinState {
    std::string mode;                               // "rule", "global", ...
    std::map<std::string, std::string> selections;  // group -> member in use
};

// None when the core cannot be asked or its answer is not the record.
std::optional<StandinState> read_standin_state(std::uint16_t controller_port, const std::string& secret);

}  // namespace corvent::e2e
