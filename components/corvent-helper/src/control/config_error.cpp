/*
 * Turns a ConfigError into readable text; the invalid-file message also carries the detail.
 */
#include "corvent/helper/config_error.hpp"

namespace corvent::helper {

std::string ConfigError::display() const {
    switch (kind) {
        case Kind::InvalidBrand: return "brand id must be 1-32 characters of a-z, 0-9 and '-'";
        case Kind::InvalidSid: return "user sid is not a plain SID";
        case Kind::InvalidClientPath: return "client executable must be an absolute path";
        case Kind::InvalidFile: return "helper.json is not a valid configuration: " + detail;
    }
    // Reached when kind matches no case above, so that every path returns a string.
    return "helper.json is not a valid configuration: " + detail;
}

}  // namespace corvent::helper
