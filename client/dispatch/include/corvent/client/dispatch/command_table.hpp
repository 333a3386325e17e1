#pragma once
// The client's command table: the 94 commands the main window's page may
// call, in the order of its allow-list.
#include <span>
#include <string_view>

#include "corvent/client/dispatch/dispatcher.hpp"

namespace corvent::client::dispatch {

std::span<const CommandRow> command_table();

}  // namespace corvent::client::dispatch
