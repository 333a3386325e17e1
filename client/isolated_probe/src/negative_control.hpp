#pragma once
// After the disconnect: does the old mixed port still carry a request?
#include <cstdint>
#include <expected>
#include <string>

#include "corvent/client_runtime/probe_table.hpp"

namespace corvent::isolated_probe {

// One GET to the echo service through the old port. Blocked only when the
// port no longer takes the request: refused, or closed before any proxy
// answer. A proxy's reply, even an error status, is not blocked. Fails
// (a setup failure) when the probe client cannot be built.
std::expected<bool, std::string> old_port_blocked(std::uint16_t port, const client_runtime::ProbeTable& table);

}  // namespace corvent::isolated_probe
