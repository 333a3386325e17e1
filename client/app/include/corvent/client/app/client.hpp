#pragma once
// The client program: its start-up in each mode, from the command line to
// the end of the event loop. The shipped program and the test build differ
// only in the parts they hand in.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "corvent/client/app/dialogs.hpp"
#include "corvent/client/app/shell.hpp"
#include "corvent/client/webview/webview_host.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::client::app {

struct ClientParts {
    std::function<std::unique_ptr<webview::WebViewHost>(const std::filesystem::path& program_dir,
                                                         const std::filesystem::path& user_data_dir)>
        make_webview_host;
    // Called on the main thread once the shell runs (the test build hooks in here).
    std::function<void(const AppHandle&)> on_shell_started;
    // The questions put to the user, made once per desktop start: before the
    // window exists, and the confirmations of privileged commands (message
    // boxes when unset).
    std::function<std::shared_ptr<Dialogs>()> make_dialogs;
    // The dispatcher of the page's commands.
    std::function<bool(const AppHandle&, Invocation)> dispatch;
    // The keys UI bundles are verified with (the program's own when unset).
    std::optional<std::vector<update::TrustedKey>> bundle_keys;
    // The tray's system side (the notification area when unset).
    TrayApiFactory make_tray_api;
};

// The start-up: the probe and update-guard modes, or the desktop start with
// its single-instance lock, runtime check, context, bundle manager and
// shell. Returns the process's exit code (a panic does not return).
int run_client(const ClientParts& parts);

// The program's entry: installs the panic handlers and runs the client; a
// panic on the main thread ends the process with 101.
int client_main(const ClientParts& parts) noexcept;

}  // namespace corvent::client::app
