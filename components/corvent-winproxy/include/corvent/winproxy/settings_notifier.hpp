#pragma once
// Tells running programs that the Internet Settings changed: WinINet's own
// notification and the setting-change broadcast to every top-level window.
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

class SettingsNotifier {
public:
    virtual ~SettingsNotifier() = default;
    // Fails with "notify WinINet settings changed" or "refresh WinINet
    // settings"; the broadcast's own result does not matter.
    virtual BackendResult<void> notify() = 0;
};

}  // namespace corvent::winproxy
