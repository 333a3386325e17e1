#pragma once
// Tells WinINet and every top-level window that the Internet Settings
// changed. Windows only.
#ifdef _WIN32
#include "corvent/winproxy/settings_notifier.hpp"

namespace corvent::winproxy {

class WinInetNotifier final : public SettingsNotifier {
public:
    BackendResult<void> notify() override;
};

}  // namespace corvent::winproxy
#endif
