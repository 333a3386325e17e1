#pragma once
// The one place the service makes its back end.
#include <expected>
#include <memory>
#include <string>

#include "corvent/helper/backend.hpp"
#include "corvent/helper/helper_config.hpp"
#include "corvent/helper/identity.hpp"

namespace ferrydock {

// The back end the service serves the pipe with, or why it could not be
// prepared (the service then reports "stopped" with exit code 1): an update
// that was cut short repaired first, then the core back end prepared from
// the data folder over the machine's seams, with the self-update and the
// network of this executable (`deployment.hpp`).
std::expected<std::unique_ptr<corvent::helper::Backend>, std::string> make_service_backend(
    const corvent::helper::HelperIdentity& identity, const corvent::helper::HelperConfig& config);

}  // namespace ferrydock
