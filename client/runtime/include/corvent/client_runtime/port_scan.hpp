#pragma once
// Choosing the core's loopback ports: a scan for a free port, and two ports
// the system assigns for isolated runs.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace corvent::client_runtime {

// Candidates after the start port, at most.
inline constexpr std::uint16_t kPortScanRange = 128;

// The first port from `start` on (start..start+128, never past 65535, never 0
// or an excluded port) where a TCP listener, and with `udp` a UDP socket as
// well, can be bound on 127.0.0.1. The error names the start port.
std::expected<std::uint16_t, std::string> find_free_port(std::uint16_t start, bool udp,
                                                         std::span<const std::uint16_t> excluded = {});

struct IsolatedPorts {
    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
};

// Two TCP listeners bound on 127.0.0.1 port 0 at once, their ports read and
// both closed again.
std::expected<IsolatedPorts, std::string> reserve_isolated_ports();

}  // namespace corvent::client_runtime
