#pragma once
// The system proxy of the signed-in user: the backend over the real registry
// (HKEY_CURRENT_USER), the real process table and, unless another notifier is
// given, WinINet and the setting-change broadcast. Windows only.
#ifdef _WIN32
#include "corvent/winproxy/settings_notifier.hpp"
#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/win32_process_inspector.hpp"
#include "corvent/winproxy/win32_registry.hpp"
#include "corvent/winproxy/wininet_notifier.hpp"

namespace corvent::winproxy {

class CurrentUserSystemProxy {
public:
    CurrentUserSystemProxy() : proxy_(registry_, processes_, wininet_) {}
    // `notifier` must outlive this object.
    explicit CurrentUserSystemProxy(SettingsNotifier& notifier) : proxy_(registry_, processes_, notifier) {}
    CurrentUserSystemProxy(const CurrentUserSystemProxy&) = delete;
    CurrentUserSystemProxy& operator=(const CurrentUserSystemProxy&) = delete;

    SystemProxy& proxy() { return proxy_; }

private:
    Win32Registry registry_;
    Win32ProcessInspector processes_;
    WinInetNotifier wininet_;
    SystemProxy proxy_;
};

}  // namespace corvent::winproxy
#endif
