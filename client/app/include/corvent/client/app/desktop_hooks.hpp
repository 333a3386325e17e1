#pragma once
// What the desktop start hands the shell: the setup step, the window-event
// handler and the command handler. The setup sequence, the close protocol
// and the command guard are placeholders, named so, until they land: setup
// only registers the bundle manager, a close request closes (the last window
// closed ends the process with 0), and every command is refused with
// "host-command-denied".
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/client/app/neighbours.hpp"
#include "corvent/client/app/shell.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kCommandDenied = "host-command-denied";

// Placeholder for the setup sequence: nothing to set up yet.
std::expected<void, std::string> setup_app(const AppHandle& app);
// Placeholder for the close protocol: every close request goes ahead.
void handle_close_requested(const AppHandle& app, WindowEvent& event);
// Placeholder for the command guard: refuses every call.
void host_guard(const AppHandle& app, Invocation invocation);

// The hooks of a desktop start; `manager` becomes managed state first.
ShellHooks desktop_hooks(std::shared_ptr<BundleManager> manager);

}  // namespace corvent::client::app
