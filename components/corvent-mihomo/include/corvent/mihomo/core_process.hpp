#pragma once
// The proxy core as a child process that belongs to the calling program: the
// profile is written into the core's work folder, the core starts inside a
// kill-on-close job and counts as started once both its loopback ports
// answer. Dropping the CoreProcess ends a running core.
//
// Every operation blocks; the owner serialises calls.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/mihomo/core_error.hpp"
#include "corvent/mihomo/core_launch_spec.hpp"
#include "corvent/mihomo/process_launcher.hpp"

namespace corvent::mihomo {

class CoreProcess {
public:
    // `launcher` must outlive the CoreProcess.
    CoreProcess(CoreLaunchSpec spec, std::string controller_secret, std::chrono::milliseconds readiness_timeout,
                std::uint16_t mixed_port, std::uint16_t controller_port,
                ProcessLauncher& launcher = system_process_launcher());

    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    // Starts the core with the profile text (UTF-8) and returns its process id
    // once it is ready. Blocks for up to the readiness time-out, and up to the
    // configuration check's limit more when the core died during start-up.
    std::expected<std::uint32_t, CoreError> launch(std::string_view profile_text);

    // Ends the recorded core and forgets it; NotRunning without one.
    std::expected<void, CoreError> stop();

    // True while a recorded core is alive (a failed query counts as alive).
    bool is_running();

    const CoreLaunchSpec& spec() const { return spec_; }
    const std::string& controller_secret() const { return controller_secret_; }
    std::uint16_t mixed_port() const { return mixed_port_; }
    std::uint16_t controller_port() const { return controller_port_; }

private:
    std::expected<void, CoreError> wait_until_ready();

    CoreLaunchSpec spec_;
    std::string controller_secret_;
    std::chrono::milliseconds readiness_timeout_;
    std::uint16_t mixed_port_;
    std::uint16_t controller_port_;
    ProcessLauncher* launcher_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace corvent::mihomo
