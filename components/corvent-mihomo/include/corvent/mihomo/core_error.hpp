#pragma once
// Errors of running the proxy core, with their fixed English texts.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "corvent/base/os_error.hpp"

namespace corvent::mihomo {

struct CoreError {
    enum class Kind {
        ExecutableMissing,
        AlreadyRunning,
        NotRunning,
        PrepareFailed,        // os_error
        LaunchFailed,         // os_error
        ExitedDuringStartup,  // exit_code
        ReadinessTimeout,
        StopFailed,           // os_error
        InvalidProfile,       // text
        OutboundCore,         // text, detail
    };

    Kind kind;
    OsError os_error{};
    std::optional<std::int32_t> exit_code;
    std::string text;
    std::string detail;

    static CoreError executable_missing() { return {Kind::ExecutableMissing}; }
    static CoreError already_running() { return {Kind::AlreadyRunning}; }
    static CoreError not_running() { return {Kind::NotRunning}; }
    static CoreError prepare_failed(OsError e) { return {Kind::PrepareFailed, std::move(e)}; }
    static CoreError launch_failed(OsError e) { return {Kind::LaunchFailed, std::move(e)}; }
    static CoreError exited_during_startup(std::optional<std::int32_t> code) {
        return {Kind::ExitedDuringStartup, {}, code};
    }
    static CoreError readiness_timeout() { return {Kind::ReadinessTimeout}; }
    static CoreError stop_failed(OsError e) { return {Kind::StopFailed, std::move(e)}; }
    static CoreError invalid_profile(std::string message) { return {Kind::InvalidProfile, {}, {}, std::move(message)}; }
    static CoreError outbound_core(std::string name, std::string detail) {
        return {Kind::OutboundCore, {}, {}, std::move(name), std::move(detail)};
    }

    // The fixed display text, e.g. "Mihomo exited during startup with code Some(1)".
    std::string display() const;
    // The structural form for logs, with the variant's name and its payload,
    // e.g. ExitedDuringStartup(Some(1)) or InvalidProfile("...").
    std::string debug_form() const;
};

}  // namespace corvent::mihomo
