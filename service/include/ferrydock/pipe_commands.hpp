#pragma once
// The console commands that reach the service: through its pipe, or through
// the Service Control Manager. Windows only.
#ifdef _WIN32
#include <chrono>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

#include "corvent/helper/client_error.hpp"
#include "corvent/helper/helper_endpoint.hpp"
#include "corvent/helper/identity.hpp"
#include "ferrydock/limits.hpp"
#include "ferrydock/outcome.hpp"

namespace ferrydock {

// A greeted connection (the service started when it is stopped), one
// exchange of `request`, both within `timeout`; the connection is closed.
ExchangeResult send_request(helper::HelperEndpoint& endpoint, std::chrono::milliseconds timeout,
                            const helper::Request& request);

// "status": the state of a "state" reply; any other reply is Protocol.
std::expected<helper::ServiceState, helper::HelperClientError> probe_state(helper::HelperEndpoint& endpoint,
                                                                           std::chrono::milliseconds timeout);

// "startTun" with the profile on one connection, the hold, then "stop" on the
// same connection, each reported with its time; 1 when the connect, the start
// or the release failed. The hold is `hold_duration` of the seconds.
int start_and_hold(helper::HelperEndpoint& endpoint, const std::string& profile, std::uint64_t hold_seconds,
                   const ProgramLimits& limits, std::ostream& out, std::ostream& err);

// Stops the service through the Service Control Manager and waits, polling
// every 100 ms, until it reports stopped: Unavailable when it cannot be
// opened, Timeout after `timeout`. A stopped service gets no control.
std::expected<void, helper::HelperClientError> stop_service(const helper::HelperIdentity& identity,
                                                            std::chrono::milliseconds timeout);

}  // namespace ferrydock
#endif
