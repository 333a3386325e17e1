#pragma once
// The client's update state: the phase and the status the page sees, the
// auto-install setting, the ready installer, start-up housekeeping and the
// rollback notice, the four page commands, the check and the update task.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "corvent/base/durable_file.hpp"
#include "corvent/bundle/bundle_shell.hpp"
#include "corvent/client_update/update_connection.hpp"
#include "corvent/client_update/update_launch.hpp"
#include "corvent/client_update/update_status.hpp"
#include "corvent/http/transport.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/update/release.hpp"
#include "corvent/update_guard/guard_files.hpp"
#include "corvent/update_guard/update_guard.hpp"
#include "corvent/update_guard/wall_clock.hpp"

namespace corvent::client_update {

inline constexpr std::string_view kAutoInstallFile = "auto-install.json";
inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::milliseconds kExitDelay{600};

// Everything the updater works through; the program passes the system's.
struct UpdaterSetup {
    std::filesystem::path data_dir;    // the updates folder is "updates" inside it
    std::string running_version;       // "major.minor.patch"
    std::filesystem::path executable;  // the running client's full path
    std::uint32_t pid = 0;             // the running client's process id
    std::shared_ptr<http::HttpTransport> client;  // null: the updater cannot start
    std::string download_host;
    std::vector<update::TrustedKey> keys;
    bundle::BundleShell& shell;
    update_guard::GuardFiles& files;
    files::AtomicWriteOps& write_ops;
    runtime::MonotonicClock& clock;
    update_guard::WallClock& wall;
    UpdateLaunch& launch;
    update_guard::GuardLimits health_limits = {};
};

// A name in the updates folder that start-up deletes: any ".part" file, and
// "quendara-<v>-setup.exe" for a version not newer than the running one.
bool is_stale_update_file(std::string_view name, update::Version running);

class Updater : public std::enable_shared_from_this<Updater> {
public:
    // Fails only with the text that ends the client's start.
    static std::expected<std::shared_ptr<Updater>, std::string> create(UpdaterSetup setup);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    const std::filesystem::path& updates_dir() const { return updates_dir_; }
    UpdateStatus status() const;
    void set_phase(UpdatePhase phase);
    void fail(std::string message);
    // The ready installer while its file exists.
    std::optional<std::filesystem::path> ready_installer() const;
    bool installer_cached() const { return installer_cached_; }

    // ---- the page's commands ----
    json::Json update_status() const { return status().to_json(); }
    json::Json update_check();
    std::expected<void, std::string> update_install(UpdateConnection& connection);
    std::expected<json::Json, std::string> update_set_auto_install(bool enabled);

    // One check; returns at once while another runs.
    void check_for_update(bool manual);
    // Checks 30 s after it starts and then every 6 h after each check; may
    // install once after its first check. Ends when `stop` is requested.
    void update_task(UpdateConnection& connection, std::stop_token stop);
    // The installation; on success the application is asked to exit.
    std::expected<void, std::string> install_update(UpdateConnection& connection);

    // ---- the installation's steps ----
    std::expected<void, update_guard::GuardFileError> prepare_update_guard(
        const std::string& from_version, const std::filesystem::path& installer);

private:
    struct ReadyInstaller {
        std::filesystem::path path;
        std::string sha256;
        std::uint64_t size = 0;
    };
    explicit Updater(UpdaterSetup setup);
    void start_up();
    void emit_status();
    void download(const update::AcceptedRelease& release);
    std::expected<void, std::string> verify_pinned(const ReadyInstaller& ready, PinnedFile& file);

    UpdaterSetup setup_;
    std::filesystem::path updates_dir_;
    update::Version running_{};
    std::optional<std::string> notice_;
    mutable std::mutex phase_mutex_;
    UpdatePhase phase_;
    mutable std::mutex ready_mutex_;
    std::optional<ReadyInstaller> ready_;
    std::atomic<bool> checking_{false};
    std::atomic<bool> installer_cached_{false};
    std::atomic<bool> blocked_{false};
    std::atomic<bool> auto_install_{true};
    // The guard started by the last preparation, kept until the installer runs.
    std::unique_ptr<DetachedProcess> guard_;
    std::jthread health_;
};

}  // namespace corvent::client_update
