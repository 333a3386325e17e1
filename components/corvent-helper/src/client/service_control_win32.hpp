#pragma once
// The helper service in the Service Control Manager. Windows only.
#include <windows.h>

#include <cstdint>
#include <expected>

#include "corvent/base/os_error.hpp"
#include "corvent/helper/identity.hpp"

namespace corvent::helper {

// Starts the service when it is stopped (StartServiceW without arguments) and
// returns without waiting; nothing to do in any other state.
std::expected<void, OsError> start_helper_service(const HelperIdentity& identity);
// The service can be opened with SERVICE_QUERY_STATUS.
bool helper_service_installed(const HelperIdentity& identity);
// The service exists and its state is anything but stopped; failures are false.
bool helper_service_running(const HelperIdentity& identity);

}  // namespace corvent::helper
