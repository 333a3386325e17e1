/*
 * Passes each start to the system's launcher and notes the child's process id under a mutex, so
 * another thread can read it.
 */
#include "recording_launcher.hpp"

namespace corvent::e2e {

std::expected<std::unique_ptr<process::ChildProcess>, OsError> RecordingLauncher::start(
    const process::ProcessStart& request) {
    auto started = process::system_process_launcher().start(request);
    if (started) {
        std::lock_guard lock(mutex_);
        // A failed start leaves the earlier id in place.
        last_pid_ = (*started)->pid();
    }
    return started;
}

std::optional<std::uint32_t> RecordingLauncher::last_pid() const {
    std::lock_guard lock(mutex_);
    return last_pid_;
}

}  // namespace corvent::e2e
