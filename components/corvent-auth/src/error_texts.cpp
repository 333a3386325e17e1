// The display texts of the component's errors, in one place.
#include "corvent/auth/panel_auth_error.hpp"
#include "corvent/auth/project_config_error.hpp"

namespace corvent::auth {

// Builds a fixed text for the kind and adds the detail after a colon. InvalidConfig with the
// detail "seal public key does not load" reads "discovery configuration is invalid: seal public
// key does not load".
std::string PanelAuthError::display() const {
    std::string text;
    switch (kind) {
        case Kind::InsecureOrigin: text = "operator origin is not https"; break;
        case Kind::InvalidOrigin: text = "operator origin breaks the origin rules"; break;
        case Kind::InvalidConfig: text = "discovery configuration is invalid"; break;
        case Kind::Http: text = "HTTP client could not be built"; break;
    }
    // Without a detail the text stands alone, with no dangling colon.
    return detail.empty() ? text : text + ": " + detail;
}

// Unlike the panel error, these texts take in no free detail; the one variable part is the status
// number.
std::string ProjectConfigError::display() const {
    switch (kind) {
        case Kind::InvalidConfig: return "project configuration is invalid";
        case Kind::InsecureUrl: return "project configuration names an address that is not https";
        case Kind::Cancelled: return "request was cancelled";
        case Kind::Timeout: return "request timed out";
        case Kind::Network: return "network error";
        // The status is written in decimal, so 503 ends the text with "status 503".
        case Kind::HttpStatus: return "server answered with status " + std::to_string(status);
        case Kind::TooLarge: return "reply exceeded the size limit";
        case Kind::InvalidBody: return "reply body is not valid";
        case Kind::MissingToken: return "no subscription token could be obtained";
        case Kind::DecryptSetup: return "encrypted profile cannot be set up for decryption";
        case Kind::DecryptFailed: return "encrypted profile could not be decrypted";
    }
    // Reached only by a kind without a case above; a new enumerator needs its own case or its text
    // is empty.
    return {};
}

}  // namespace corvent::auth
