#pragma once
// The body of one pipe worker thread. Windows only.
#include "corvent/helper/backend.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/pipe_instances.hpp"
#include "corvent/helper/pipe_server.hpp"
#include "corvent/helper/server_activity.hpp"
#include "corvent/helper/stop_signal.hpp"

namespace corvent::helper {

struct WorkerContext {
    const ServerSettings& settings;
    StopSignal& stop;
    SharedBackend& backend;
    ServerActivity& activity;
    ClientIdentifier& clients;
};

// Until the stop is requested: waits for a client, admits it only when its
// image is the configured client, runs one session and disconnects. Closes
// the instance at the end.
void pipe_worker(PipeInstance instance, const WorkerContext& context);

}  // namespace corvent::helper
