// The runtime check before the window exists: ask, download, check, install,
// check again; whatever fails ends in the offer of the manual download page.
#include "corvent/client/app/webview2_check.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "corvent/base/crypto.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/client/app/identity.hpp"
#include "webview2_texts.hpp"

namespace corvent::client::app {
namespace {

using Kind = Webview2Failure::Kind;

// A folder of a name nobody can guess, made new inside `temp`: a folder planted
// under the name first makes this attempt fail instead of being used.
std::expected<std::filesystem::path, Webview2Failure> create_download_folder(const std::filesystem::path& temp) {
    std::array<std::uint8_t, 16> random{};
    crypto::random_bytes(random);
    const auto folder = temp / (std::string(kAppIdentifier) + "-webview2-" + crypto::to_hex(random));
    std::error_code error;
    std::filesystem::create_directories(temp, error);
    if (!std::filesystem::create_directory(folder, error)) {
        return std::unexpected(Webview2Failure{Kind::TempFolder, 0, error.message()});
    }
    return folder;
}

// An installer that has just ended may keep its image open for a moment; the
// folder goes as soon as it can, errors otherwise ignored.
void remove_download_folder(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 50 && !files::remove_tree(folder); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::expected<std::string, Webview2Failure> download_on_runner(Webview2CheckDeps& deps) {
    if (!deps.http_client) return std::unexpected(Webview2Failure{Kind::HttpSetup, 0, "no HTTP client was given"});
    auto client = deps.http_client();
    if (!client) return std::unexpected(Webview2Failure{Kind::HttpSetup, 0, client.error().display()});
    std::expected<std::string, Webview2Failure> body =
        std::unexpected(Webview2Failure{Kind::Connect, 0, "the download did not run"});
    auto done = deps.runner.spawn("webview2-download",
                                  [&] { body = download_webview2_bootstrapper(**client, deps.vendor); });
    try {
        done.get();
    } catch (const TaskFailed& failed) {
        return std::unexpected(Webview2Failure{Kind::Connect, 0, failed.what()});
    }
    return body;
}

// Installer held from before its check until it has started; the run's own
// outcome is only seen by the availability check afterwards.
std::expected<void, Webview2Failure> check_and_run(Webview2CheckDeps& deps, const std::filesystem::path& folder,
                                                   std::string_view body) {
    auto held = HeldInstaller::write_and_hold(folder / kBootstrapperFile, body);
    if (!held) return std::unexpected(held.error());
    if (!deps.verifier.verify(*held, deps.vendor.signer)) {
        return std::unexpected(Webview2Failure{Kind::Signature, 0, "the signature check refused the installer"});
    }
    process::ProcessStart start;
    start.executable = held->path();
    start.arguments = {std::string(kInstallerArgument)};
    start.output_path = folder / "installer-output.log";  // goes with the folder
    start.output_mode = process::OutputMode::Truncate;
    auto child = deps.launcher.start(start);
    if (!child) return std::unexpected(Webview2Failure{Kind::Start, 0, child.error().display()});
    { [[maybe_unused]] HeldInstaller released = std::move(*held); }
    (void)(*child)->wait();
    return {};
}

std::expected<void, Webview2Failure> download_and_install(Webview2CheckDeps& deps,
                                                          const std::filesystem::path& folder) {
    auto body = download_on_runner(deps);
    if (!body) return std::unexpected(body.error());
    return check_and_run(deps, folder, *body);
}

}  // namespace

bool webview2_available(webview::WebViewHost& host) { return host.runtime_available(); }

bool ask_yes_no(Dialogs& dialogs, std::string_view text, bool warning) {
    DialogRequest request{.owner = nullptr,
                          .caption = dialog_text(kDisplayName),
                          .text = dialog_text(text),
                          .style = kDialogYesNo | (warning ? kDialogIconWarning : kDialogIconInformation) |
                                   kDialogSetForeground};
    return dialogs.ask(request);
}

void offer_webview2_manual_download(Dialogs& dialogs, pay_window::UrlOpener& opener, const Webview2Vendor& vendor,
                                    std::string_view text) {
    if (ask_yes_no(dialogs, text, true)) (void)opener.open(vendor.manual_page);
}

bool ensure_webview2_runtime(Webview2CheckDeps& deps) {
    if (webview2_available(deps.host)) return true;
    if (!ask_yes_no(deps.dialogs, webview2_texts::question(), false)) return false;
    auto folder = create_download_folder(deps.temp_folder);
    std::expected<void, Webview2Failure> outcome;
    if (!folder) {
        outcome = std::unexpected(folder.error());
    } else {
        outcome = download_and_install(deps, *folder);
        remove_download_folder(*folder);
    }
    if (!outcome) {
        offer_webview2_manual_download(deps.dialogs, deps.opener, deps.vendor,
                                       webview2_texts::offer_after_failure(outcome.error().text()));
        return false;
    }
    if (webview2_available(deps.host)) return true;
    offer_webview2_manual_download(deps.dialogs, deps.opener, deps.vendor, webview2_texts::offer_still_missing());
    return false;
}

}  // namespace corvent::client::app
