// quendara-windows.exe: the desktop client with the system's WebView2 runtime.
#include <windows.h>

#include "corvent/client/app/client.hpp"
#include "corvent/client/dispatch/dispatch_command.hpp"
#include "corvent/client/webview/webview_host.hpp"

// Starts the client by passing client_main the WebView2 host maker and the command dispatcher; the
// four Windows entry arguments are ignored, and client_main's result becomes the process exit
// code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return corvent::client::app::client_main(
        corvent::client::app::ClientParts{.make_webview_host = corvent::client::webview::make_webview2_host,
                                          .dispatch = corvent::client::dispatch::dispatch_command});
}
