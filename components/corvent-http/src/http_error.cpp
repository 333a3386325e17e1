/*
 * Turns an HttpError into one line of text: the kind's phrase, whether the request may have
 * reached the server, then any detail.
 */
#include "corvent/http/http_error.hpp"

namespace corvent::http {
namespace {

const char* kind_text(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::Timeout:
            return "HTTP request timed out";
        case HttpError::Kind::Cancelled:
            return "HTTP request was cancelled";
        case HttpError::Kind::TooLarge:
            return "HTTP reply was too large";
        case HttpError::Kind::Connect:
            return "HTTP connection failed";
        case HttpError::Kind::Tls:
            return "TLS connection failed";
        // Shares the fallback after the switch, which also catches a value outside the enum.
        case HttpError::Kind::Other:
            break;
    }
    return "HTTP request failed";
}

}  // namespace

std::string HttpError::display() const {
    std::string text = kind_text(kind);
    text += maybe_sent ? " (may have been sent)" : " (not sent)";
    // Without detail the text ends after the bracket, with no dangling colon.
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

}  // namespace corvent::http
