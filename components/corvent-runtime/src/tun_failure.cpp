/*
 * Maps TUN failures to event kinds and debug text, and wraps operating system errors as failures
 * that need a restore. Both error overloads end in the same conversion, so they classify alike.
 */
#include "corvent/runtime/tun_failure.hpp"

#include <array>

#include "corvent/base/debug_text.hpp"

namespace corvent::runtime {

EventKind tun_failure_event_kind(TunFailureKind kind) {
    switch (kind) {
        case TunFailureKind::Conflict: return EventKind::TunConflict;
        case TunFailureKind::NotReady: return EventKind::TunNotReady;
        case TunFailureKind::RestoreRequired: return EventKind::TunRestoreRequired;
        case TunFailureKind::PermissionRequired: return EventKind::PermissionRequired;
        // A failed observation gives no proof of readiness, so it shares the event of NotReady.
        case TunFailureKind::Observation: return EventKind::TunNotReady;
    }
    return EventKind::TunNotReady;
}

std::string_view tun_failure_kind_name(TunFailureKind kind) {
    // Indexed by the enum's numeric value, so the names must follow the enumerator order. A value
    // of 5 or more makes at() throw std::out_of_range.
    static constexpr std::array<std::string_view, 5> names{"Conflict", "NotReady", "RestoreRequired",
                                                           "PermissionRequired", "Observation"};
    return names.at(static_cast<std::size_t>(kind));
}

std::string TunFailure::debug_form() const {
    return "TunFailure { kind: " + std::string(tun_failure_kind_name(kind)) +
           ", message: " + debug_text::quoted(message) +
           ", requires_recovery: " + (requires_recovery ? "true" : "false") + " }";
}

// I/O errors are marked as requiring recovery whatever their code.
TunFailure TunFailure::from_io_error(const OsError& error) {
    return {TunFailureKind::RestoreRequired, error.with_code(), true};
}

TunFailure TunFailure::from_io_error(const std::error_code& error) {
    // The code is stored unsigned, so a negative value wraps: -1 becomes 4294967295.
    return from_io_error(OsError{static_cast<std::uint32_t>(error.value()), error.message()});
}

}  // namespace corvent::runtime
