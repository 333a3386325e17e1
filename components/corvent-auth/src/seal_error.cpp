/*
 * Classifies the ways a sealed exchange can fail and answers questions about a failure. from_http
 * folds an HTTP client error into that scheme and keeps the original, which the timeout, resend
 * and display answers then consult.
 */
#include "corvent/auth/seal_error.hpp"

namespace corvent::auth {

SealError SealError::from_http(http::HttpError error) {
    // Only the size limit gets its own kind; a timeout stays Transport and is recognised through
    // the stored error.
    const Kind kind = error.kind == http::HttpError::Kind::TooLarge ? Kind::TooLarge : Kind::Transport;
    return {kind, 0, std::move(error)};
}

bool SealError::is_timeout() const {
    return kind == Kind::Transport && transport && transport->kind == http::HttpError::Kind::Timeout;
}

bool SealError::maybe_processed() const {
    switch (kind) {
        case Kind::Seal:
        case Kind::Encode:
        case Kind::Status: return false;
        // With no stored detail the request is assumed to have gone out, the cautious answer for a
        // caller deciding whether to repeat it.
        case Kind::Transport: return !transport || transport->maybe_sent;
        case Kind::TooLarge:
        case Kind::Open:
        case Kind::InvalidReply: return true;
    }
    return true;
}

std::string SealError::display() const {
    switch (kind) {
        case Kind::Seal: return "sealed request could not be encrypted";
        case Kind::Encode: return "request could not be put into the sealed form";
        case Kind::Status: return "sealed endpoint answered with status " + std::to_string(status);
        case Kind::Transport:
            return "sealed exchange failed: " + (transport ? transport->display() : std::string("transport error"));
        case Kind::TooLarge: return "sealed reply exceeded its size limit";
        case Kind::Open: return "sealed reply could not be opened";
        case Kind::InvalidReply: return "sealed reply is not a valid response";
    }
    return {};
}

}  // namespace corvent::auth
