/*
 * Turns a failed controller request into one sentence of display text, chosen by the error's kind;
 * the HTTP status is added just for a rejected request, as in "rejected the request with status
 * 404".
 */
#include "corvent/mihomo/controller_error.hpp"

namespace corvent::mihomo {

std::string ControllerError::display() const {
    switch (kind) {
        case Kind::InvalidConfiguration: return "invalid Mihomo controller configuration";
        case Kind::Timeout: return "Mihomo controller request timed out";
        case Kind::Unavailable: return "Mihomo controller is unavailable";
        case Kind::Rejected:
            return "Mihomo controller rejected the request with status " + std::to_string(status);
        case Kind::TooLarge: return "Mihomo controller response exceeded the safety limit";
        case Kind::InvalidResponse: return "Mihomo controller returned an invalid response";
    }
    // Reached when kind holds a value outside the listed enumerators, which gives an empty string.
    return {};
}

}  // namespace corvent::mihomo
