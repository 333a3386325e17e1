#pragma once
// The handlers the command table names, by owner. Each takes a call whose
// states and arguments the dispatcher has already checked.
#include <string>

#include "corvent/client/dispatch/dispatcher.hpp"

namespace corvent::client::dispatch::handlers {

// The UI bundles and the updater.
Answer bundle_heartbeat(Call& call);
Answer bundle_ready(Call& call);
Answer bundle_status(Call& call);
Answer update_status(Call& call);
Answer update_check(Call& call);
Answer update_install(Call& call);
Answer update_set_auto_install(Call& call);

// The desktop, its ways out, the start at log-on and the payment hand-off.
Answer desktop_snapshot(Call& call);
Answer desktop_set_close_to_tray(Call& call);
Answer desktop_exit(Call& call);
Answer autostart_snapshot(Call& call);
Answer autostart_set(Call& call);
Answer autostart_take_resume(Call& call);
Answer pay_window_open(Call& call);
Answer pay_window_close(Call& call);

// The connection, its nodes, probes and Claude protection.
Answer runtime_snapshot(Call& call);
Answer runtime_failover_snapshot(Call& call);
Answer runtime_set_failover_plan(Call& call);
Answer claude_protection_snapshot(Call& call);
Answer claude_protection_save(Call& call);
Answer runtime_environment(Call& call);
Answer runtime_set_proxy_port(Call& call);
Answer runtime_network_probe(Call& call);
Answer runtime_test_unlock(Call& call);
Answer connect(Call& call);
Answer disconnect(Call& call);
Answer runtime_select_node(Call& call);
Answer runtime_verify_node_switch(Call& call);
Answer runtime_test_delay(Call& call);
Answer runtime_traffic(Call& call);
Answer runtime_set_route_mode(Call& call);
Answer runtime_route_mode(Call& call);
Answer runtime_group_selections(Call& call);
Answer runtime_diagnostics(Call& call);
Answer runtime_retry_rule_providers(Call& call);
Answer runtime_lost_selections_notice(Call& call);
Answer helper_status(Call& call);
Answer helper_install(Call& call);
Answer helper_uninstall(Call& call);
Answer helper_self_update(Call& call);
Answer runtime_relaunch_as_admin(Call& call);
Answer shutdown(Call& call);
Answer runtime_configuration_matches(Call& call);

// The account, its subscriptions and sources.
Answer login_start(Call& call);
Answer login_cancel(Call& call);
Answer subscription_import(Call& call);
Answer session_snapshot(Call& call);
Answer profile_snapshot(Call& call);
Answer subscription_refresh(Call& call);
Answer source_list(Call& call);
Answer source_refresh(Call& call);
Answer source_switch(Call& call);
Answer source_add(Call& call);
Answer source_remove(Call& call);
Answer source_rename(Call& call);
Answer account_logout(Call& call);
Answer account_guest_config(Call& call);
Answer account_send_email_verify(Call& call);
Answer account_register(Call& call);
Answer account_forget_password(Call& call);

// The account panel and the second panel back end, by the call's name.
Answer panel_command(Call& call);
Answer kx_command(Call& call);

// A text rejection.
inline Answer refuse(std::string text) { return std::unexpected(json::Json(std::move(text))); }

}  // namespace corvent::client::dispatch::handlers
