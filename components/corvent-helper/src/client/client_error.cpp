/*
 * Puts client failures and helper refusals into words. A client error covers a helper that could
 * not be reached or understood, whereas a refusal is an error code that the helper itself sent
 * back.
 */
#include "corvent/helper/client_error.hpp"

namespace corvent::helper {
namespace {

// The engine reads these prefixes to tell the kinds of a failed TUN start apart.
std::string_view engine_prefix(ErrorCode code) {
    switch (code) {
        case ErrorCode::InvalidProfile: return "profile-invalid: ";
        case ErrorCode::Conflict: return "tun-conflict: ";
        case ErrorCode::NotReady: return "tun-not-ready: ";
        case ErrorCode::RecoveryRequired: return "tun-recovery-required: ";
        // The other codes get no prefix, so their message begins with "helper refused: ".
        default: return "";
    }
}

}  // namespace

std::string_view HelperClientError::name() const {
    switch (kind) {
        case Kind::Unavailable: return "Unavailable";
        case Kind::Timeout: return "Timeout";
        case Kind::Protocol: return "Protocol";
    }
    // Reached only when kind holds none of the listed values; display() treats that case as a
    // protocol failure too.
    return "Protocol";
}

std::string HelperClientError::display() const {
    switch (kind) {
        case Kind::Unavailable: return "the helper service is not installed or access was denied";
        case Kind::Timeout: return "the helper service did not become ready in time";
        case Kind::Protocol: return "the helper refused the connection or spoke an incompatible protocol";
    }
    return "the helper refused the connection or spoke an incompatible protocol";
}

// The prefix has to come first, where it is looked for: Conflict gives "tun-conflict: helper
// refused: " followed by the code's name.
std::string refusal_message(ErrorCode code) {
    std::string text(engine_prefix(code));
    text += "helper refused: ";
    text += error_code_name(code);
    return text;
}

}  // namespace corvent::helper
