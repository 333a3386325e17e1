#pragma once
// The outcome of one delay test, as the page's tests and the background ones
// both produce it.
#include <expected>
#include <string>

#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/mihomo/controller.hpp"

namespace corvent::client_runtime::detail {

using DelayResult = std::expected<mihomo::NodeDelay, std::string>;

// A test the connection's change cut short.
inline DelayResult delay_cancelled() { return std::unexpected(std::string(kDelayTestCancelled)); }

}  // namespace corvent::client_runtime::detail
