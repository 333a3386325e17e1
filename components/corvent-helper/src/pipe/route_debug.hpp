#pragma once
// The structural form of a controller route inside a request's form.
#include <string>

#include "corvent/mihomo/controller_route.hpp"

namespace corvent::helper {

// e.g. Delay { node: "hk 1", url: None, timeout_ms: 5000 } or Connections.
std::string route_debug_form(const mihomo::ControllerRoute& route);

}  // namespace corvent::helper
