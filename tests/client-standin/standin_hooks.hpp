#pragma once
// The stand-in's test hooks: POST /__standin/hook/<name> calls the shell's
// own functions (events, reload, show and hide, window state and title, the
// tray and its double's menu, close, exit, panics on the main thread or a worker) and steer the
// test build's dialogs:
//   dialog?answers=yes,no,hold  replaces the answers still to come (a held
//                               question takes the first)
//   dialog-log                  the questions asked so far, a JSON array of
//                               {"owner":bool,"caption","text","style"}
#include <windows.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "corvent/client/app/shell.hpp"
#include "corvent/client/app/testing/environment_dialogs.hpp"
#include "corvent/client/app/testing/tray_double.hpp"
#include "http_message.hpp"

namespace corvent::client::standin {

void set_hook_shell(const app::AppHandle& app);
// The test build's one dialogs instance: the start-up's questions and the
// confirmations of privileged commands.
void set_hook_dialogs(std::shared_ptr<app::testing::EnvironmentDialogs> dialogs);
// The tray double the "tray-state" and "tray-click" hooks read and click; none: no tray double.
void set_hook_tray(std::shared_ptr<app::testing::TrayDouble> tray);
HttpResponse run_hook(std::string_view name, const HttpRequest& request, HWND window, const std::atomic<bool>& stopping);

}  // namespace corvent::client::standin
