#pragma once
// The failure of one step of installing or removing the service.
#include <expected>

#include "corvent/helper/install.hpp"

namespace corvent::helper {

inline std::unexpected<InstallError> stage_failed(InstallStage stage) {
    return std::unexpected(InstallError::failed(stage));
}

}  // namespace corvent::helper
