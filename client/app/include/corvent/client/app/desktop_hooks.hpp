#pragma once
// What the desktop start hands the shell: the setup step over the machine and
// the client's parts, the close protocol, and the command handler (the
// command guard in front of the dispatcher of the page's commands).
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/client/app/command_guard.hpp"
#include "corvent/client/app/command_line.hpp"
#include "corvent/client/app/dialogs.hpp"
#include "corvent/client/app/shell.hpp"
#include "corvent/client_runtime/runtime_seams.hpp"

namespace corvent::client::app {

// The dispatcher of the page's commands (it lives outside the client's library).
using CommandDispatch = std::function<bool(const AppHandle&, Invocation)>;

// The answer to a permitted call while no dispatcher is given.
inline constexpr std::string_view kCommandUnavailable = "command-unavailable";

// The shell's command handler: the command guard over the running shell,
// asking through `dialogs`, with one gate for the life of the process.
std::function<void(const AppHandle&, Invocation)> guarded_command_handler(std::shared_ptr<Dialogs> dialogs,
                                                                          CommandDispatch dispatch);

// The hooks of a desktop start over the bundle manager; the background tasks
// stop when `stop` is requested (the main window going requests it). The
// connection's background checks run at `timing` (the defaults when unset).
ShellHooks desktop_hooks(const OsArgs& args, std::shared_ptr<bundle::BundleManager> manager,
                         std::stop_source stop, std::shared_ptr<Dialogs> dialogs, CommandDispatch dispatch,
                         std::optional<client_runtime::ConnectionTiming> timing = std::nullopt);

}  // namespace corvent::client::app
