#pragma once
// The client's command table: the 94 commands the main window's page may
// call, in the order of its allow-list.
#include <span>
#include <string_view>

#include "corvent/client/dispatch/dispatcher.hpp"

namespace corvent::client::dispatch {

std::span<const CommandRow> command_table();

// The rows whose owner is not bound into the client yet: each is answered
// with "command-unavailable".
std::span<const std::string_view> unbound_commands();

}  // namespace corvent::client::dispatch
