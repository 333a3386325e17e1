/*
 * Turns a server error into display text: fixed wording, except for system errors, which use the
 * operating system error's own text.
 */
#include "corvent/helper/server_error.hpp"

namespace corvent::helper {

std::string ServerError::display() const {
    switch (kind) {
        case Kind::EmptyPool: return "empty pool";
        case Kind::InvalidUserSid: return "invalid user sid";
        case Kind::System: return os.display();
        case Kind::BackendStop: return "backend failed to stop cleanly";
    }
    return os.display();
}

}  // namespace corvent::helper
