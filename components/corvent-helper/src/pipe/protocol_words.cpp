/*
 * Translates service states and error codes between their enum values, the words used in the
 * pipe's JSON and the names used in debug text. Both tables are searched in order by the same two
 * templates. Going from value to text falls back to the table's last row, while going from an
 * unknown word to a value gives nullopt.
 */
#include "corvent/helper/protocol_words.hpp"

#include <array>

namespace corvent::helper {
namespace {

// One table row: `wire` is what the peers exchange, `name` is meant for debug text.
template <class Value>
struct Word {
    Value value;
    std::string_view wire;
    std::string_view name;
};

// The last row is also the fallback of `entry`, so the order matters at the end.
constexpr std::array<Word<ServiceState>, 4> kStates{{
    {ServiceState::Idle, "idle", "Idle"},
    {ServiceState::Starting, "starting", "Starting"},
    {ServiceState::TunActive, "tun_active", "TunActive"},
    {ServiceState::RecoveryRequired, "recovery_required", "RecoveryRequired"},
}};

// Internal stays last because `entry` answers with it for a value not listed.
constexpr std::array<Word<ErrorCode>, 9> kCodes{{
    {ErrorCode::IncompatibleVersion, "incompatible_version", "IncompatibleVersion"},
    {ErrorCode::Busy, "busy", "Busy"},
    {ErrorCode::InvalidProfile, "invalid_profile", "InvalidProfile"},
    {ErrorCode::Conflict, "conflict", "Conflict"},
    {ErrorCode::NotReady, "not_ready", "NotReady"},
    {ErrorCode::RecoveryRequired, "recovery_required", "RecoveryRequired"},
    {ErrorCode::Rejected, "rejected", "Rejected"},
    {ErrorCode::UpdateRejected, "update_rejected", "UpdateRejected"},
    {ErrorCode::Internal, "internal", "Internal"},
}};

// The reference points into a constexpr table with static lifetime, so the views taken from it
// stay valid. The table must not be empty.
template <class Value, std::size_t N>
const Word<Value>& entry(const std::array<Word<Value>, N>& table, Value value) {
    for (const auto& word : table) {
        if (word.value == value) return word;
    }
    return table.back();
}

// The match is exact: "idle" is found, "Idle" is not.
template <class Value, std::size_t N>
std::optional<Value> lookup(const std::array<Word<Value>, N>& table, std::string_view wire) {
    for (const auto& word : table) {
        if (word.wire == wire) return word.value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view service_state_word(ServiceState state) { return entry(kStates, state).wire; }
std::string_view service_state_name(ServiceState state) { return entry(kStates, state).name; }
std::optional<ServiceState> parse_service_state(std::string_view word) { return lookup(kStates, word); }

std::string_view error_code_word(ErrorCode code) { return entry(kCodes, code).wire; }
std::string_view error_code_name(ErrorCode code) { return entry(kCodes, code).name; }
std::optional<ErrorCode> parse_error_code(std::string_view word) { return lookup(kCodes, word); }

}  // namespace corvent::helper
