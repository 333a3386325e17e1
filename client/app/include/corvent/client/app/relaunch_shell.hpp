#pragma once
// The shell's side of the elevated relaunch: the single-instance handle
// taken from this process's slot, put back or closed, the relaunch timing
// log, the exit request and the program's own file.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "corvent/client/app/shell.hpp"
#include "corvent/client/app/single_instance.hpp"
#include "corvent/client_runtime/privilege.hpp"

namespace corvent::client::app {

struct RelaunchShellParts {
    InstancePlatform& platform;
    InstanceSlot& slot;
    std::function<void(std::string_view)> log_stage;
    std::function<void()> request_exit;
    std::function<std::optional<std::filesystem::path>()> running_executable;
};

std::shared_ptr<client_runtime::RelaunchShell> make_relaunch_shell(RelaunchShellParts parts);

#ifdef _WIN32
// Over the system's mutexes and this process's slot, the relaunch timing log
// in the data folder, `app`'s exit with 0 and GetModuleFileNameW.
std::shared_ptr<client_runtime::RelaunchShell> desktop_relaunch_shell(const AppHandle& app);
#endif

}  // namespace corvent::client::app
