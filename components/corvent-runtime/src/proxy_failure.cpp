/*
 * Turns system proxy errors into a failure record that joins a message, what is known about the
 * endpoint's state, and the event kind to publish. RuntimeError later reads the status to decide
 * whether recovery is needed, so the status chosen here affects more than the printed text.
 */
#include "corvent/runtime/proxy_failure.hpp"

#include "corvent/base/debug_text.hpp"

namespace corvent::runtime {

std::string_view endpoint_status_name(EndpointStatus status) {
    switch (status) {
        case EndpointStatus::Active: return "Active";
        case EndpointStatus::Inactive: return "Inactive";
        case EndpointStatus::Unknown: break;
    }
    return "Unknown";
}

// Derives the event from the status: Inactive means the apply was rolled back, while Active and
// Unknown both ask for a restore.
ProxyFailure::ProxyFailure(std::string message, EndpointStatus status)
    : message(std::move(message)),
      endpoint_status(status),
      event_kind(status == EndpointStatus::Inactive ? EventKind::ProxyApplyRolledBack
                                                    : EventKind::ProxyRestoreRequired) {}

ProxyFailure ProxyFailure::from_system_proxy_error(const winproxy::SystemProxyError& error) {
    using Kind = winproxy::SystemProxyError::Kind;
    switch (error.kind) {
        // The event kind is passed explicitly here because the status alone would lose the
        // distinction: Unknown would become ProxyRestoreRequired, and Inactive would turn
        // ExternalPreserved into ProxyApplyRolledBack.
        case Kind::OwnedByOtherInstance:
            return {error.display(), EndpointStatus::Unknown, EventKind::OwnedByOtherInstance};
        case Kind::Backend:
            return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
        case Kind::RolledBack:
            return {error.display(), EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack};
        case Kind::ExternalPreserved:
            return {error.display(), EndpointStatus::Inactive, EventKind::ExternalSettingsPreserved};
        case Kind::RollbackFailed:
            return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
    }
    // A kind outside the enumerators is treated like a backend error, with the endpoint state left
    // unknown.
    return {error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired};
}

std::string ProxyFailure::debug_form() const {
    return "ProxyFailure { message: " + debug_text::quoted(message) +
           ", endpoint_status: " + std::string(endpoint_status_name(endpoint_status)) +
           ", event_kind: " + event_kind_name(event_kind) + " }";
}

}  // namespace corvent::runtime
