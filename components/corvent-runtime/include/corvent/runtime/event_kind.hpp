#pragma once
// The code word every published connection event carries, and the mapping of
// the helper's refusal texts onto it.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvent::runtime {

enum class EventKind : std::uint8_t {
    None,
    ExternalTakeover,
    ExternalSettingsPreserved,
    ProxyApplyRolledBack,
    ProxySettingsRestored,
    ProxyRestoreRequired,
    ProxyRestoreFailed,
    OwnedByOtherInstance,
    PermissionRequired,
    RuntimeUnavailable,
    EngineStartFailed,
    ProfileInvalid,
    OperationSuperseded,
    TunConflict,
    TunNotReady,
    TunRestoreRequired,
    TunRestored,
    OperationFailed,
};

// The snake_case word written to the page ("tun_not_ready").
std::string_view event_kind_word(EventKind kind);
// The value's own name, as debug forms write it ("TunNotReady").
std::string event_kind_name(EventKind kind);

// What a failure means for the caller: whether the machine still needs a
// recovery, and the code word to show.
struct FailureClass {
    bool requires_recovery = false;
    EventKind kind = EventKind::None;

    bool operator==(const FailureClass&) const = default;
};

// Classifies a failed core start by the refusal prefix the helper link puts
// in front of its text ("tun-conflict:", "tun-not-ready:",
// "tun-recovery-required:", "profile-invalid:"); matched byte for byte.
FailureClass refusal_event_kind(std::string_view text);

}  // namespace corvent::runtime
