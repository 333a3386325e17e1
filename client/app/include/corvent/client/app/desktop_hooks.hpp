#pragma once
// What the desktop start hands the shell: the setup step over the machine and
// the client's parts, the close protocol, and the command handler. The
// command guard and dispatcher are not in the client yet: every command is
// refused with "host-command-denied".
#include <memory>
#include <stop_token>
#include <string_view>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/client/app/command_line.hpp"
#include "corvent/client/app/shell.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kCommandDenied = "host-command-denied";

// Refuses every call until the command guard lands.
void host_guard(const AppHandle& app, Invocation invocation);

// The hooks of a desktop start over the bundle manager; the background tasks
// stop when `stop` is requested (the main window going requests it).
ShellHooks desktop_hooks(const OsArgs& args, std::shared_ptr<bundle::BundleManager> manager,
                         std::stop_source stop);

}  // namespace corvent::client::app
