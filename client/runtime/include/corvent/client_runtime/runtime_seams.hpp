#pragma once
// Everything the connection state reaches the machine through, passed in
// explicitly so a test never touches the real machine by omission.
#include <chrono>
#include <functional>
#include <memory>

#include "corvent/base/process_launcher.hpp"
#include "corvent/client_runtime/failover_plan.hpp"
#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/client_runtime/tun_operations.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/winproxy/system_proxy.hpp"

namespace corvent::client_runtime {

// The periods of the connection's own background checks. Programs keep the
// defaults; test builds shorten them so their waits are seconds.
struct ConnectionTiming {
    FailoverTiming failover;
    std::chrono::milliseconds watchdog_tick{5000};
};

struct RuntimeSeams {
    // The current user's system proxy; required unless isolated.
    std::shared_ptr<winproxy::SystemProxy> system_proxy;
    // The TUN session on the work folder's journal; required unless isolated.
    TunOperationsFactory tun;
    // The helper service link; none without an installed helper identity.
    std::shared_ptr<HelperControl> helper;
    // Whether this process runs elevated; asked afresh every time.
    std::function<bool()> is_process_elevated;
    // Starts the core as a child process.
    std::shared_ptr<process::ProcessLauncher> launcher;
    std::shared_ptr<runtime::MonotonicClock> clock;
    ConnectionTiming timing;
};

#ifdef _WIN32
// The real machine: the current user's system proxy, the TUN session on the
// real network, the token's elevation, the process launcher, the steady
// clock and the helper service's pipe link.
RuntimeSeams windows_runtime_seams();
#endif

}  // namespace corvent::client_runtime
