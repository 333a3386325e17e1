/*
 * Converts runtime events to JSON, using fixed words for the phase and connection mode. The phase
 * decides whether mode and reason appear at all, while profile, node, message and event kind are
 * written for every phase. The word functions return a default after their switches, so a value
 * outside the enumerators still yields a usable string.
 */
#include "corvent/runtime/runtime_event.hpp"

namespace corvent::runtime {

std::string_view connection_mode_word(ConnectionMode mode) {
    switch (mode) {
        case ConnectionMode::SystemProxy: return "system_proxy";
        case ConnectionMode::Tun: return "tun";
        case ConnectionMode::LocalProxy: return "local_proxy";
    }
    return "system_proxy";
}

// Other code can rely on these words too, since the function is not local to this namespace block;
// changing one changes the serialized phase.
std::string_view phase_word(RuntimePhase::Kind kind) {
    switch (kind) {
        case RuntimePhase::Kind::Disconnected: return "disconnected";
        case RuntimePhase::Kind::Checking: return "checking";
        case RuntimePhase::Kind::Starting: return "starting";
        case RuntimePhase::Kind::Connected: return "connected";
        case RuntimePhase::Kind::Stopping: return "stopping";
        case RuntimePhase::Kind::RecoveryRequired: return "recovery_required";
        case RuntimePhase::Kind::Failed: return "failed";
    }
    return "disconnected";
}

// Builds the event that stands in before a connection exists: disconnected, with
// RuntimeUnavailable as its kind.
RuntimeEvent RuntimeEvent::placeholder() {
    RuntimeEvent event;
    event.phase = RuntimePhase::disconnected();
    event.message = "Runtime is not connected yet";
    event.event_kind = EventKind::RuntimeUnavailable;
    return event;
}

namespace {

// An absent value becomes an explicit JSON null, so the key stays present.
json::Json optional_text(const std::optional<std::string>& text) {
    return text ? json::Json(*text) : json::Json(nullptr);
}

json::Json mode_value(const std::optional<ConnectionMode>& mode) {
    return mode ? json::Json(connection_mode_word(*mode)) : json::Json(nullptr);
}

}  // namespace

json::Json RuntimeEvent::to_json() const {
    using Kind = RuntimePhase::Kind;
    json::Json out = json::Json::object();
    out["phase"] = phase_word(phase.kind);
    switch (phase.kind) {
        case Kind::Starting:
        case Kind::Connected:
        case Kind::Stopping:
            // These phases always carry a mode; without one the first mode
            // stands in, as the engine does when it has no session.
            out["mode"] = connection_mode_word(phase.mode.value_or(ConnectionMode::SystemProxy));
            break;
        case Kind::RecoveryRequired:
            // Recovery can be needed with no known mode, so here a missing mode is written as null
            // instead of being replaced by a default.
            out["mode"] = mode_value(phase.mode);
            out["reason"] = phase.reason;
            break;
        case Kind::Failed: out["reason"] = phase.reason; break;
        // Neither mode nor reason is written for these phases; readers must accept that both keys
        // are absent.
        case Kind::Disconnected:
        case Kind::Checking: break;
    }
    out["activeProfile"] = optional_text(active_profile);
    out["activeNode"] = optional_text(active_node);
    out["message"] = message;
    out["eventKind"] = event_kind_word(event_kind);
    // Unlike the profile and node, a missing port leaves the key out instead of writing null.
    if (endpoint_port) out["endpointPort"] = *endpoint_port;
    return out;
}

}  // namespace corvent::runtime
