// The client's test build: the program's own start-up with the stand-in web
// view in place of WebView2, so a browser can drive it under Wine.
#include <windows.h>

#include "corvent/client/app/testing/environment_dialogs.hpp"
#include "corvent/client/app/client.hpp"
#include "standin_hooks.hpp"
#include "standin_host.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return corvent::client::app::client_main(
        corvent::client::app::ClientParts{.make_webview_host = corvent::client::standin::make_standin_host,
                                          .on_shell_started = corvent::client::standin::connect_shell,
                                          .make_dialogs = [] -> std::shared_ptr<corvent::client::app::Dialogs> {
                                              std::shared_ptr<corvent::client::app::testing::EnvironmentDialogs> dialogs =
                                                  corvent::client::app::testing::EnvironmentDialogs::from_environment();
                                              corvent::client::standin::set_hook_dialogs(dialogs);
                                              return dialogs;
                                          }});
}
