// The client's test build: the program's own start-up with the stand-in web
// view in place of WebView2, so a browser can drive it under Wine. It trusts
// the stand-in operator's bundle-signing key, so a test can install a bundle
// it signed itself.
#include <windows.h>

#include "corvent/client/app/testing/environment_dialogs.hpp"
#include "corvent/client/app/testing/tray_double.hpp"
#include "corvent/client/app/client.hpp"
#include "corvent/client/dispatch/dispatch_command.hpp"
#include "standin_hooks.hpp"
#include "standin_host.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    namespace app = corvent::client::app;
    using corvent::update::TrustedKey;
    // Only a test that asks for it gets a tray: Wine refuses the real one.
    const auto tray = app::testing::tray_double_from_environment();
    corvent::client::standin::set_hook_tray(tray);
    return app::client_main(app::ClientParts{
        .make_webview_host = corvent::client::standin::make_standin_host,
        .on_shell_started = corvent::client::standin::connect_shell,
        .make_dialogs = [] -> std::shared_ptr<app::Dialogs> {
            std::shared_ptr<app::testing::EnvironmentDialogs> dialogs =
                app::testing::EnvironmentDialogs::from_environment();
            corvent::client::standin::set_hook_dialogs(dialogs);
            return dialogs;
        },
        .dispatch = corvent::client::dispatch::dispatch_command,
        .bundle_keys = std::vector<TrustedKey>{{std::string(corvent::update::kUiBundleKeyId), CORVENT_TEST_BUNDLE_PUBLIC_KEY}},
        .make_tray_api = tray ? tray->factory() : app::TrayApiFactory()});
}
