#include "corvent/client/app/desktop_hooks.hpp"

namespace corvent::client::app {

std::expected<void, std::string> setup_app(const AppHandle&) { return {}; }

void handle_close_requested(const AppHandle&, WindowEvent&) {}

void host_guard(const AppHandle&, Invocation invocation) {
    invocation.responder.reject(json::Json(std::string(kCommandDenied)));
}

ShellHooks desktop_hooks(std::shared_ptr<BundleManager> manager) {
    ShellHooks hooks;
    hooks.setup = [manager = std::move(manager)](const AppHandle& app) -> std::expected<void, std::string> {
        // Registered before the setup step proper, as the shell is assembled.
        app.manage<BundleManager>(manager);
        return setup_app(app);
    };
    hooks.window_event = handle_close_requested;
    hooks.command = host_guard;
    return hooks;
}

}  // namespace corvent::client::app
