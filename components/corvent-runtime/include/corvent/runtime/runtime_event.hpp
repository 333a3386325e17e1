#pragma once
// The published connection status: the only view of the connection that the
// rest of the system gets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvent/base/json.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "corvent/runtime/event_kind.hpp"

namespace corvent::runtime {

// The mode the runtime profile was shaped for.
using ConnectionMode = profile::ConnectionMode;

// "system_proxy", "tun", "local_proxy".
std::string_view connection_mode_word(ConnectionMode mode);

struct RuntimePhase {
    enum class Kind : std::uint8_t {
        Disconnected,
        Checking,
        Starting,          // mode
        Connected,         // mode
        Stopping,          // mode
        RecoveryRequired,  // optional mode, reason
        Failed,            // reason
    };

    Kind kind = Kind::Disconnected;
    std::optional<ConnectionMode> mode;
    std::string reason;

    static RuntimePhase disconnected() { return {Kind::Disconnected, std::nullopt, {}}; }
    static RuntimePhase checking() { return {Kind::Checking, std::nullopt, {}}; }
    static RuntimePhase starting(ConnectionMode m) { return {Kind::Starting, m, {}}; }
    static RuntimePhase connected(ConnectionMode m) { return {Kind::Connected, m, {}}; }
    static RuntimePhase stopping(ConnectionMode m) { return {Kind::Stopping, m, {}}; }
    static RuntimePhase recovery_required(std::optional<ConnectionMode> m, std::string reason) {
        return {Kind::RecoveryRequired, m, std::move(reason)};
    }
    static RuntimePhase failed(std::string reason) { return {Kind::Failed, std::nullopt, std::move(reason)}; }

    bool is(Kind k) const { return kind == k; }
    bool operator==(const RuntimePhase&) const = default;
};

// "disconnected", "checking", ... "failed".
std::string_view phase_word(RuntimePhase::Kind kind);

struct RuntimeEvent {
    RuntimePhase phase;
    std::optional<std::string> active_profile;
    std::optional<std::string> active_node;
    std::string message;
    EventKind event_kind = EventKind::None;
    std::optional<std::uint16_t> endpoint_port;

    // Shown before any connection was made.
    static RuntimeEvent placeholder();

    // "phase" with the phase's own keys ("mode" before "reason"), then
    // "activeProfile", "activeNode", "message", "eventKind" and, only when
    // there is a port, "endpointPort".
    json::Json to_json() const;

    bool operator==(const RuntimeEvent&) const = default;
};

}  // namespace corvent::runtime
