#pragma once
// The stand-in's test hooks: POST /__standin/hook/<name> calls the shell's
// own functions (events, reload, show and hide, window state and title, the
// tray, close, exit, panics on the main thread or a worker).
#include <windows.h>

#include <atomic>
#include <string_view>

#include "corvent/client/app/shell.hpp"
#include "http_message.hpp"

namespace corvent::client::standin {

void set_hook_shell(const app::AppHandle& app);
HttpResponse run_hook(std::string_view name, const HttpRequest& request, HWND window, const std::atomic<bool>& stopping);

}  // namespace corvent::client::standin
