#pragma once
// What the UI bundles need of the desktop shell: events to the page, a
// reload of the main window's web view, and the end of the application.
#include <string_view>

namespace corvent::bundle {

class BundleShell {
public:
    virtual ~BundleShell() = default;
    // A failure to emit is the shell's own concern.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    // A missing window or a failed reload is ignored.
    virtual void reload_main_webview() = 0;
    virtual void exit_application() = 0;
};

}  // namespace corvent::bundle
