/*
 * Builds the updater from the machine's real services, runs its task on the shared runner and ties
 * the connection watchdog to a stop token. The updater borrows its shell and clock, so all three
 * live in one owner object, and callers get a pointer that keeps that owner alive. The update task
 * reaches the runtime through a small adapter that exists only while the task runs.
 */
#include "desktop_parts.hpp"

#include <windows.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/base/durable_file.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/client/assets/app_context.hpp"
#include "corvent/http/client.hpp"
#include "corvent/update/installer_download.hpp"
#include "corvent/update/signed_payload.hpp"
#include "corvent/update_guard/guard_files.hpp"
#include "corvent/update_guard/wall_clock.hpp"

namespace corvent::client::app {
namespace {

using client_runtime::RuntimeAppState;

// What the updater holds by reference, kept as long as the updater.
struct UpdaterOwner {
    std::shared_ptr<bundle::BundleShell> shell;
    std::shared_ptr<runtime::MonotonicClock> clock;
    std::shared_ptr<client_update::Updater> updater;  // last: it goes first
};

// Lets the updater ask about the connection and bring it down. The phase is read from a new engine
// snapshot on each call, so the answer follows the connection as it changes.
class RuntimeUpdateConnection final : public client_update::UpdateConnection {
public:
    explicit RuntimeUpdateConnection(RuntimeAppState state) : state_(std::move(state)) {}
    bool disconnected() override {
        return state_.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Disconnected);
    }
    std::expected<void, std::string> shutdown() override { return state_.shutdown(); }
    void authorise_exit() override { state_.set_exit_authorised(); }

private:
    RuntimeAppState state_;
};

// Names the client after the running version, so version 1.2.3 gives "corvent-updater/1.2.3", and
// passes on the deployment's certificate text.
std::shared_ptr<http::HttpTransport> updater_client() {
    const auto& package = assets::package_info();
    auto client = http::make_http_client(update::updater_client_options(
        "corvent-updater/" + std::string(package.version_text), std::string(auth::operator_deployment().ca_pem)));
    if (!client) return nullptr;  // the updater then refuses to start
    return *std::move(client);
}

}  // namespace

std::expected<std::shared_ptr<client_update::Updater>, std::string> make_desktop_updater(
    const std::filesystem::path& data, std::shared_ptr<bundle::BundleShell> shell) {
    // Made before the setup, which takes the shell and the clock by dereferencing the owner's
    // pointers; both must be in place by then.
    auto owner = std::make_shared<UpdaterOwner>();
    owner->shell = std::move(shell);
    owner->clock = runtime::steady_clock_source();
    client_update::UpdaterSetup setup{
        .data_dir = data,
        .running_version = std::string(assets::package_info().version_text),
        .executable = running_executable_path().value_or(std::filesystem::path()),
        .pid = static_cast<std::uint32_t>(GetCurrentProcessId()),
        .client = updater_client(),
        .download_host = std::string(auth::operator_deployment().download_host),
        .keys = update::release_keys(),
        .shell = *owner->shell,
        .files = update_guard::system_guard_files(),
        .write_ops = files::system_write_ops(),
        .clock = *owner->clock,
        .wall = update_guard::system_wall_clock(),
        .launch = client_update::system_update_launch()};
    auto updater = client_update::Updater::create(std::move(setup));
    // On failure the owner goes with this return, and its hold on the shell and the clock with it.
    if (!updater) return std::unexpected(updater.error());
    owner->updater = *std::move(updater);
    // The result points at the updater but counts references on the owner. Returning
    // owner->updater instead would let the shell and the clock go while the updater still used
    // them.
    return std::shared_ptr<client_update::Updater>(owner, owner->updater.get());
}

void spawn_update_task(std::shared_ptr<client_update::Updater> updater, RuntimeAppState runtime,
                       std::stop_token stop) {
    (void)shared_task_runner().spawn("update-task", [updater = std::move(updater), runtime = std::move(runtime),
                                                     stop = std::move(stop)] {
        // Lives on the task's stack for as long as update_task runs. The closure holds the updater
        // and the runtime, so the caller may drop its own copies.
        RuntimeUpdateConnection connection(runtime);
        updater->update_task(connection, stop);
    });
}

DesktopWatchdog::DesktopWatchdog(const RuntimeAppState& runtime,
                                 std::shared_ptr<client_runtime::RuntimeProfileSource> profiles, std::stop_token stop)
    : task_(watchdog::spawn_watchdog(runtime, std::move(profiles))) {
    // The task must already be running, because a stop requested earlier makes the callback run
    // inside this very call. On destruction on_stop_ goes before task_, being declared after it,
    // and its destructor waits for a callback active on another thread, so task_ is still there
    // whenever the callback uses it. The captured this is also why the object cannot be copied.
    on_stop_.emplace(std::move(stop), std::function<void()>([this] { task_.stop(); }));
}

}  // namespace corvent::client::app
