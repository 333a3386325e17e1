/*
 * Gives a core error two text forms: display builds a sentence to show, and debug_form builds a
 * structured form with the variant's name and its payload. Both switch on kind, which decides
 * which of os_error, exit_code, text and detail are read. A new kind needs a case in both, or it
 * falls through to an empty string.
 */
#include "corvent/mihomo/core_error.hpp"

#include "corvent/base/debug_text.hpp"

namespace corvent::mihomo {
namespace {

// Payload shared by the three kinds that carry a system error. The message and the call go through
// debug_text::quoted, while the code is written as a bare number.
std::string os_error_form(const OsError& error) {
    return "OsError { code: " + std::to_string(error.code) + ", message: " + debug_text::quoted(error.message) +
           ", call: " + debug_text::quoted(error.call) + " }";
}

}  // namespace

std::string CoreError::display() const {
    switch (kind) {
        case Kind::ExecutableMissing: return "Mihomo executable is missing";
        case Kind::AlreadyRunning: return "Mihomo is already running";
        case Kind::NotRunning: return "Mihomo is not running";
        case Kind::PrepareFailed: return "unable to prepare Mihomo runtime: " + os_error.with_code();
        case Kind::LaunchFailed: return "unable to launch Mihomo: " + os_error.with_code();
        case Kind::ExitedDuringStartup:
            // The exit code is optional and its wrapper is part of the text: code 1 reads "with
            // code Some(1)", and an unknown code reads "with code None".
            return "Mihomo exited during startup with code " +
                   (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None"));
        case Kind::ReadinessTimeout: return "Mihomo readiness ports did not open before the deadline";
        case Kind::StopFailed: return "unable to stop Mihomo: " + os_error.with_code();
        case Kind::InvalidProfile: return "invalid Mihomo profile: " + text;
        case Kind::OutboundCore: return "outbound core " + text + ": " + detail;
    }
    return {};
}

// Kinds without data give the bare name; the others put their payload in brackets, so exit code 1
// gives ExitedDuringStartup(Some(1)).
std::string CoreError::debug_form() const {
    const auto wrap = [](std::string_view variant, const std::string& payload) {
        return std::string(variant) + "(" + payload + ")";
    };
    switch (kind) {
        case Kind::ExecutableMissing: return "ExecutableMissing";
        case Kind::AlreadyRunning: return "AlreadyRunning";
        case Kind::NotRunning: return "NotRunning";
        case Kind::PrepareFailed: return wrap("PrepareFailed", os_error_form(os_error));
        case Kind::LaunchFailed: return wrap("LaunchFailed", os_error_form(os_error));
        case Kind::ExitedDuringStartup:
            return wrap("ExitedDuringStartup", exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None");
        case Kind::ReadinessTimeout: return "ReadinessTimeout";
        case Kind::StopFailed: return wrap("StopFailed", os_error_form(os_error));
        case Kind::InvalidProfile: return wrap("InvalidProfile", debug_text::quoted(text));
        case Kind::OutboundCore:
            return wrap("OutboundCore", debug_text::quoted(text) + ", " + debug_text::quoted(detail));
    }
    return {};
}

}  // namespace corvent::mihomo
