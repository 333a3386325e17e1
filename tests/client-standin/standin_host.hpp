#pragma once
// The stand-in web view of the client's test build. WebView2 cannot run
// under Wine, so the test build serves the page to a browser instead: the
// provider's files over HTTP on 127.0.0.1 at a port the system picks, only
// to requests that carry this run's token (a cookie that the first,
// token-bearing navigation sets), with the bridge carried over the page's own
// origin: a script the entry document loads first gives the page the web
// view's message channel (window.chrome.webview), posting to the host and
// long-polling for its messages. The address to open is written to the file
// that CORVENT_STANDIN_URL_FILE names. Test hooks under /__standin/hook/ call
// the shell's own functions. The browser runtime counts as installed unless
// CORVENT_STANDIN_WEBVIEW2_MISSING is "1".
#include <filesystem>
#include <memory>

#include "corvent/client/app/shell.hpp"
#include "corvent/client/webview/webview_host.hpp"

namespace corvent::client::standin {

inline constexpr const char* kUrlFileVariable = "CORVENT_STANDIN_URL_FILE";
inline constexpr const char* kTokenCookie = "corvent_standin";
inline constexpr const char* kRuntimeMissingVariable = "CORVENT_STANDIN_WEBVIEW2_MISSING";

std::unique_ptr<webview::WebViewHost> make_standin_host(const std::filesystem::path& program_dir,
                                                        const std::filesystem::path& user_data_dir);

// Hands the running shell to the test hooks (the test build's ClientParts::on_shell_started).
void connect_shell(const app::AppHandle& app);

}  // namespace corvent::client::standin
