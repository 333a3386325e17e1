#include "corvent/runtime/runtime_error.hpp"

namespace corvent::runtime {

std::string RuntimeError::display() const {
    switch (kind) {
        case Kind::Superseded:
            return "request generation " + std::to_string(requested) + " was superseded by " +
                   std::to_string(current);
        case Kind::TunPreflight: return "TUN preflight failed: " + tun.message;
        case Kind::TunNotReady: return "TUN failed to become ready: " + tun.message;
        case Kind::TunRestore: return "TUN restoration failed: " + tun.message;
        case Kind::TunHealth: return "TUN health check failed: " + tun.message;
        case Kind::CoreStart: return "Mihomo failed to become ready: " + text;
        case Kind::NodePreflight: return "selected node preflight failed: " + text;
        case Kind::ProxyApply: return "system proxy apply failed: " + proxy.message;
        case Kind::ProxyRestore: return "system proxy restoration failed: " + proxy.message;
        case Kind::CoreStop: return "owned Mihomo process could not be stopped: " + text;
        case Kind::RecoveryRequired:
            return "recovery is required before a new connection can start: " + text;
    }
    return text;
}

FailureClass RuntimeError::event_kind() const {
    switch (kind) {
        case Kind::Superseded: return {false, EventKind::OperationSuperseded};
        case Kind::TunPreflight:
        case Kind::TunNotReady:
        case Kind::TunRestore:
        case Kind::TunHealth: return {tun.requires_recovery, tun.event_kind()};
        case Kind::CoreStart: return refusal_event_kind(text);
        case Kind::NodePreflight: return {false, EventKind::OperationFailed};
        case Kind::ProxyApply:
        case Kind::ProxyRestore:
            return {proxy.endpoint_status != EndpointStatus::Inactive, proxy.event_kind};
        case Kind::CoreStop:
        case Kind::RecoveryRequired: return {true, EventKind::ProxyRestoreRequired};
    }
    return {true, EventKind::OperationFailed};
}

}  // namespace corvent::runtime
