#pragma once
// The client's failures on the helper pipe and the texts of the service's refusals.
#include <string>
#include <string_view>

#include "corvent/helper/protocol_words.hpp"

namespace corvent::helper {

// A request that got no reply.
struct HelperClientError {
    enum class Kind {
        Unavailable,  // the service could not be started, or the pipe refused the open
        Timeout,      // the pipe stayed busy or absent, or no reply came in time
        Protocol,     // no greeting, a closed pipe, a bad frame, or not the service behind the pipe
    };
    Kind kind;

    static HelperClientError unavailable() { return {Kind::Unavailable}; }
    static HelperClientError timeout() { return {Kind::Timeout}; }
    static HelperClientError protocol() { return {Kind::Protocol}; }

    // The structural name, e.g. "Timeout".
    std::string_view name() const;
    // e.g. "the helper service did not become ready in time".
    std::string display() const;

    friend bool operator==(const HelperClientError&, const HelperClientError&) = default;
};

// The text of an "error" reply: "helper refused: " and the code's name, with
// the engine's refusal prefix in front for the four codes it classifies,
// e.g. "tun-not-ready: helper refused: NotReady", "helper refused: Busy".
std::string refusal_message(ErrorCode code);

// What every other unexpected reply reads as.
inline constexpr std::string_view kUnexpectedReply = "helper sent an unexpected reply";

}  // namespace corvent::helper
