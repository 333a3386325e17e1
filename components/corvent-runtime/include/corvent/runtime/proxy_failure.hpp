#pragma once
// Failure of a system-proxy platform operation.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "corvent/runtime/event_kind.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::runtime {

// Whether, after a failed operation, Windows still points at our endpoint.
enum class EndpointStatus : std::uint8_t { Active, Inactive, Unknown };

// The status's own name ("Inactive").
std::string_view endpoint_status_name(EndpointStatus status);

struct ProxyFailure {
    std::string message;
    EndpointStatus endpoint_status = EndpointStatus::Unknown;
    EventKind event_kind = EventKind::ProxyRestoreRequired;

    ProxyFailure() = default;
    // The event kind follows from the status: nothing of ours left in effect
    // means the apply was rolled back, anything else needs a restore.
    ProxyFailure(std::string message, EndpointStatus status);
    ProxyFailure(std::string message, EndpointStatus status, EventKind kind)
        : message(std::move(message)), endpoint_status(status), event_kind(kind) {}

    static ProxyFailure from_system_proxy_error(const winproxy::SystemProxyError& error);

    // The structural form for logs, e.g. ProxyFailure { message: "...",
    // endpoint_status: Inactive, event_kind: ProxyApplyRolledBack }.
    std::string debug_form() const;

    bool operator==(const ProxyFailure&) const = default;
};

}  // namespace corvent::runtime
