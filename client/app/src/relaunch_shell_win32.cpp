// The relaunch's shell side over the real machine.
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/log_files.hpp"
#include "corvent/client/app/relaunch_shell.hpp"

namespace corvent::client::app {

// The platform and the slot are function-local statics, and the exit callback keeps its own copy
// of the app handle, so the returned shell stays usable after this call and its argument are gone.
std::shared_ptr<client_runtime::RelaunchShell> desktop_relaunch_shell(const AppHandle& app) {
    return make_relaunch_shell(RelaunchShellParts{
        .platform = system_instance_platform(),
        .slot = instance_slot(),
        .log_stage = [](std::string_view stage) { append_relaunch_timing(stage); },
        .request_exit = [app] { app.exit_application(0); },
        .running_executable = [] { return running_executable_path(); }});
}

}  // namespace corvent::client::app
