#include "corvent/mihomo/core_error.hpp"

namespace corvent::mihomo {

std::string CoreError::display() const {
    switch (kind) {
        case Kind::ExecutableMissing: return "Mihomo executable is missing";
        case Kind::AlreadyRunning: return "Mihomo is already running";
        case Kind::NotRunning: return "Mihomo is not running";
        case Kind::PrepareFailed: return "unable to prepare Mihomo runtime: " + os_error.with_code();
        case Kind::LaunchFailed: return "unable to launch Mihomo: " + os_error.with_code();
        case Kind::ExitedDuringStartup:
            return "Mihomo exited during startup with code " +
                   (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None"));
        case Kind::ReadinessTimeout: return "Mihomo readiness ports did not open before the deadline";
        case Kind::StopFailed: return "unable to stop Mihomo: " + os_error.with_code();
        case Kind::InvalidProfile: return "invalid Mihomo profile: " + text;
        case Kind::OutboundCore: return "outbound core " + text + ": " + detail;
    }
    return {};
}

}  // namespace corvent::mihomo
