#pragma once
// The helper service as Windows runs it: the Service Control Manager and the
// named pipe of the identity. Windows only.
#ifdef _WIN32
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/helper_endpoint.hpp"
#include "corvent/helper/identity.hpp"

namespace corvent::helper {

// The pipe opened for reading and writing at identification level only
// (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), accepted only when
// `server_check` says the process serving it (GetNamedPipeServerProcessId)
// is the service; the service started through the Service Control Manager.
std::shared_ptr<HelperEndpoint> system_helper_endpoint(const HelperIdentity& identity,
                                                       std::shared_ptr<PipeServerCheck> server_check);

// The real check: the pipe's server is the process the Service Control
// Manager reports for the running service (QueryServiceStatusEx); a stopped
// or missing service serves no pipe.
std::shared_ptr<PipeServerCheck> service_process_check(const HelperIdentity& identity);

// The process id of the running service, 0 when it is stopped; errors name
// the failing call.
std::expected<std::uint32_t, OsError> service_process_id(const HelperIdentity& identity);

// A connection over a pipe handle opened elsewhere, not yet greeted.
std::unique_ptr<HelperConnection> pipe_connection(win32::UniqueHandle pipe);

// The current user's SID as text ("S-1-5-..."); errors name the failing call.
std::expected<std::string, OsError> current_user_sid();

}  // namespace corvent::helper
#endif
