/*
 * Words a preparation failure as one line of text. The run directory, geodata and port kinds end
 * in the system error's own text, which is left empty when no such error is attached.
 */
#include "corvent/helper/prepare_error.hpp"

namespace corvent::helper {

std::string PrepareError::display() const {
    const std::string cause = os ? os->display() : std::string();
    switch (kind) {
        case Kind::PayloadUnverified: return "installed core payload failed verification";
        case Kind::RunDir: return "failed to create the run directory: " + cause;
        case Kind::Geodata: return "failed to copy " + name + " into the run directory: " + cause;
        case Kind::Port: return "failed to reserve a loopback port: " + cause;
        case Kind::ControllerSettings: return "invalid controller settings";
    }
    return cause;
}

}  // namespace corvent::helper
