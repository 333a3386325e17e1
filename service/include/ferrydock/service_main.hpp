#pragma once
// The program as a Windows service: the hand-over to the service dispatcher,
// the service's main routine and its control handler. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <expected>

#include "corvent/base/os_error.hpp"
#include "corvent/helper/identity.hpp"
#include "ferrydock/limits.hpp"

namespace ferrydock {

// Puts the identity and the limits where `service_main` finds them (the
// first values stay), then runs the dispatcher for the identity's service
// until the service has stopped. Its error, e.g. when the program was not
// started by the Service Control Manager, names StartServiceCtrlDispatcherW.
std::expected<void, corvent::OsError> start_service_dispatcher(const corvent::helper::HelperIdentity& identity,
                                                               const ProgramLimits& limits);

// Registers the control handler first, then checks that this is the
// installed copy and reads "helper.json", reports "running", makes the back
// end and serves the pipe until stopped; reports "stopped" with exit code 0
// after a clean stop and 1 after any failure, the early ones included, which
// print and log nothing. Its arguments are ignored but for the service name.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// Requests the stop for stop, shutdown and preshutdown (`control_reply`).
DWORD WINAPI handle_service_control(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace ferrydock
#endif
