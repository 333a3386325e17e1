/*
 * Turns an authentication failure into one sentence for display, chosen by its kind.
 */
#include <string>

#include "corvent/auth/auth_backend.hpp"

namespace corvent::auth {

// Only HttpStatus and ServerMessage add a detail, the status number or the panel's own message.
// The return after the switch answers for a kind that no case names, so a text always comes back.
std::string AuthError::display() const {
    switch (kind) {
        case Kind::RequestBuild: return "the panel request could not be built";
        case Kind::Cancelled: return "the panel request was cancelled";
        case Kind::Timeout: return "the panel did not answer in time";
        case Kind::Network: return "the panel could not be reached";
        case Kind::HttpStatus: return "the panel answered with HTTP status " + std::to_string(status);
        case Kind::ServerMessage: return "the panel said: " + message;
        case Kind::InvalidJson: return "the panel's answer is not JSON";
        case Kind::NotAnObject: return "the panel's answer is not a JSON object";
        case Kind::InvalidResponse: return "the panel's answer is not usable";
    }
    return "the panel request failed";
}

}  // namespace corvent::auth
