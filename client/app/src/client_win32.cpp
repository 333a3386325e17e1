// The desktop start-up on Windows.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <system_error>

#include "corvent/base/process_launcher.hpp"
#include "corvent/pay_window/url_opener.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/client/app/webview2_check.hpp"
#include "corvent/auth/deployment.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/bundle/bundle_assets.hpp"
#include "corvent/bundle/bundle_files.hpp"
#include "corvent/update/signed_payload.hpp"
#include "corvent/client/app/client.hpp"
#include "corvent/client/app/command_line.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/desktop_hooks.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/log_files.hpp"
#include "corvent/client/app/neighbours.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/app/probe_mode.hpp"
#include "corvent/client/app/single_instance.hpp"
#include "corvent/client/app/sized_thread.hpp"
#include "corvent/client/assets/app_context.hpp"
#include "corvent/update_guard/update_guard.hpp"

namespace corvent::client::app {
namespace {

// Element 0 is the program itself, as CommandLineToArgvW delivers it. A command line that cannot
// be split yields an empty list instead of an error.
OsArgs read_os_args() {
    int count = 0;
    win32::UniqueLocalMemory list(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!list) return {};
    auto** arguments = static_cast<wchar_t**>(list.get());
    OsArgs args;
    for (int i = 0; i < count; ++i) {
        const std::wstring_view argument(arguments[i]);
        // Copies each argument, because the array and its strings are one allocation that is
        // released when list goes out of scope.
        args.emplace_back(argument.begin(), argument.end());
    }
    return args;
}

// Releases the instance handle this run acquired when the start-up ends.
struct HeldInstance {
    InstanceHandle handle;
    ~HeldInstance() { release_instance_handle(handle, system_instance_platform(), instance_slot()); }
};

// An empty result means this run must not continue; run_desktop then exits with code 0. A relaunch
// takes the waiting path and logs its stages, while an ordinary start makes the plain
// single-instance check.
std::optional<InstanceHandle> take_instance(const DesktopStart& start) {
    auto& platform = system_instance_platform();
    if (!start.relaunch) return ensure_single_instance(start.isolated, platform, instance_slot());
    return wait_for_relaunch(start.isolated, platform, instance_slot(),
                             [](std::string_view stage) { append_relaunch_timing(stage); });
}

// Prefers the application's data folder and falls back to the temporary folder when there is none.
std::filesystem::path webview_data_folder() {
    if (auto folder = app_data_folder(kAppIdentifier)) return *folder / "webview";
    std::error_code ignored;
    return std::filesystem::temp_directory_path(ignored) / std::string(kAppIdentifier) / "webview";
}

// The embedded application context, built on a thread of its own with an
// 8 MiB stack while this thread waits.
assets::AppContext build_context() {
    // Filled by the other thread through the captured reference, so it has to outlive that
    // thread's run.
    std::optional<assets::AppContext> context;
    auto end = run_on_sized_thread("app-context", kContextStackBytes, [&] { context = assets::build_app_context(); });
    if (!end) panic("unable to create thread with 8MiB stack");
    // An empty context is treated like a panic, since the move below needs a value.
    if (*end == ThreadEnd::Panicked || !context) {
        std::fputs("the generated application context panicked during creation\n", stderr);
        end_process(kPanicExitCode);
    }
    return std::move(*context);
}

// The shell's window settings from the context's window "main".
WindowSettings window_settings(const assets::WindowSettings& window) {
    // Copies the title into an owned string; the sizes are passed on as the inner area, without
    // the frame.
    return WindowSettings{.title = std::string(window.title),
                          .inner_size = {window.inner_width, window.inner_height},
                          .min_inner_size = {window.min_inner_width, window.min_inner_height}};
}

// The UI-bundle manager over the launch options, trusting the program's bundle
// keys unless the caller names its own.
std::shared_ptr<bundle::BundleManager> make_bundle_manager(const OsArgs& args, const ClientParts& parts) {
    // Bundle locations and the remote switch come from the command line; only the Gateway source
    // turns remote bundles on.
    const LaunchOptions launch = parse_launch_options(args, kAppIdentifier);
    bundle::BundleOptions options{.root = launch.bundles_root,
                                  .install_dir = launch.install_dir,
                                  .remote = launch.remote_source == RemoteBundleSource::Gateway,
                                  .download_host = std::string(auth::operator_deployment().download_host)};
    // Keys supplied by the caller replace the built-in ones entirely; the two sets are not merged.
    return bundle::BundleManager::create(std::move(options), parts.bundle_keys.value_or(update::ui_bundle_keys()),
                                         bundle::system_bundle_files(),
                                         runtime::steady_clock_source());
}

// The web view's runtime, offered for download when it is missing; false
// ends the start-up (the user has been told).
bool runtime_ready(webview::WebViewHost& host, Dialogs& dialogs) {
    std::error_code error;
    // The error_code overload yields an empty path on failure instead of throwing.
    auto temp = std::filesystem::temp_directory_path(error);
    Webview2CheckDeps deps{.host = host,
                           .dialogs = dialogs,
                           .opener = pay_window::system_url_opener(),
                           .http_client = [] { return make_webview2_http_client(webview2_vendor()); },
                           .verifier = system_signature_verifier(),
                           .launcher = process::system_process_launcher(),
                           .runner = shared_task_runner(),
                           .vendor = webview2_vendor(),
                           .temp_folder = std::move(temp)};
    return ensure_webview2_runtime(deps);
}

// The order matters: the instance is claimed before any web view work, the runtime is checked
// before the context is built, and the shell starts last with everything handed to it.
int run_desktop(const OsArgs& args, const DesktopStart& start, const ClientParts& parts) {
    const auto held = take_instance(start);
    if (!held) return 0;
    // Declared ahead of the host, manager and context, so it is destroyed after them and the
    // instance is given up only once they are gone.
    HeldInstance release{*held};
    const auto program = running_executable_path();
    // An unknown program path is passed as an empty folder rather than stopping the start.
    auto host = parts.make_webview_host(program ? program->parent_path() : std::filesystem::path(),
                                        webview_data_folder());
    // Made before the shell because the runtime check may already need to ask the user; the hooks
    // later share the same object.
    const std::shared_ptr<Dialogs> dialogs = parts.make_dialogs ? parts.make_dialogs() : make_message_box_dialogs();
    if (!runtime_ready(*host, *dialogs)) return 0;
    assets::AppContext context = build_context();
    auto manager = make_bundle_manager(args, parts);
    // The provider is swapped for an empty one, so context.provider can be replaced by the bundle
    // layer that wraps the embedded assets. The local owner keeps those assets alive while the
    // shell runs.
    std::unique_ptr<assets::AssetProvider> embedded = std::exchange(context.provider, empty_asset_provider());
    context.provider = std::make_unique<bundle::BundleAssets>(*embedded, manager);
    // The host can be moved only now, because the runtime check above still used it. The assets go
    // in as a plain pointer, and context keeps ownership.
    auto code = run_shell(ShellConfig{.window = window_settings(context.window),
                                      .assets = context.provider.get(),
                                      .host = std::move(host),
                                      .hooks = desktop_hooks(args, manager, std::stop_source(), dialogs, parts.dispatch),
                                      .on_started = parts.on_shell_started,
                                      .make_tray_api = parts.make_tray_api});
    // A shell that gives no exit code did not run, which is treated as a panic rather than as some
    // exit code.
    if (!code) panic("failed to run " + std::string(kDisplayName) + " Windows");
    return *code;
}

// The update guard on the machine's files, processes and clocks, with the
// product's waits; nothing else of the client starts.
int run_guard_mode(const std::optional<std::filesystem::path>& config) {
    // Held in a local because the guard receives only a dereferenced clock, which must last until
    // the run returns.
    const auto clock = runtime::steady_clock_source();
    return update_guard::run_update_guard(config, {update_guard::system_guard_files(),
                                                   update_guard::system_process_table(), *clock,
                                                   update_guard::system_wall_clock()});
}

}  // namespace

// The probe and guard modes return before run_desktop, so neither claims the single instance nor
// creates a web view host.
int run_client(const ClientParts& parts) {
    const OsArgs args = read_os_args();
    const StartMode mode = choose_start_mode(args);
    if (std::holds_alternative<ProbeStart>(mode)) return run_probe_mode(args, system_probe_environment()).exit_code;
    if (const auto* guard = std::get_if<GuardStart>(&mode)) return run_guard_mode(guard->config);
    return run_desktop(args, std::get<DesktopStart>(mode), parts);
}

int client_main(const ClientParts& parts) noexcept {
    // Installed first, so that reading the arguments and choosing the mode are covered too.
    install_panic_handlers();
    int code = 0;
    // The exit code leaves the closure by reference and counts only when the closure finished;
    // after a panic the process ends with kPanicExitCode instead.
    if (run_catching_panics("main", [&] { code = run_client(parts); }) == ThreadEnd::Panicked) {
        end_process(kPanicExitCode);
    }
    return code;
}

}  // namespace corvent::client::app
