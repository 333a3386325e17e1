#pragma once
// The setup step of the desktop start: the managed states, the tray, the
// process's place in the shutdown order, the session watcher, the background
// tasks (the connection watchdog, the update task and the UI bundles' tasks)
// and the two start variants of the window. The machine and the other
// parts of the client are reached through SetupHost, so the order and every
// failure run with a recording double.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/client/app/command_line.hpp"
#include "corvent/client/app/desktop_state.hpp"
#include "corvent/client/app/tray.hpp"

namespace corvent::client::app {

// Windows shuts processes of a higher level down first; 0x3FF is the highest open to applications.
inline constexpr unsigned kShutdownLevel = 0x3FF;
inline constexpr std::string_view kTrayId = "quendara-tray";

inline constexpr std::string_view kNoDataFolderText = "failed to resolve private application data";
inline constexpr std::string_view kSecureStorageText = "failed to initialize secure storage";
inline constexpr std::string_view kNoResourcesText = "failed to resolve bundled resources";
inline constexpr std::string_view kNoDataFolderForUpdatesText = "无法定位数据目录。";
inline constexpr std::string_view kNoPreferencesFolderText = "the preferences folder cannot be resolved";

struct SetupFlags {
    bool isolated_validation = false;  // --isolated-validation
    bool background = false;           // --background
    bool relaunch = false;             // --relaunch
};
SetupFlags setup_flags(const OsArgs& args);

// The folders of the table the setup computes.
struct SetupFolders {
    std::filesystem::path core;          // resources\mihomo
    std::filesystem::path runtime_work;  // data\runtime\mihomo, or the isolated temporary folder
    std::filesystem::path probe_core;    // resources\mihomo\mihomo.exe
    std::filesystem::path probe_work;    // data\runtime\core-check
};
SetupFolders setup_folders(const std::filesystem::path& resources, const std::filesystem::path& data, bool isolated,
                           const std::filesystem::path& temporary, unsigned long process_id);

// The tray's tooltip and menu (its handlers are the host's).
TrayOptions tray_options(bool isolated);

class SetupHost {
public:
    virtual ~SetupHost() = default;
    virtual std::optional<std::filesystem::path> local_data_folder() = 0;
    virtual std::optional<std::filesystem::path> resource_folder() = 0;
    virtual std::filesystem::path temporary_folder() = 0;
    virtual unsigned long process_id() = 0;

    // The account state over the data folder; any failure (its cause is dropped).
    virtual std::expected<void, std::string> create_account_state(const std::filesystem::path& data) = 0;
    virtual void detach_claude_plans() = 0;
    virtual void set_probe_core(const std::filesystem::path& executable, const std::filesystem::path& work) = 0;
    virtual void manage_account_state() = 0;
    // The connection state, its supervision started, then managed; its own text on failure.
    virtual std::expected<void, std::string> create_runtime_state(const std::filesystem::path& core,
                                                                  const std::filesystem::path& work,
                                                                  bool isolated) = 0;
    // The update state over the data folder; its own text on failure.
    virtual std::expected<void, std::string> create_updater(const std::filesystem::path& data) = 0;
    // The update task with the application and the updater, on the task runner.
    virtual void spawn_update_task() = 0;
    virtual void manage_updater() = 0;
    virtual void manage_desktop_state(std::shared_ptr<DesktopState> state) = 0;
    // The tray with the host's handlers on the options' menu; the system's refusal as text.
    virtual std::expected<void, std::string> create_tray(TrayOptions options) = 0;
    virtual void append_relaunch_timing(std::string_view stage) = 0;
    virtual void publish_app_handle() = 0;
    virtual void set_shutdown_level(unsigned level) = 0;
    virtual void start_session_watcher() = 0;
    // The connection watchdog with the application; it runs until the window goes.
    virtual void spawn_watchdog() = 0;
    // The UI bundles' ready time-out (longer with --background), health monitor and sync.
    virtual void spawn_bundle_tasks(bool background) = 0;
    virtual void hide_main_window() = 0;
    virtual bool runtime_isolated() = 0;
    virtual std::expected<void, std::string> set_main_window_title(const std::string& title) = 0;
};

// Runs the steps in order; the first failure's text ends it.
std::expected<void, std::string> setup_app(SetupHost& host, const SetupFlags& flags);

}  // namespace corvent::client::app
