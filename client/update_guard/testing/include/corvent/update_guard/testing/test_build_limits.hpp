#pragma once
// The guard's and the health mark's waits in the test builds: seconds in
// place of the product's minutes, in the same order (the old client's wait
// shortest, the watch longest, the mark well inside the watch).
#include "corvent/update_guard/update_guard.hpp"

namespace corvent::update_guard::testing {

inline GuardLimits test_build_guard_limits() {
    using std::chrono::milliseconds;
    GuardLimits limits;
    limits.old_client_wait = milliseconds(3'000);
    limits.old_client_poll = milliseconds(250);
    limits.watch = milliseconds(12'000);
    limits.watch_poll = milliseconds(500);
    limits.gone_after = milliseconds(2'000);
    limits.kill_settle = milliseconds(500);
    limits.healthy_after = milliseconds(2'500);
    limits.backup_kept = milliseconds(2'000);
    return limits;
}

}  // namespace corvent::update_guard::testing
