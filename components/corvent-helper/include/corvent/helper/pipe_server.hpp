#pragma once
// The service's pipe server: ten instances, one worker each, admitting only
// the configured client program, until the stop signal ends it. Windows only.
#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "corvent/helper/backend.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/pipe_instances.hpp"
#include "corvent/helper/server_error.hpp"
#include "corvent/helper/stop_monitor.hpp"
#include "corvent/helper/stop_signal.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::helper {

struct ServerSettings {
    std::string pipe_name;               // "\\.\pipe\" + the service name
    std::string user_sid;                // the one user besides SYSTEM, Administrators and the owner
    std::filesystem::path client_exe;    // the only program admitted
    StopMonitorSettings monitor;         // the idle limits, among others
    std::chrono::milliseconds write_deadline{30'000};  // per write call and per flush
    std::size_t instances = kPipeInstances;
};

// What the server asks of the machine; `system_server_seams` gives the real
// ones, tests replace what Wine cannot show.
struct ServerSeams {
    PipeInstanceMaker& pipes;
    ClientIdentifier& clients;
    runtime::MonotonicClock& clock;            // of the stop monitor and the activity
    const std::atomic<bool>& self_updated;     // ends the server shortly after a self-update
};
ServerSeams system_server_seams();

// Creates the instances (an error returns at once, before any thread starts),
// runs the stop monitor and one worker per instance until `stop` is
// requested and every worker has left, then stops the back end under its
// mutex, marks `stop` done and joins the monitor. BackendStop when that final
// stop failed.
std::expected<void, ServerError> serve(const ServerSettings& settings, StopSignal& stop, SharedBackend& backend,
                                       const ServerSeams& seams);

}  // namespace corvent::helper
#endif
