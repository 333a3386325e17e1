#pragma once
// Errors of talking to the core's external controller, with their fixed
// English texts. They never carry the core's own reply text.
#include <cstdint>
#include <string>

namespace corvent::mihomo {

struct ControllerError {
    enum class Kind {
        InvalidConfiguration,
        Timeout,
        Unavailable,
        Rejected,  // status
        TooLarge,
        InvalidResponse,
    };

    Kind kind;
    std::uint16_t status = 0;

    static ControllerError invalid_configuration() { return {Kind::InvalidConfiguration}; }
    static ControllerError timeout() { return {Kind::Timeout}; }
    static ControllerError unavailable() { return {Kind::Unavailable}; }
    static ControllerError rejected(std::uint16_t status) { return {Kind::Rejected, status}; }
    static ControllerError too_large() { return {Kind::TooLarge}; }
    static ControllerError invalid_response() { return {Kind::InvalidResponse}; }

    // e.g. "Mihomo controller rejected the request with status 404".
    std::string display() const;

    friend bool operator==(const ControllerError&, const ControllerError&) = default;
};

}  // namespace corvent::mihomo
