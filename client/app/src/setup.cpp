/*
 * Brings the application up in a fixed order, leaving each effect on the system to the SetupHost
 * and keeping the decisions here. Account state comes first, then the connection state, the
 * updater, the desktop state with its tray, and last the background work. The first error text
 * ends the sequence, and earlier steps are not rolled back. The flags read from the command line
 * choose isolated folders, a start without a window and the relaunch timing.
 */
#include "corvent/client/app/setup.hpp"

#include "corvent/client/app/identity.hpp"

namespace corvent::client::app {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> setup_failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Steps 1 to 4: the account state, with the probe core or without the plan file.
std::expected<void, std::string> set_up_account_state(SetupHost& host, const SetupFlags& flags) {
    const auto data = host.local_data_folder();
    if (!data) return setup_failure(kNoDataFolderText);
    if (!host.create_account_state(*data)) return setup_failure(kSecureStorageText);
    if (flags.isolated_validation) {
        host.detach_claude_plans();
    } else if (const auto resources = host.resource_folder()) {
        // Only the two probe paths are used here, and they do not depend on the last three
        // arguments, so placeholders are enough. A missing resource folder is passed over at this
        // point; the connection state's step reports it as an error.
        const auto folders = setup_folders(*resources, *data, false, {}, 0);
        host.set_probe_core(folders.probe_core, folders.probe_work);
    }
    host.manage_account_state();
    return {};
}

// Steps 5 and 6: the connection state over the core and work folders.
std::expected<void, std::string> set_up_runtime_state(SetupHost& host, const SetupFlags& flags) {
    const auto resources = host.resource_folder();
    if (!resources) return setup_failure(kNoResourcesText);
    const auto data = host.local_data_folder();
    if (!data) return setup_failure(kNoDataFolderText);
    // An isolated run gets a work folder of its own under the temporary folder, while the core
    // still comes from the shared resources.
    const auto folders =
        setup_folders(*resources, *data, flags.isolated_validation, host.temporary_folder(), host.process_id());
    return host.create_runtime_state(folders.core, folders.runtime_work, flags.isolated_validation);
}

// Step 7: the update state, its task started before the state is managed.
std::expected<void, std::string> set_up_updater(SetupHost& host) {
    const auto data = host.local_data_folder();
    if (!data) return setup_failure(kNoDataFolderForUpdatesText);
    if (auto made = host.create_updater(*data); !made) return made;
    host.spawn_update_task();
    host.manage_updater();
    return {};
}

// Steps 8 to 10: the desktop state and the tray (a refused tray is no failure).
std::expected<std::shared_ptr<DesktopState>, std::string> set_up_desktop(SetupHost& host, const SetupFlags& flags) {
    const auto data = host.local_data_folder();
    if (!data) return setup_failure(kNoPreferencesFolderText);
    const fs::path preferences = *data / std::string(kPreferencesFile);
    auto desktop = std::make_shared<DesktopState>(preferences, read_close_to_tray(preferences));
    // The state is managed before the tray is tried, so it is registered even when the tray is
    // refused; the flag set afterwards reaches the same shared object.
    host.manage_desktop_state(desktop);
    if (host.create_tray(tray_options(flags.isolated_validation))) desktop->tray_available.store(true);
    return desktop;
}

// Steps 11 to 17: the process's place, the watcher, the tasks and the window.
std::expected<void, std::string> start_background(SetupHost& host, const SetupFlags& flags, bool tray) {
    if (flags.relaunch) host.append_relaunch_timing("window-ready");
    host.publish_app_handle();
    host.set_shutdown_level(kShutdownLevel);
    host.start_session_watcher();
    host.spawn_watchdog();
    host.spawn_bundle_tasks(flags.background);
    // A background start hides the window only when a tray icon exists to bring it back; without
    // one the window stays visible.
    if (flags.background && tray) host.hide_main_window();
    // This asks the created runtime rather than the flags. Setting the title is the last step, and
    // its failure fails the whole setup.
    if (host.runtime_isolated()) {
        return host.set_main_window_title(std::string(kDisplayName) + " · 隔离验证");
    }
    return {};
}

}  // namespace

SetupFlags setup_flags(const OsArgs& args) {
    return SetupFlags{.isolated_validation = has_isolated_validation_flag(args),
                      .background = has_switch(args, kBackgroundSwitch),
                      .relaunch = has_switch(args, kRelaunchSwitch)};
}

// Builds paths only and touches no disk. With process id 42 an isolated run works in the temporary
// folder under the product id followed by "-isolated-42", so isolated processes running at once do
// not share a folder; a normal run uses runtime/mihomo under the data folder. The probe's folder
// is the same in both cases.
SetupFolders setup_folders(const fs::path& resources, const fs::path& data, bool isolated, const fs::path& temporary,
                           unsigned long process_id) {
    const fs::path core = resources / "resources" / "mihomo";
    const fs::path work = isolated ? temporary / (std::string(kProductId) + "-isolated-" + std::to_string(process_id))
                                   : data / "runtime" / "mihomo";
    return SetupFolders{.core = core,
                        .runtime_work = work,
                        .probe_core = core / "mihomo.exe",
                        .probe_work = data / "runtime" / "core-check"};
}

// Only the tooltip depends on isolation; the menu is the same. In each entry the first string is
// the fixed id and the second the label shown, so a label can change without touching the id.
TrayOptions tray_options(bool isolated) {
    const std::string name(kDisplayName);
    TrayOptions options;
    options.id = std::string(kTrayId);
    options.tooltip = name + (isolated ? " · 隔离验证（不接管系统网络）" : " · 后台运行");
    options.menu = {{"show", "打开" + name},
                    {"settings", "设置"},
                    {"disconnect", "断开连接"},
                    {"restore-ui", "恢复默认界面"},
                    {"quit", "断开并退出"}};
    return options;
}

std::expected<void, std::string> setup_app(SetupHost& host, const SetupFlags& flags) {
    if (auto done = set_up_account_state(host, flags); !done) return done;
    if (auto done = set_up_runtime_state(host, flags); !done) return done;
    if (auto done = set_up_updater(host); !done) return done;
    const auto desktop = set_up_desktop(host, flags);
    if (!desktop) return std::unexpected(desktop.error());
    // The tray flag is read back from the desktop state, where a refused tray has left it unset.
    return start_background(host, flags, (*desktop)->tray_available.load());
}

}  // namespace corvent::client::app
