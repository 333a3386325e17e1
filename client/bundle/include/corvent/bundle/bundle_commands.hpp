#pragma once
// The page's bundle commands and the tray's return to the embedded UI, as
// the dispatcher and the tray call them.
#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/bundle/bundle_shell.hpp"

namespace corvent::bundle {

// bundle_ready: marks the UI ready, answers the status.
inline BundleStatus bundle_ready(BundleManager& manager) {
    manager.mark_ready();
    return manager.status();
}

// bundle_heartbeat {"rendered","visible"}: answers null.
inline void bundle_heartbeat(BundleManager& manager, bool rendered, bool visible) {
    manager.heartbeat(rendered, visible);
}

// bundle_status.
inline BundleStatus bundle_status(const BundleManager& manager) { return manager.status(); }

// The tray's "restore-ui": the embedded UI, then a reload (the shell shows the window).
inline void restore_ui(BundleManager& manager, BundleShell& shell) {
    manager.restore_factory();
    shell.reload_main_webview();
}

}  // namespace corvent::bundle
