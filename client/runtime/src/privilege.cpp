#include "corvent/client_runtime/privilege.hpp"

#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::client_runtime {
namespace {

constexpr std::string_view kDisplayName = "Halvera";

}  // namespace

std::expected<void, std::string> relaunch_elevated(const std::optional<std::filesystem::path>& executable,
                                                   ElevatedStarter& starter) {
    if (!executable) return std::unexpected("无法定位" + std::string(kDisplayName) + "程序。");
    auto started = starter.start(ElevatedStart{*executable, "--relaunch", false, false});
    if (!started) return std::unexpected(std::string("已取消管理员授权。"));
    return {};
}

std::expected<void, std::string> runtime_relaunch_as_admin(RuntimeAppState& state, RelaunchShell& shell,
                                                           ElevatedStarter& starter) {
    if (state.environment().elevated) return std::unexpected(std::string(kDisplayName) + "已经以管理员身份运行。");
    shell.log_relaunch_stage("relaunch-requested");
    // The shutdown takes the operation lock itself.
    if (auto stopped = state.shutdown(); !stopped) return std::unexpected(stopped.error());
    shell.log_relaunch_stage("old-shutdown-done");
    // Released for the new copy, but closed only once it started: a declined
    // prompt keeps this process running, and it must keep its lock.
    const auto handle = shell.take_instance_handle();
    if (auto launched = relaunch_elevated(shell.running_executable(), starter); !launched) {
        if (handle) shell.put_back_instance_handle(handle);
        return std::unexpected(launched.error());
    }
    if (handle) shell.close_instance_handle(handle);
    shell.log_relaunch_stage("elevated-copy-launched");
    state.set_exit_authorised();
    shell.request_exit();
    return {};
}

}  // namespace corvent::client_runtime
