// The dispatcher over the running shell on Windows: the managed states, the
// events to the page, the shared task runner, the current user's registry,
// the system browser and the panels' product route.
#include "corvent/client/dispatch/dispatch_command.hpp"

#include <windows.h>

#include <memory>
#include <thread>

#include "corvent/client/app/autostart.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/client/dispatch/command_table.hpp"
#include "corvent/client_runtime/elevated_start.hpp"
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/update/signed_payload.hpp"
#include "corvent/client_runtime/privilege.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "corvent/pay_window/pay_window.hpp"
#include "corvent/pay_window/url_opener.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/winproxy/win32_registry.hpp"

namespace corvent::client::dispatch {
namespace {

// One host is made per call and held by shared_ptr, so an async task can keep it after
// dispatch_command has returned. Its members therefore belong to a single call; what must last
// longer comes from the shell or from process-wide sources.
class ShellHost final : public DispatchHost {
public:
    // Keeps its own handle to the shell, so the host does not depend on the caller's reference
    // staying alive.
    explicit ShellHost(app::AppHandle app) : app_(std::move(app)) {}

    app::StateRegistry& states() override { return app_.states(); }
    void emit(std::string_view event, const json::Json& payload) override { (void)app_.emit(event, payload); }
    void spawn(std::string name, std::function<void()> work) override {
        (void)app::shared_task_runner().spawn(std::move(name), std::move(work));
    }

    // The reference points into this host and is good only as long as the host is.
    winproxy::Registry& user_registry() override { return registry_; }
    std::optional<std::filesystem::path> running_program() override { return app::running_executable_path(); }
    // Only builds the path; it does not look whether the marker exists. Without a data folder
    // there is no path, and the caller gets none.
    std::optional<std::filesystem::path> resume_marker() override {
        const auto data = app::app_data_folder(app::kAppIdentifier);
        if (!data) return std::nullopt;
        return *data / std::string(app::kResumeMarkerFile);
    }
    // Before the runtime state is registered this answers false, so the run counts as an ordinary
    // one. The null test must come first, as the state is dereferenced next.
    bool isolated_validation() override {
        const auto runtime = app_.state<client_runtime::RuntimeAppState>();
        return runtime && runtime->environment().isolated_validation;
    }

    pay_window::UrlOpener& url_opener() override { return pay_window::system_url_opener(); }
    pay_window::WindowCloser& pay_windows() override { return windows_; }
    panel::PanelRoute panel_route() override { return panel::product_panel_route(); }
    std::shared_ptr<runtime::MonotonicClock> clock() override { return runtime::steady_clock_source(); }
    // The shell's relaunch side, which setup makes managed state.
    client_runtime::RelaunchShell* relaunch_shell() override {
        // The state is stored in a member because only a raw pointer is returned: a local
        // shared_ptr would release its hold on return. If the state is not registered, the result
        // is null.
        relaunch_ = app_.state<client_runtime::RelaunchShell>();
        return relaunch_.get();
    }
    client_runtime::ElevatedStarter* elevated_starter() override { return &client_runtime::system_elevated_starter(); }
    // The two functions capture nothing, so the returned value can be used after this host is
    // gone.
    std::optional<client_runtime::HelperCommandSystem> helper_system() override {
        return client_runtime::HelperCommandSystem{
            .starter = &client_runtime::system_elevated_starter(),
            .files = &helper::system_payload_files(),
            .trusted_keys = update::release_keys(),
            .client_executable = [] { return app::running_executable_path(); },
            .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
    }

private:
    app::AppHandle app_;
    // HKEY_CURRENT_USER is a predefined handle, which needs no opening or closing here.
    winproxy::Win32Registry registry_{HKEY_CURRENT_USER};
    pay_window::NoExtraWindows windows_;
    std::shared_ptr<client_runtime::RelaunchShell> relaunch_;
};

}  // namespace

// Each call gets a fresh host but the same table, which lives as long as the program.
bool dispatch_command(const app::AppHandle& app, app::Invocation invocation) {
    return dispatch(command_table(), std::make_shared<ShellHost>(app), std::move(invocation));
}

}  // namespace corvent::client::dispatch
