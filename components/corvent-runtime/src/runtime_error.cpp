/*
 * Presents one runtime error in three ways: a sentence for display, a structured debug form, and a
 * recovery flag paired with an event kind. The kind decides which payload is read: the two
 * generation numbers, the TUN failure, the proxy failure or the plain text. A caller must
 * therefore fill the payload that matches the kind, since the others are ignored.
 */
#include "corvent/runtime/runtime_error.hpp"

#include "corvent/base/debug_text.hpp"

namespace corvent::runtime {

std::string RuntimeError::display() const {
    switch (kind) {
        // With requested 3 and current 5 this reads "request generation 3 was superseded by 5".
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

std::string RuntimeError::debug_form() const {
    // Payloads arrive already formatted, so plain text has to be quoted by the caller, while TUN
    // and proxy failures bring their own debug form.
    const auto wrap = [](std::string_view variant, const std::string& payload) {
        return std::string(variant) + "(" + payload + ")";
    };
    switch (kind) {
        case Kind::Superseded:
            return "Superseded { requested: " + std::to_string(requested) + ", current: " + std::to_string(current) +
                   " }";
        case Kind::TunPreflight: return wrap("TunPreflight", tun.debug_form());
        case Kind::TunNotReady: return wrap("TunNotReady", tun.debug_form());
        case Kind::TunRestore: return wrap("TunRestore", tun.debug_form());
        case Kind::TunHealth: return wrap("TunHealth", tun.debug_form());
        case Kind::CoreStart: return wrap("CoreStart", debug_text::quoted(text));
        case Kind::NodePreflight: return wrap("NodePreflight", debug_text::quoted(text));
        case Kind::ProxyApply: return wrap("ProxyApply", proxy.debug_form());
        case Kind::ProxyRestore: return wrap("ProxyRestore", proxy.debug_form());
        case Kind::CoreStop: return wrap("CoreStop", debug_text::quoted(text));
        case Kind::RecoveryRequired: return wrap("RecoveryRequired", debug_text::quoted(text));
    }
    return debug_text::quoted(text);
}

// The first member of the result tells whether recovery is required, the second which event to
// report.
FailureClass RuntimeError::event_kind() const {
    switch (kind) {
        case Kind::Superseded: return {false, EventKind::OperationSuperseded};
        // All four TUN stages defer to the failure itself, so the stage changes the wording but
        // not the classification.
        case Kind::TunPreflight:
        case Kind::TunNotReady:
        case Kind::TunRestore:
        case Kind::TunHealth: return {tun.requires_recovery, tun.event_kind()};
        // The classification is taken from the message text, so the wording stored in the error is
        // an input here.
        case Kind::CoreStart: return refusal_event_kind(text);
        case Kind::NodePreflight: return {false, EventKind::OperationFailed};
        case Kind::ProxyApply:
        case Kind::ProxyRestore:
            // Only a status known to be Inactive avoids recovery. A rolled back apply gives
            // {false, ProxyApplyRolledBack}, whereas a failed rollback has status Unknown and
            // gives {true, ProxyRestoreRequired}.
            return {proxy.endpoint_status != EndpointStatus::Inactive, proxy.event_kind};
        case Kind::CoreStop:
        case Kind::RecoveryRequired: return {true, EventKind::ProxyRestoreRequired};
    }
    // An unrecognised kind errs towards requiring recovery.
    return {true, EventKind::OperationFailed};
}

}  // namespace corvent::runtime
