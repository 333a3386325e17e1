// The command table, one row per command in the order of the allow-list:
// name, how it runs, the states it receives, its arguments with their
// readers, and its handler (handlers.hpp, by owner).
#include "corvent/client/dispatch/command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "corvent/client/app/panic.hpp"
#include "corvent/client/dispatch/request_readers.hpp"
#include "handlers.hpp"

namespace corvent::client::dispatch {
namespace {

namespace h = handlers;
namespace r = requests;
using enum RunKind;
using enum StateKind;

// The closing false makes the argument required, so a call without "request" is refused before its
// handler runs. The rows that can do without one, connect and service_commission_records, spell
// out their ArgumentSpec with true instead of using this helper.
ArgumentSpec request(ArgumentReader reader) { return {"request", std::move(reader), false}; }

// The columns are positional, so in a row with two empty braces the first means no states and the
// second no arguments. The states column is a promise to the handler: Call carries the states its
// row declares, and a handler that dereferences another would find a null pointer. Dropping
// RuntimeAppState from account_logout, for instance, would break its use of call.runtime. Names
// must stay unique, since find_command returns the first match and a later row with the same name
// would never be reached.
std::vector<CommandRow> rows() {
    // Shared by the three switch commands: update_set_auto_install, desktop_set_close_to_tray and
    // autostart_set. Each row gets its own copy. The argument is required, as absent_accepted
    // keeps its default of false, and it must be a JSON boolean: true passes, while 1 and "true"
    // are refused.
    const ArgumentSpec enabled{"enabled", kBoolReader};
    // The reader in a row is the gate before its handler. With {"port": 8080}
    // runtime_set_proxy_port reaches its handler; with {"port": 70000} kPortReader refuses the
    // call, since 70000 lies above 65535. Some readers serve several rows: source_refresh takes
    // the same request as source_remove, kx_subscription_reset the same as kx_subscription_use,
    // and kx_order_preview the same as kx_order_create. Changing such a reader changes every
    // command that uses it. Likewise panel_command and kx_command each stand behind many rows, and
    // the call carries the command's name to them.
    return {
        {"bundle_heartbeat", Inline, {BundleManager}, {{"rendered", kBoolReader}, {"visible", kBoolReader}}, h::bundle_heartbeat},
        {"bundle_ready", Inline, {BundleManager}, {}, h::bundle_ready},
        {"bundle_status", Inline, {BundleManager}, {}, h::bundle_status},
        {"update_status", Inline, {Updater}, {}, h::update_status},
        {"update_check", Async, {App, Updater}, {}, h::update_check},
        {"update_install", Async, {App, Updater, RuntimeAppState}, {}, h::update_install},
        {"update_set_auto_install", Inline, {App, Updater}, {enabled}, h::update_set_auto_install},
        {"runtime_snapshot", Async, {RuntimeAppState}, {}, h::runtime_snapshot},
        {"runtime_failover_snapshot", Async, {RuntimeAppState}, {}, h::runtime_failover_snapshot},
        {"runtime_set_failover_plan", Async, {RuntimeAppState}, {request(r::failover_plan())}, h::runtime_set_failover_plan},
        {"claude_protection_snapshot", Async, {AppState, RuntimeAppState}, {}, h::claude_protection_snapshot},
        {"claude_protection_save", Async, {AppState, RuntimeAppState}, {request(r::claude_protection_save())}, h::claude_protection_save},
        {"runtime_environment", Sync, {RuntimeAppState}, {}, h::runtime_environment},
        {"runtime_set_proxy_port", Sync, {RuntimeAppState}, {{"port", kPortReader}}, h::runtime_set_proxy_port},
        {"runtime_network_probe", Async, {RuntimeAppState}, {}, h::runtime_network_probe},
        {"runtime_test_unlock", Async, {RuntimeAppState}, {request(r::unlock_test())}, h::runtime_test_unlock},
        {"desktop_snapshot", Inline, {DesktopState}, {}, h::desktop_snapshot},
        {"desktop_set_close_to_tray", Sync, {DesktopState}, {enabled}, h::desktop_set_close_to_tray},
        {"desktop_exit", Sync, {App}, {}, h::desktop_exit},
        // A connect without "request" connects as with an empty one.
        {"connect", Async, {RuntimeAppState, AppState}, {{"request", r::connect(), true}}, h::connect},
        {"disconnect", Async, {RuntimeAppState}, {}, h::disconnect},
        {"runtime_select_node", Async, {RuntimeAppState, AppState}, {request(r::select_node())}, h::runtime_select_node},
        {"runtime_verify_node_switch", Async, {RuntimeAppState}, {request(r::verify_node_switch())}, h::runtime_verify_node_switch},
        {"runtime_test_delay", Async, {RuntimeAppState, AppState}, {request(r::delay_test())}, h::runtime_test_delay},
        {"runtime_traffic", Async, {RuntimeAppState}, {}, h::runtime_traffic},
        {"runtime_set_route_mode", Async, {RuntimeAppState}, {request(r::route_mode())}, h::runtime_set_route_mode},
        {"runtime_route_mode", Async, {RuntimeAppState}, {}, h::runtime_route_mode},
        {"runtime_group_selections", Async, {RuntimeAppState, AppState}, {{"groupNames", kStringArrayReader}}, h::runtime_group_selections},
        {"runtime_diagnostics", Async, {RuntimeAppState}, {}, h::runtime_diagnostics},
        {"runtime_retry_rule_providers", Async, {RuntimeAppState}, {}, h::runtime_retry_rule_providers},
        {"runtime_lost_selections_notice", Sync, {RuntimeAppState}, {}, h::runtime_lost_selections_notice},
        {"helper_status", Async, {RuntimeAppState}, {}, h::helper_status},
        {"helper_install", Async, {RuntimeAppState}, {}, h::helper_install},
        {"helper_uninstall", Async, {RuntimeAppState}, {}, h::helper_uninstall},
        {"helper_self_update", Async, {RuntimeAppState}, {}, h::helper_self_update},
        {"runtime_relaunch_as_admin", Async, {App, RuntimeAppState}, {}, h::runtime_relaunch_as_admin},
        {"autostart_snapshot", Sync, {}, {}, h::autostart_snapshot},
        {"autostart_set", Sync, {}, {enabled}, h::autostart_set},
        {"autostart_take_resume", Sync, {App}, {}, h::autostart_take_resume},
        {"shutdown", Async, {RuntimeAppState}, {}, h::shutdown},
        {"login_start", Async, {App, AppState}, {request(r::login_start())}, h::login_start},
        {"login_cancel", Async, {AppState}, {{"requestId", kStringReader}}, h::login_cancel},
        {"subscription_import", Async, {AppState}, {request(r::subscription_import())}, h::subscription_import},
        {"session_snapshot", Sync, {AppState}, {}, h::session_snapshot},
        {"profile_snapshot", Sync, {AppState}, {}, h::profile_snapshot},
        {"runtime_configuration_matches", Async, {RuntimeAppState, AppState}, {}, h::runtime_configuration_matches},
        {"subscription_refresh", Async, {AppState}, {request(r::subscription_refresh())}, h::subscription_refresh},
        {"source_list", Async, {AppState}, {}, h::source_list},
        {"source_refresh", Async, {AppState}, {request(r::source_remove())}, h::source_refresh},
        {"source_switch", Async, {AppState}, {request(r::source_switch())}, h::source_switch},
        {"source_add", Async, {AppState}, {request(r::source_add())}, h::source_add},
        {"source_remove", Async, {AppState}, {request(r::source_remove())}, h::source_remove},
        {"source_rename", Async, {AppState}, {request(r::source_rename())}, h::source_rename},
        {"account_logout", Async, {AppState, RuntimeAppState}, {}, h::account_logout},
        {"account_guest_config", Async, {AppState}, {}, h::account_guest_config},
        {"account_send_email_verify", Async, {AppState}, {request(r::email_verify())}, h::account_send_email_verify},
        {"account_register", Async, {App, AppState}, {request(r::register_account())}, h::account_register},
        {"account_forget_password", Async, {AppState}, {request(r::forget_password())}, h::account_forget_password},
        {"service_notices", Async, {AppState}, {}, h::panel_command},
        {"service_plans", Async, {AppState}, {}, h::panel_command},
        {"service_orders", Async, {AppState}, {}, h::panel_command},
        {"service_invite", Async, {AppState}, {}, h::panel_command},
        {"service_tickets", Async, {AppState}, {}, h::panel_command},
        {"service_invite_generate", Async, {AppState}, {}, h::panel_command},
        {"service_order_cancel", Async, {AppState}, {request(r::cancel_order())}, h::panel_command},
        {"service_ticket_create", Async, {AppState}, {request(r::create_ticket())}, h::panel_command},
        {"service_ticket_reply", Async, {AppState}, {request(r::reply_ticket())}, h::panel_command},
        {"service_ticket_close", Async, {AppState}, {request(r::close_ticket())}, h::panel_command},
        {"service_coupon_check", Async, {AppState}, {request(r::coupon_check())}, h::panel_command},
        {"service_order_save", Async, {AppState}, {request(r::save_order())}, h::panel_command},
        {"service_payment_methods", Async, {AppState}, {}, h::panel_command},
        {"service_order_checkout", Async, {AppState}, {request(r::checkout())}, h::panel_command},
        {"service_order_status", Async, {AppState}, {{"tradeNo", kStringReader}}, h::panel_command},
        {"pay_window_open", Async, {App}, {{"url", kStringReader}}, h::pay_window_open},
        {"pay_window_close", Sync, {App}, {}, h::pay_window_close},
        {"service_user_info", Async, {AppState}, {}, h::panel_command},
        {"service_subscribe_detail", Async, {AppState}, {}, h::panel_command},
        {"service_traffic_logs", Async, {AppState}, {}, h::panel_command},
        // A missing or null "request" asks for the first page.
        {"service_commission_records", Async, {AppState}, {{"request", r::page(), true}}, h::panel_command},
        {"service_ticket_detail", Async, {AppState}, {request(r::ticket_detail())}, h::panel_command},
        {"service_change_password", Async, {AppState}, {request(r::change_password())}, h::panel_command},
        {"service_update_reminders", Async, {AppState}, {request(r::reminder_update())}, h::panel_command},
        {"service_commission_transfer", Async, {AppState}, {request(r::transfer())}, h::panel_command},
        {"service_commission_withdraw", Async, {AppState}, {request(r::withdraw())}, h::panel_command},
        {"kx_subscriptions", Async, {AppState}, {}, h::kx_command},
        {"kx_subscription_update", Async, {AppState}, {request(r::kx_subscription_update())}, h::kx_command},
        {"kx_subscription_new_period", Async, {AppState}, {request(r::kx_id())}, h::kx_command},
        {"kx_subscription_reset", Async, {AppState}, {request(r::kx_use())}, h::kx_command},
        {"kx_subscription_use", Async, {AppState}, {request(r::kx_use())}, h::kx_command},
        {"kx_sessions", Async, {AppState}, {}, h::kx_command},
        {"kx_session_delete", Async, {AppState}, {request(r::kx_session())}, h::kx_command},
        {"kx_order_preview", Async, {AppState}, {request(r::kx_order())}, h::kx_command},
        {"kx_order_create", Async, {AppState}, {request(r::kx_order())}, h::kx_command},
        {"kx_giftcard_redeem", Async, {AppState}, {request(r::kx_giftcard())}, h::kx_command},
    };
}

// Every row has its handler; one without is a programming error.
std::vector<CommandRow> bound_rows() {
    // Building the rows also calls each request reader's factory, so the readers are made here
    // once and later calls reuse them.
    auto table = rows();
    // Checks the whole table before any row is handed out. The handler is the last column, so a
    // row that leaves it off still compiles and holds an empty function; without this loop that
    // would show only when the page first called that one command.
    for (const CommandRow& row : table) {
        // An empty std::function tests false. The panic therefore comes on the first use of the
        // table, whichever command was asked for, and not on the first use of the incomplete row.
        if (!row.handler) app::panic("a command row has no handler");
    }
    return table;
}

}  // namespace

// The span owns nothing. It views a vector that is never changed after construction and lives
// until the program ends, so the span, and pointers to its rows, stay valid for a task that
// outlives the call which started it.
std::span<const CommandRow> command_table() {
    // Built on the first call, not at namespace scope. The rows copy readers such as kBoolReader
    // from another source file, and the order in which source files initialize their globals is
    // not fixed, so a global table could copy readers that are not ready yet. The language also
    // guarantees that threads arriving together build it once, with the others waiting until it is
    // complete.
    static const std::vector<CommandRow> table = bound_rows();
    return table;
}

}  // namespace corvent::client::dispatch
