#pragma once
// The operating system's process launcher with a record of what it started,
// so that a test can watch the very core process a connection launched.
#include <cstdint>
#include <mutex>
#include <optional>

#include "corvent/base/process_launcher.hpp"

namespace corvent::e2e {

class RecordingLauncher final : public process::ProcessLauncher {
public:
    std::expected<std::unique_ptr<process::ChildProcess>, OsError> start(const process::ProcessStart& request) override;

    // The process id of the last child started, if any was.
    std::optional<std::uint32_t> last_pid() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> last_pid_;
};

}  // namespace corvent::e2e
