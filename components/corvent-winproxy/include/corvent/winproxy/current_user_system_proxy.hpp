#pragma once
// The system proxy of the signed-in user: the backend over the real registry,
// process table and WinINet. Windows only.
#ifdef _WIN32
#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/win32_process_inspector.hpp"
#include "corvent/winproxy/win32_registry.hpp"
#include "corvent/winproxy/wininet_notifier.hpp"

namespace corvent::winproxy {

class CurrentUserSystemProxy {
public:
    CurrentUserSystemProxy() : proxy_(registry_, processes_, notifier_) {}
    CurrentUserSystemProxy(const CurrentUserSystemProxy&) = delete;
    CurrentUserSystemProxy& operator=(const CurrentUserSystemProxy&) = delete;

    SystemProxy& proxy() { return proxy_; }

private:
    Win32Registry registry_;
    Win32ProcessInspector processes_;
    WinInetNotifier notifier_;
    SystemProxy proxy_;
};

}  // namespace corvent::winproxy
#endif
