/*
 * Runs the pipe server from start to finish on the calling thread. It creates the pipe instances,
 * starts a monitor thread that may request a stop, then runs one worker per instance and blocks
 * until all have left. After that it stops the back end and ends the monitor. The stop signal ties
 * these together: monitor, workers and a failed thread start all act through it.
 */
#include <system_error>
#include <thread>
#include <vector>

#include "corvent/helper/pipe_server.hpp"
#include "pipe_worker.hpp"

namespace corvent::helper {
namespace {

OsError thread_start_error(const std::system_error& error) {
    return os_error_from_code(static_cast<std::uint32_t>(error.code().value()), "CreateThread");
}

// One worker per instance, all joined before this returns; a worker that
// cannot be started stops the server.
void run_workers(std::vector<PipeInstance> instances, const WorkerContext& context) {
    // The jthread destructors join here, so context, passed by reference, outlives every worker.
    std::vector<std::jthread> workers;
    workers.reserve(instances.size());
    for (PipeInstance& instance : instances) {
        try {
            workers.emplace_back(pipe_worker, std::move(instance), std::cref(context));
        } catch (const std::system_error&) {
            // Workers already running leave their loops on this request, which lets the joins
            // finish.
            context.stop.request();
            break;
        }
    }
}

}  // namespace

ServerSeams system_server_seams() {
    // The seams keep a reference to the clock, so it has to live as long as the process.
    static const auto clock = runtime::steady_clock_source();
    return ServerSeams{system_pipe_instance_maker(), system_client_identifier(), *clock, self_update_flag()};
}

std::expected<void, ServerError> serve(const ServerSettings& settings, StopSignal& stop, SharedBackend& backend,
                                       const ServerSeams& seams) {
    auto instances = create_pipe_instances(settings.pipe_name, settings.user_sid, settings.instances,
                                           settings.write_deadline, seams.pipes);
    if (!instances) return std::unexpected(std::move(instances.error()));

    // Declared before the monitor, which reads it by reference until joined.
    ServerActivity activity(seams.clock);
    std::thread monitor;
    try {
        monitor = std::thread(
            [&] { run_stop_monitor(stop, activity, settings.monitor, seams.clock, seams.self_updated); });
    } catch (const std::system_error& error) {
        return std::unexpected(ServerError::system(thread_start_error(error)));
    }

    const WorkerContext context{settings, stop, backend, activity, seams.clients};
    run_workers(std::move(*instances), context);
    // Workers leave only on a stop request, unless none could start; either
    // way the monitor must end too.
    stop.request();

    // All workers are joined by now, so no session can use the back end after its stop.
    const auto stopped = backend.with_lock([](Backend& b) { return b.stop(); });
    stop.mark_done();
    // The result is looked at only after the join: returning with a joinable thread would
    // terminate the process.
    monitor.join();
    if (!stopped) return std::unexpected(ServerError::backend_stop());
    return {};
}

}  // namespace corvent::helper
