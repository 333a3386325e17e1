/*
 * Maps each kind of login error to the fixed text code that callers pass on. The exception is
 * Message, whose own text is returned in place of a code, so a receiver can get words that are not
 * in this list.
 */
#include "corvent/login/login_error.hpp"

namespace corvent::login {

std::string login_error_code(const LoginError& error) {
    switch (error.kind) {
        case LoginError::Kind::InvalidRequest: return "invalid_request";
        case LoginError::Kind::Busy: return "busy";
        case LoginError::Kind::Cancelled: return "cancelled";
        case LoginError::Kind::Timeout: return "timeout";
        case LoginError::Kind::AuthRejected: return "auth_rejected";
        case LoginError::Kind::Network: return "network";
        case LoginError::Kind::Message: return error.message;
        case LoginError::Kind::InvalidResponse: return "invalid_response";
        case LoginError::Kind::Profile: return "profile";
        case LoginError::Kind::Storage: return "storage";
        case LoginError::Kind::Decrypt: return "decrypt";
        case LoginError::Kind::Unsupported: return "unsupported";
    }
    // Reached only by a kind value outside the cases above.
    return "storage";
}

std::optional<std::string> login_error_code(const std::optional<LoginError>& error) {
    // No error stays none, so it cannot be confused with a code.
    if (!error) return std::nullopt;
    return login_error_code(*error);
}

}  // namespace corvent::login
