#pragma once
// The client's fixed configuration, built into the program: its identity and
// package information, the one window "main", the page's content security
// policy and the commands the page may call.
#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::assets {

// Identity.
inline constexpr std::string_view product_name = "Halvera";
inline constexpr std::string_view identifier = "com.vexlo.quendara.windows";  // the data folder's name
inline constexpr std::string_view main_executable_name = "quendara-windows";  // plus ".exe"
inline constexpr std::string_view package_name = "tolvane-windows";

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend constexpr bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// What the shell reports about the program.
struct PackageInfo {
    std::string_view name;
    std::string_view version_text;
    SemanticVersion version;
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
};

// The window "main": created at start-up, centred, showing the entry document
// of the embedded assets. Sizes are logical pixels of the inner (client) area.
struct WindowSettings {
    std::string_view label = "main";
    std::string_view entry_path = "/index.html";
    std::string_view title = product_name;
    int inner_width = 1360;
    int inner_height = 840;
    int min_inner_width = 640;
    int min_inner_height = 560;
    bool centred = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focused = true;
    bool file_drop = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool content_protected = false;
    bool skip_taskbar = false;
};

inline constexpr WindowSettings main_window{};

// The page's policy. It has no script-src of its own: serving an HTML
// document adds one of 'self' and the script hashes. The page reaches the
// client only through the web view's message channel (or, in the test
// build, its own origin), so it connects to nothing else.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

// The permission "main-client": the application commands the page in the
// window "main" may call, in the order the command guard checks them.
inline constexpr std::array<std::string_view, 94> main_client_commands{{
    "bundle_heartbeat", "bundle_ready", "bundle_status", "update_status", "update_check", "update_install",
    "update_set_auto_install", "runtime_snapshot", "runtime_failover_snapshot", "runtime_set_failover_plan",
    "claude_protection_snapshot", "claude_protection_save", "runtime_environment", "runtime_set_proxy_port",
    "runtime_network_probe", "runtime_test_unlock", "desktop_snapshot", "desktop_set_close_to_tray",
    "desktop_exit", "connect", "disconnect", "runtime_select_node", "runtime_verify_node_switch",
    "runtime_test_delay", "runtime_traffic", "runtime_set_route_mode", "runtime_route_mode",
    "runtime_group_selections", "runtime_diagnostics", "runtime_retry_rule_providers",
    "runtime_lost_selections_notice", "helper_status", "helper_install", "helper_uninstall",
    "helper_self_update", "runtime_relaunch_as_admin", "autostart_snapshot", "autostart_set",
    "autostart_take_resume", "shutdown", "login_start", "login_cancel", "subscription_import",
    "session_snapshot", "profile_snapshot", "runtime_configuration_matches", "subscription_refresh",
    "source_list", "source_refresh", "source_switch", "source_add", "source_remove", "source_rename",
    "account_logout", "account_guest_config", "account_send_email_verify", "account_register",
    "account_forget_password", "service_notices", "service_plans", "service_orders", "service_invite",
    "service_tickets", "service_invite_generate", "service_order_cancel", "service_ticket_create",
    "service_ticket_reply", "service_ticket_close", "service_coupon_check", "service_order_save",
    "service_payment_methods", "service_order_checkout", "service_order_status", "pay_window_open",
    "pay_window_close", "service_user_info", "service_subscribe_detail", "service_traffic_logs",
    "service_commission_records", "service_ticket_detail", "service_change_password",
    "service_update_reminders", "service_commission_transfer", "service_commission_withdraw",
    "kx_subscriptions", "kx_subscription_update", "kx_subscription_new_period", "kx_subscription_reset",
    "kx_subscription_use", "kx_sessions", "kx_session_delete", "kx_order_preview", "kx_order_create",
    "kx_giftcard_redeem",
}};

// The context as the program builds it once at start-up. It owns the
// embedded asset provider, which start-up may trade for a bundle-aware one.
struct AppContext {
    PackageInfo package;
    WindowSettings window = main_window;
    std::string_view policy = content_security_policy;
    std::span<const std::string_view> main_client = main_client_commands;
    std::unique_ptr<AssetProvider> provider;
};

// The package information of this build.
const PackageInfo& package_info();

// A new context over the embedded asset table.
AppContext build_app_context();

}  // namespace corvent::client::assets
