#pragma once
// Failure of a TUN platform operation, shared by the TUN session library, the
// helper link and the engine.
#include <cstdint>
#include <string>
#include <system_error>

#include "corvent/base/os_error.hpp"
#include "corvent/runtime/event_kind.hpp"

namespace corvent::runtime {

enum class TunFailureKind : std::uint8_t {
    Conflict,
    NotReady,
    RestoreRequired,
    PermissionRequired,
    Observation,
};

// The event kind published for a TUN failure of this kind.
EventKind tun_failure_event_kind(TunFailureKind kind);
// The kind's own name ("RestoreRequired").
std::string_view tun_failure_kind_name(TunFailureKind kind);

struct TunFailure {
    TunFailureKind kind = TunFailureKind::NotReady;
    std::string message;
    bool requires_recovery = false;

    // A journal file that could not be moved into place: the session's state
    // on disk is uncertain, so it must be recovered.
    static TunFailure from_io_error(const OsError& error);
    static TunFailure from_io_error(const std::error_code& error);

    EventKind event_kind() const { return tun_failure_event_kind(kind); }
    // The structural form for logs, e.g.
    // TunFailure { kind: Conflict, message: "...", requires_recovery: true }.
    std::string debug_form() const;

    bool operator==(const TunFailure&) const = default;
};

}  // namespace corvent::runtime
