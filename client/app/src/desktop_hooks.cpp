// The desktop start's hooks on Windows: the setup host over the real machine,
// the exit paths over the shell, and the background tasks of the UI bundles.
#include "corvent/client/app/desktop_hooks.hpp"

#include <windows.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/bundle/bundle_commands.hpp"
#include "corvent/bundle/bundle_watchdogs.hpp"
#include "corvent/bundle/operator_gateway.hpp"
#include "corvent/client/app/autostart.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/exit_protocol.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/log_files.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/app/relaunch_shell.hpp"
#include "corvent/client/app/runtime_exits.hpp"
#include "corvent/client/app/session_watcher.hpp"
#include "corvent/client/app/setup.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/fetcher.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/runtime/data_protector.hpp"
#include "desktop_parts.hpp"

namespace corvent::client::app {
namespace fs = std::filesystem;
namespace {

// The runner's answer is dropped, so callers do not learn from here whether the work was accepted.
void spawn_on_runner(std::string name, std::function<void()> work) {
    (void)shared_task_runner().spawn(std::move(name), std::move(work));
}

// Lets the exit protocol act on the real application. The handle is held by value because the
// protocol's background tasks keep using this shell after the event that started them has
// returned.
class AppExitShell final : public ExitShell {
public:
    explicit AppExitShell(AppHandle app) : app_(std::move(app)) {}
    void show_main_window() override { app_.show_main_window(); }
    void hide_main_window() override { app_.hide_main_window(); }
    void close_main_window() override { app_.close_main_window(); }
    void exit_application(int code) override { app_.exit_application(code); }
    void emit(std::string_view event, const json::Json& payload) override { (void)app_.emit(event, payload); }
    void spawn(std::string name, std::function<void()> work) override { spawn_on_runner(std::move(name), std::move(work)); }

private:
    AppHandle app_;
};

// The application as the UI bundle code sees it; the updater and the tray's UI restore use it as
// well.
class AppBundleShell final : public bundle::BundleShell {
public:
    explicit AppBundleShell(AppHandle app) : app_(std::move(app)) {}
    void emit(std::string_view event, std::string_view payload_json) override {
        // The payload comes as JSON text and is parsed before it is sent on. Text that does not
        // parse still produces the event, with null as its payload.
        auto payload = json::parse_strict(payload_json);
        (void)app_.emit(event, payload ? *payload : json::Json(nullptr));
    }
    void reload_main_webview() override { app_.reload_main_webview(); }
    void exit_application() override { app_.exit_application(0); }

private:
    AppHandle app_;
};


// What the UI bundles' background tasks hold for the life of the process.
struct BundleTasks {
    std::shared_ptr<bundle::BundleManager> manager;
    AppBundleShell shell;
    std::shared_ptr<http::HttpTransport> packages;
    // Has to stay the last member: it is built from the manager, the package client and the shell,
    // and members are initialised in the order of their declaration.
    bundle::RemoteContext remote;

    BundleTasks(std::shared_ptr<bundle::BundleManager> owner, AppHandle app, std::shared_ptr<http::HttpTransport> client)
        : manager(std::move(owner)),
          shell(std::move(app)),
          packages(std::move(client)),
          remote{*manager, bundle::operator_bundle_gateway(), *packages, shell} {}
};

// Uses the aliasing constructor with an empty owner: the pointer has no reference count, and
// dropping the last copy deletes nothing.
std::shared_ptr<runtime::DataProtector> machine_protector() {
    // The system's protector lives as long as the process.
    return std::shared_ptr<runtime::DataProtector>(std::shared_ptr<void>(), &runtime::system_data_protector());
}

// Opens the account state in the data folder. The sign-in backend and the subscription fetcher are
// passed as factories, so it is the account state that decides when they are made. Errors are
// turned into display text for the setup.
std::expected<std::shared_ptr<login::AppState>, std::string> product_account_state(const fs::path& data) {
    auto state = login::AppState::create(
        data, machine_protector(),
        []() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> {
            auto client = auth::PanelAuthClient::create(auth::builtin_discovery_config());
            if (!client) return std::unexpected(client.error().display());
            return std::shared_ptr<auth::AuthBackend>(*std::move(client));
        },
        [] { return login::make_subscription_fetcher(); });
    if (!state) return std::unexpected(state.error().display());
    return *std::move(state);
}

// Carries out on the real machine the steps that setup_app asks for, and keeps what later steps
// need. Order matters, because members are used without a null check: the account state must exist
// before the plan, probe and watchdog steps, and the runtime state before the update task, the
// exit paths, the session end and the watchdog. The update task also needs the updater, and the
// tray needs the exit paths. Each create step fills its member only on success.
class DesktopSetupHost final : public SetupHost {
public:
    DesktopSetupHost(AppHandle app, bool isolated, std::shared_ptr<bundle::BundleManager> manager,
                     std::stop_source stop)
        : app_(std::move(app)), isolated_(isolated), manager_(std::move(manager)), stop_(std::move(stop)) {}

    std::optional<fs::path> local_data_folder() override { return app_data_folder(kAppIdentifier); }
    // Resources are looked for beside the program file, so an unknown program path means no
    // resource folder.
    std::optional<fs::path> resource_folder() override {
        auto program = running_executable_path();
        if (!program) return std::nullopt;
        return program->parent_path();
    }
    fs::path temporary_folder() override {
        // With an error code the call does not throw for a missing temporary folder; it returns an
        // empty path, which the caller receives as it is.
        std::error_code ignored;
        return fs::temp_directory_path(ignored);
    }
    unsigned long process_id() override { return GetCurrentProcessId(); }

    std::expected<void, std::string> create_account_state(const fs::path& data) override {
        auto state = product_account_state(data);
        if (!state) return std::unexpected(state.error());
        account_ = *std::move(state);
        return {};
    }
    void detach_claude_plans() override { account_->clear_claude_plan_path(); }
    void set_probe_core(const fs::path& executable, const fs::path& work) override {
        account_->set_core_check(login::CoreCheck{.executable = executable, .work_folder = work});
    }
    // The application shares ownership with this host, so the account state outlives the setup.
    void manage_account_state() override { app_.manage<login::AppState>(account_); }
    std::expected<void, std::string> create_runtime_state(const fs::path& core, const fs::path& work,
                                                          bool isolated) override {
        auto state = client_runtime::RuntimeAppState::create(core, work, isolated,
                                                             client_runtime::windows_runtime_seams());
        if (!state) return std::unexpected(state.error());
        // Supervision starts only once the state was created, and before the application can hand
        // that state to anyone.
        state->spawn_supervision();
        runtime_ = std::make_shared<client_runtime::RuntimeAppState>(*std::move(state));
        app_.manage<client_runtime::RuntimeAppState>(runtime_);
        return {};
    }
    std::expected<void, std::string> create_updater(const fs::path& data) override {
        // The updater gets a bundle shell of its own, which make_desktop_updater ties to the
        // updater's lifetime.
        auto made = make_desktop_updater(data, std::make_shared<AppBundleShell>(app_));
        if (!made) return std::unexpected(made.error());
        updater_ = *std::move(made);
        return {};
    }
    // The namespace is spelled out because this member hides the free function of the same name.
    // The token comes from the shared stop source, so destroying the window ends the task.
    void spawn_update_task() override { app::spawn_update_task(updater_, *runtime_, stop_.get_token()); }
    void manage_updater() override { app_.manage<client_update::Updater>(updater_); }
    void manage_desktop_state(std::shared_ptr<DesktopState> state) override {
        app_.manage<DesktopState>(state);
        // Gathers what the exit protocol needs: the shell, the runtime, the desktop flags and the
        // UI restore. Once it is registered, the window event hook begins to route close requests
        // through it.
        auto exits = std::make_shared<ExitContext>(ExitContext{
            std::make_shared<AppExitShell>(app_), exit_runtime(*runtime_), state,
            [manager = manager_, app = app_] {
                AppBundleShell shell(app);
                bundle::restore_ui(*manager, shell);
            }});
        app_.manage<ExitContext>(exits);
    }
    std::expected<void, std::string> create_tray(TrayOptions options) override {
        // Must run after manage_desktop_state, which registers this context; the handlers below
        // dereference it unchecked. Each handler holds a shared pointer, so the context lives at
        // least as long as the tray can call them.
        auto exits = app_.state<ExitContext>();
        options.on_menu = [exits](std::string_view id) { handle_tray_menu_event(*exits, id); };
        options.on_icon_event = [exits](TrayEvent event) { handle_tray_icon_event(*exits, event); };
        auto made = app_.create_tray(std::move(options));
        if (!made) return std::unexpected(made.error().display());
        return {};
    }
    void append_relaunch_timing(std::string_view stage) override { app::append_relaunch_timing(stage); }
    // Publishes what the end of a Windows session needs. Without a local data folder the marker
    // path is left empty, and the rest is published all the same.
    void publish_app_handle() override {
        const auto data = local_data_folder();
        (void)publish_session_end(std::make_shared<const SessionEndContext>(SessionEndContext{
            .runtime = session_runtime(*runtime_),
            .marker = data ? std::optional<fs::path>(*data / std::string(kResumeMarkerFile)) : std::nullopt,
            .isolated = isolated_,
            .spawn = spawn_on_runner,
            .wait = {}}));
    }
    void set_shutdown_level(unsigned level) override { (void)set_process_shutdown_level(level); }
    void start_session_watcher() override { app::start_session_watcher(); }
    void spawn_watchdog() override {
        // Another aliasing pointer: it points at the profile source inside the account state but
        // counts as an owner of the whole state, so the source cannot vanish while the watchdog
        // holds it.
        std::shared_ptr<client_runtime::RuntimeProfileSource> profiles(account_, &account_->runtime_profile_source());
        // The application owns the watchdog from here on. Kept only in this host, it would stop as
        // soon as the setup returned.
        app_.manage<DesktopWatchdog>(std::make_shared<DesktopWatchdog>(*runtime_, std::move(profiles), stop_.get_token()));
    }
    void spawn_bundle_tasks(bool background) override;
    void hide_main_window() override { app_.hide_main_window(); }
    // Answers from the runtime's own environment, not from the flag this host was built with.
    bool runtime_isolated() override { return runtime_->environment().isolated_validation; }
    std::expected<void, std::string> set_main_window_title(const std::string& title) override {
        auto set = app_.set_main_window_title(title);
        if (!set) return std::unexpected(set.error().display());
        return {};
    }

private:
    AppHandle app_;
    bool isolated_;
    std::shared_ptr<bundle::BundleManager> manager_;
    std::stop_source stop_;
    std::shared_ptr<login::AppState> account_;
    std::shared_ptr<client_runtime::RuntimeAppState> runtime_;
    std::shared_ptr<client_update::Updater> updater_;
};

void DesktopSetupHost::spawn_bundle_tasks(bool background) {
    // BundleTasks dereferences the manager while it is being built, so a missing one has to be
    // caught before that.
    if (!manager_) panic("the UI bundle manager is missing");
    std::shared_ptr<http::HttpTransport> packages = bundle::make_bundle_package_client();
    // The three tasks share this one object, and each closure holds a reference. It goes when the
    // last of them is released, whichever order they end in.
    auto tasks = std::make_shared<BundleTasks>(manager_, app_, std::move(packages));
    const std::stop_token stop = stop_.get_token();
    spawn_on_runner("bundle-ready-timeout", [tasks, background, stop] {
        bundle::bundle_ready_timeout_task(*tasks->manager, tasks->shell, background, stop);
    });
    spawn_on_runner("bundle-health-monitor",
                    [tasks, stop] { bundle::bundle_health_monitor(*tasks->manager, tasks->shell, stop); });
    spawn_on_runner("bundle-sync", [tasks, stop] { bundle::bundle_sync_task(tasks->remote, stop); });
}

}  // namespace

ShellHooks desktop_hooks(const OsArgs& args, std::shared_ptr<bundle::BundleManager> manager, std::stop_source stop,
                         std::shared_ptr<Dialogs> dialogs, CommandDispatch dispatch) {
    ShellHooks hooks;
    // Worked out once and copied into the setup hook, which therefore does not need the argument
    // list to stay alive.
    const SetupFlags flags = setup_flags(args);
    hooks.setup = [flags, manager, stop](const AppHandle& app) -> std::expected<void, std::string> {
        // The manager and the relaunch shell are registered before setup_app runs, so they can
        // already be found in the application while it works.
        app.manage<bundle::BundleManager>(manager);
        app.manage<client_runtime::RelaunchShell>(desktop_relaunch_shell(app));
        // The host lives only for this call. What must last has by then been handed to the
        // application or captured by a task.
        DesktopSetupHost host(app, flags.isolated_validation, manager, stop);
        return setup_app(host, flags);
    };
    // Copies of a stop source share one stop state, so a request made on this copy reaches every
    // token the setup host gave out. The lambda is mutable because request_stop is not a const
    // member.
    hooks.window_event = [stop](const AppHandle& app, WindowEvent& event) mutable {
        if (event.kind == WindowEvent::Kind::Destroyed) {
            stop.request_stop();
            return;
        }
        // Before setup made the exit paths, nothing holds a close back.
        if (const auto exits = app.state<ExitContext>()) handle_close_requested(*exits, event);
    };
    hooks.command = guarded_command_handler(std::move(dialogs), std::move(dispatch));
    return hooks;
}

}  // namespace corvent::client::app
