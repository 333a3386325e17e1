/*
 * Translates the runtime's events and errors into the service's smaller vocabulary of states and
 * error codes, and words a failed start as a log line. The functions keep no state. A value that
 * matches no case falls through to Idle or Internal, so the caller still gets an answer.
 */
#include "corvent/helper/backend_words.hpp"

namespace corvent::helper {

using runtime::RuntimeError;
using Phase = runtime::RuntimePhase::Kind;

ServiceState service_state_for(const runtime::RuntimeEvent& event) {
    switch (event.phase.kind) {
        case Phase::Checking:
        case Phase::Starting: return ServiceState::Starting;
        // A connection in a mode other than TUN counts as Idle, since only TUN is reported as
        // active.
        case Phase::Connected:
            return event.phase.mode == runtime::ConnectionMode::Tun ? ServiceState::TunActive : ServiceState::Idle;
        case Phase::RecoveryRequired: return ServiceState::RecoveryRequired;
        case Phase::Disconnected:
        case Phase::Stopping:
        // A failed connection reads as Idle, which lets `start_tun` accept another attempt.
        case Phase::Failed: return ServiceState::Idle;
    }
    return ServiceState::Idle;
}

namespace {

// The need for recovery outranks the kind: a Conflict that also requires recovery is answered
// RecoveryRequired.
ErrorCode preflight_code(const runtime::TunFailure& failure) {
    if (failure.requires_recovery) return ErrorCode::RecoveryRequired;
    if (failure.kind == runtime::TunFailureKind::Conflict) return ErrorCode::Conflict;
    return ErrorCode::NotReady;
}

}  // namespace

ErrorCode error_code_for(const RuntimeError& error) {
    switch (error.kind) {
        case RuntimeError::Kind::Superseded: return ErrorCode::Busy;
        case RuntimeError::Kind::TunPreflight: return preflight_code(error.tun);
        case RuntimeError::Kind::TunNotReady:
        case RuntimeError::Kind::CoreStart: return ErrorCode::NotReady;
        case RuntimeError::Kind::TunRestore:
        case RuntimeError::Kind::TunHealth:
        case RuntimeError::Kind::CoreStop:
        case RuntimeError::Kind::RecoveryRequired: return ErrorCode::RecoveryRequired;
        case RuntimeError::Kind::NodePreflight:
        case RuntimeError::Kind::ProxyApply:
        case RuntimeError::Kind::ProxyRestore: return ErrorCode::Internal;
    }
    return ErrorCode::Internal;
}

std::string start_failure_line(std::uint64_t unix_seconds, std::chrono::nanoseconds elapsed,
                               const RuntimeError& error) {
    // The cast cuts off fractions: 1,999,999 ns is logged as 1 ms.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return std::to_string(unix_seconds) + " start_tun failed after " + std::to_string(millis) +
           " ms: " + error.display() + " / " + error.debug_form() + "\n";
}

}  // namespace corvent::helper
