/*
 * Runs one Mihomo core as a child process, from writing its profile to stopping it. launch writes
 * the profile, starts the process, and polls through wait_until_ready until the ports answer, the
 * process exits or the time runs out. The state shared by the methods is child_: launch sets it,
 * stop takes it away, and is_running asks it for the process status. A launch that fails after the
 * start calls stop itself, so the caller can launch again.
 */
#include "corvent/mihomo/core_process.hpp"

#include <system_error>
#include <thread>

#include "core_process_files.hpp"
#include "corvent/base/durable_file.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/mihomo/config_check.hpp"
#include "corvent/mihomo/core_readiness.hpp"

namespace corvent::mihomo {
namespace {

using Clock = std::chrono::steady_clock;

// A quick first few polls catch a core that starts at once; later ones back
// off so a slow start costs little.
std::chrono::milliseconds readiness_pause(unsigned pauses_so_far) {
    // Pauses 0 to 7 take 25 ms each, 200 ms together; from the ninth on each takes 75 ms.
    return std::chrono::milliseconds(pauses_so_far < 8 ? 25 : 75);
}

}  // namespace

// The launcher is kept as a pointer and not owned, so it must outlive this object.
CoreProcess::CoreProcess(CoreLaunchSpec spec, std::string controller_secret,
                         std::chrono::milliseconds readiness_timeout, std::uint16_t mixed_port,
                         std::uint16_t controller_port, ProcessLauncher& launcher)
    : spec_(std::move(spec)),
      controller_secret_(std::move(controller_secret)),
      readiness_timeout_(readiness_timeout),
      mixed_port_(mixed_port),
      controller_port_(controller_port),
      launcher_(&launcher) {}

std::expected<std::uint32_t, CoreError> CoreProcess::launch(std::string_view profile_text) {
    if (is_running()) return std::unexpected(CoreError::already_running());
    if (!detail::is_existing_file(spec_.executable)) return std::unexpected(CoreError::executable_missing());

    if (auto created = files::system_write_ops().create_directories(spec_.work_dir); !created) {
        return std::unexpected(CoreError::prepare_failed(created.error()));
    }
    auto temporary = spec_.profile_path;
    // Appends to the file name without a separator, so config.yaml becomes config.yaml.tmp in the
    // same folder, where it can be moved over the profile.
    temporary += ".tmp";
    if (auto written = detail::write_through_temporary(spec_.profile_path, temporary, profile_text); !written) {
        return std::unexpected(CoreError::prepare_failed(written.error()));
    }

    ProcessStart start;
    start.executable = spec_.executable;
    start.arguments = {"-d", utf::path_to_utf8(spec_.work_dir), "-f", utf::path_to_utf8(spec_.profile_path)};
    start.working_dir = spec_.work_dir;
    start.environment = spec_.environment;
    start.output_path = spec_.log_path;
    start.output_mode = OutputMode::Append;
    start.kill_on_close = true;
    auto started = launcher_->start(start);
    if (!started) return std::unexpected(CoreError::launch_failed(started.error()));

    // Closes the handles of an earlier core that exited by itself.
    child_ = std::move(*started);
    const std::uint32_t pid = child_->pid();

    auto ready = wait_until_ready();
    if (ready) return pid;

    (void)stop();  // leaves no core behind whatever the stop says
    // Taken from the readiness result, so the outcome of the stop does not hide why the start
    // failed.
    CoreError error = ready.error();
    if (error.kind == CoreError::Kind::ExitedDuringStartup) {
        // An exit code says little about the cause, so the core is asked to check the same profile
        // text. The error changes just when the check rejects the profile; with any other outcome
        // the startup exit stands.
        auto outcome = check_profile_with_core(spec_.executable, spec_.work_dir, profile_text, *launcher_);
        if (outcome.kind == ConfigCheckOutcome::Kind::ProfileRejected) {
            error = CoreError::invalid_profile(std::move(outcome.message));
        }
    }
    return std::unexpected(std::move(error));
}

std::expected<void, CoreError> CoreProcess::wait_until_ready() {
    const auto deadline = Clock::now() + readiness_timeout_;
    // A timeout of zero or less fails here without a single look at the ports. With a longer one
    // the deadline is next checked after a pause, so the wait can overrun by about one pause.
    if (Clock::now() >= deadline) return std::unexpected(CoreError::readiness_timeout());
    for (unsigned pauses = 0;; ++pauses) {
        if (!child_) return std::unexpected(CoreError::not_running());
        auto status = child_->status();
        if (!status) return std::unexpected(CoreError::launch_failed(status.error()));
        // Tested before the ports, so a core that has died is reported as such even if another
        // process answers there.
        if (status->exited) return std::unexpected(CoreError::exited_during_startup(status->code));
        if (core_ports_ready(mixed_port_, controller_port_, controller_secret_)) return {};

        std::this_thread::sleep_for(readiness_pause(pauses));
        if (Clock::now() >= deadline) return std::unexpected(CoreError::readiness_timeout());
    }
}

// child_ is empty afterwards whatever the result, so a second call reports not running. A core
// that had already exited counts as stopped.
std::expected<void, CoreError> CoreProcess::stop() {
    // Dropping the child at the end closes its process and job handles in
    // every case.
    std::unique_ptr<ChildProcess> child = std::move(child_);
    if (!child) return std::unexpected(CoreError::not_running());
    auto status = child->status();
    if (!status) return std::unexpected(CoreError::stop_failed(status.error()));
    if (status->exited) return {};
    if (auto terminated = child->terminate(0); !terminated) {
        return std::unexpected(CoreError::stop_failed(terminated.error()));
    }
    // Termination is a request; success is returned after the process has ended.
    if (auto waited = child->wait(); !waited) return std::unexpected(CoreError::stop_failed(waited.error()));
    return {};
}

bool CoreProcess::is_running() {
    if (!child_) return false;
    auto status = child_->status();
    // A status that cannot be read counts as running, so launch refuses to start a second core in
    // doubt.
    return !status || !status->exited;
}

}  // namespace corvent::mihomo
