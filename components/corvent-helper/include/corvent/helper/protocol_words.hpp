#pragma once
// The words of the helper pipe: the service's state, its refusal codes and the protocol version.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvent::helper {

// The one protocol version; a "hello" is compatible exactly when it names it.
inline constexpr std::uint32_t kProtocolVersion = 3;

enum class ServiceState : std::uint8_t { Idle, Starting, TunActive, RecoveryRequired };

// The wire word, e.g. "tun_active".
std::string_view service_state_word(ServiceState state);
// The structural name, e.g. "TunActive".
std::string_view service_state_name(ServiceState state);
std::optional<ServiceState> parse_service_state(std::string_view word);

enum class ErrorCode : std::uint8_t {
    IncompatibleVersion,  // never sent: a mismatch is answered by "hello" with "compatible" false
    Busy,
    InvalidProfile,
    Conflict,
    NotReady,
    RecoveryRequired,
    Rejected,
    UpdateRejected,
    Internal,
};

// The wire word, e.g. "not_ready".
std::string_view error_code_word(ErrorCode code);
// The structural name, e.g. "NotReady".
std::string_view error_code_name(ErrorCode code);
std::optional<ErrorCode> parse_error_code(std::string_view word);

}  // namespace corvent::helper
