#pragma once
// The background parts the desktop setup starts over the real machine: the
// update state with its task, and the connection watchdog. Windows only.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "corvent/bundle/bundle_shell.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/watchdog/watchdog.hpp"

namespace corvent::client::app {

// The updater over the data folder with the operator's download host, the
// release keys and the system's files, clocks and process starts; `shell`
// receives its events and its exit request. The updater keeps `shell` alive.
std::expected<std::shared_ptr<client_update::Updater>, std::string> make_desktop_updater(
    const std::filesystem::path& data, std::shared_ptr<bundle::BundleShell> shell);

// Runs the updater's task on the shared task runner until `stop` is requested.
void spawn_update_task(std::shared_ptr<client_update::Updater> updater, client_runtime::RuntimeAppState runtime,
                       std::stop_token stop);

// The running connection watchdog; it stops when `stop` is requested or the
// object goes, whichever is first.
class DesktopWatchdog {
public:
    DesktopWatchdog(const client_runtime::RuntimeAppState& runtime,
                    std::shared_ptr<client_runtime::RuntimeProfileSource> profiles, std::stop_token stop);
    DesktopWatchdog(const DesktopWatchdog&) = delete;
    DesktopWatchdog& operator=(const DesktopWatchdog&) = delete;

private:
    watchdog::WatchdogTask task_;
    std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace corvent::client::app
