#include "ferrydock/limits.hpp"

namespace ferrydock {

// The test build: an idle service stops in seconds, not a minute, so the
// end-to-end suite waits seconds; the product's values keep their own tests.
const ProgramLimits& deployment_limits() {
    using namespace std::chrono_literals;
    static const ProgramLimits limits{
        .idle = {5'000ms, 3'000ms},
        .write_deadline = 5'000ms,
        .probe = 10'000ms,
        .stop = 20'000ms,
        .request = 20'000ms,
        .hold_exchange = 20'000ms,
    };
    return limits;
}

}  // namespace ferrydock
