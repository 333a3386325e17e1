#pragma once
// The time limits of the program, fixed when it is built: the shipped program
// and the test build each link their own `deployment_limits`.
#include <chrono>

#include "corvent/helper/stop_monitor.hpp"

namespace ferrydock {

struct ProgramLimits {
    corvent::helper::IdleLimits idle;                   // of the service and the console server
    std::chrono::milliseconds write_deadline{30'000};   // per pipe write and flush of the server
    std::chrono::milliseconds probe{10'000};            // "probe"
    std::chrono::milliseconds stop{20'000};             // "stop"
    std::chrono::milliseconds request{40'000};          // "start", "release", and the connect of a hold
    std::chrono::milliseconds hold_exchange{60'000};    // each exchange of "start" with a hold
};

// The limits this build was made with.
const ProgramLimits& deployment_limits();

}  // namespace ferrydock
