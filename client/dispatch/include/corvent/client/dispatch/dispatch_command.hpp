#pragma once
// The shell's entry to the dispatcher: a call of the page, after the guard,
// answered through the client's command table over the running shell.
#include "corvent/client/app/bridge.hpp"
#include "corvent/client/app/shell.hpp"

namespace corvent::client::dispatch {

// Answers or starts the command and returns true; false, without answering,
// for a name that is not in the table.
bool dispatch_command(const app::AppHandle& app, app::Invocation invocation);

}  // namespace corvent::client::dispatch
