#include "corvent/runtime/tun_failure.hpp"

namespace corvent::runtime {

EventKind tun_failure_event_kind(TunFailureKind kind) {
    switch (kind) {
        case TunFailureKind::Conflict: return EventKind::TunConflict;
        case TunFailureKind::NotReady: return EventKind::TunNotReady;
        case TunFailureKind::RestoreRequired: return EventKind::TunRestoreRequired;
        case TunFailureKind::PermissionRequired: return EventKind::PermissionRequired;
        case TunFailureKind::Observation: return EventKind::TunNotReady;
    }
    return EventKind::TunNotReady;
}

TunFailure TunFailure::from_io_error(const OsError& error) {
    return {TunFailureKind::RestoreRequired, error.with_code(), true};
}

TunFailure TunFailure::from_io_error(const std::error_code& error) {
    return from_io_error(OsError{static_cast<std::uint32_t>(error.value()), error.message()});
}

}  // namespace corvent::runtime
