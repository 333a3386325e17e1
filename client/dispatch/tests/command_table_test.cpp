// The client's command table against the commands as the page knows them:
// every row, in the allow-list's order, with its run kind, its states and
// its arguments as written down here from the command reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/client/assets/app_context.hpp"
#include "corvent/client/dispatch/command_table.hpp"
#include "dispatch_test_host.hpp"

namespace corvent::client::dispatch {
namespace {

// Compares the client's command table with a hand-written reference and with the page's
// allow-list, then runs a few handlers against a host that lacks their shell part. Each CommandRow
// is turned by described into an ExpectedRow and by printed into one line of text, so a mismatch
// shows both rows in full. Both table comparisons go by position, so a new command must be added
// at the same place in the table, the reference and the allow-list.
struct ExpectedRow {
    std::string name;
    // One of the words run_kind_word returns: inline, sync or async.
    std::string run;
    // The order counts, since it is the order in which the dispatcher looks the states up and so
    // decides which missing one is reported. The row for connect has RuntimeAppState first, while
    // claude_protection_save has AppState first.
    std::vector<std::string> states;
    // The type is the reader's type name, so "request:ConnectRequest" stands for the key "request"
    // read by the ConnectRequest reader.
    std::vector<std::string> arguments;  // "key:type"
};

// The reference: name, run kind, managed states, arguments.
const std::vector<ExpectedRow>& expected_rows() {
    // Built once on first use and shared by later calls, which is why a reference can be returned.
    // Keep the rows in the table's order, because they are matched by index and one misplaced row
    // makes its neighbours fail too.
    static const std::vector<ExpectedRow> rows = {
        {"bundle_heartbeat", "inline", {"BundleManager"}, {"rendered:bool", "visible:bool"}},
        {"bundle_ready", "inline", {"BundleManager"}, {}},
        {"bundle_status", "inline", {"BundleManager"}, {}},
        {"update_status", "inline", {"Updater"}, {}},
        {"update_check", "async", {"app", "Updater"}, {}},
        {"update_install", "async", {"app", "Updater", "RuntimeAppState"}, {}},
        {"update_set_auto_install", "inline", {"app", "Updater"}, {"enabled:bool"}},
        {"runtime_snapshot", "async", {"RuntimeAppState"}, {}},
        {"runtime_failover_snapshot", "async", {"RuntimeAppState"}, {}},
        {"runtime_set_failover_plan", "async", {"RuntimeAppState"}, {"request:FailoverPlanRequest"}},
        {"claude_protection_snapshot", "async", {"AppState", "RuntimeAppState"}, {}},
        {"claude_protection_save", "async", {"AppState", "RuntimeAppState"}, {"request:ClaudeProtectionSaveRequest"}},
        {"runtime_environment", "sync", {"RuntimeAppState"}, {}},
        {"runtime_set_proxy_port", "sync", {"RuntimeAppState"}, {"port:port"}},
        {"runtime_network_probe", "async", {"RuntimeAppState"}, {}},
        {"runtime_test_unlock", "async", {"RuntimeAppState"}, {"request:UnlockTestRequest"}},
        {"desktop_snapshot", "inline", {"DesktopState"}, {}},
        {"desktop_set_close_to_tray", "sync", {"DesktopState"}, {"enabled:bool"}},
        {"desktop_exit", "sync", {"app"}, {}},
        {"connect", "async", {"RuntimeAppState", "AppState"}, {"request:ConnectRequest"}},
        {"disconnect", "async", {"RuntimeAppState"}, {}},
        {"runtime_select_node", "async", {"RuntimeAppState", "AppState"}, {"request:SelectNodeRequest"}},
        {"runtime_verify_node_switch", "async", {"RuntimeAppState"}, {"request:VerifyNodeSwitchRequest"}},
        {"runtime_test_delay", "async", {"RuntimeAppState", "AppState"}, {"request:DelayTestRequest"}},
        {"runtime_traffic", "async", {"RuntimeAppState"}, {}},
        {"runtime_set_route_mode", "async", {"RuntimeAppState"}, {"request:RouteModeRequest"}},
        {"runtime_route_mode", "async", {"RuntimeAppState"}, {}},
        {"runtime_group_selections", "async", {"RuntimeAppState", "AppState"}, {"groupNames:string array"}},
        {"runtime_diagnostics", "async", {"RuntimeAppState"}, {}},
        {"runtime_retry_rule_providers", "async", {"RuntimeAppState"}, {}},
        {"runtime_lost_selections_notice", "sync", {"RuntimeAppState"}, {}},
        {"helper_status", "async", {"RuntimeAppState"}, {}},
        {"helper_install", "async", {"RuntimeAppState"}, {}},
        {"helper_uninstall", "async", {"RuntimeAppState"}, {}},
        {"helper_self_update", "async", {"RuntimeAppState"}, {}},
        {"runtime_relaunch_as_admin", "async", {"app", "RuntimeAppState"}, {}},
        {"autostart_snapshot", "sync", {}, {}},
        {"autostart_set", "sync", {}, {"enabled:bool"}},
        {"autostart_take_resume", "sync", {"app"}, {}},
        {"shutdown", "async", {"RuntimeAppState"}, {}},
        {"login_start", "async", {"app", "AppState"}, {"request:LoginStartRequest"}},
        {"login_cancel", "async", {"AppState"}, {"requestId:string"}},
        {"subscription_import", "async", {"AppState"}, {"request:SubscriptionImportRequest"}},
        {"session_snapshot", "sync", {"AppState"}, {}},
        {"profile_snapshot", "sync", {"AppState"}, {}},
        {"runtime_configuration_matches", "async", {"RuntimeAppState", "AppState"}, {}},
        {"subscription_refresh", "async", {"AppState"}, {"request:SubscriptionRefreshRequest"}},
        {"source_list", "async", {"AppState"}, {}},
        {"source_refresh", "async", {"AppState"}, {"request:SourceRemoveRequest"}},
        {"source_switch", "async", {"AppState"}, {"request:SourceSwitchRequest"}},
        {"source_add", "async", {"AppState"}, {"request:SourceAddRequest"}},
        {"source_remove", "async", {"AppState"}, {"request:SourceRemoveRequest"}},
        {"source_rename", "async", {"AppState"}, {"request:SourceRenameRequest"}},
        {"account_logout", "async", {"AppState", "RuntimeAppState"}, {}},
        {"account_guest_config", "async", {"AppState"}, {}},
        {"account_send_email_verify", "async", {"AppState"}, {"request:EmailVerifyRequest"}},
        {"account_register", "async", {"app", "AppState"}, {"request:RegisterRequest"}},
        {"account_forget_password", "async", {"AppState"}, {"request:ForgetRequest"}},
        {"service_notices", "async", {"AppState"}, {}},
        {"service_plans", "async", {"AppState"}, {}},
        {"service_orders", "async", {"AppState"}, {}},
        {"service_invite", "async", {"AppState"}, {}},
        {"service_tickets", "async", {"AppState"}, {}},
        {"service_invite_generate", "async", {"AppState"}, {}},
        {"service_order_cancel", "async", {"AppState"}, {"request:CancelOrderRequest"}},
        {"service_ticket_create", "async", {"AppState"}, {"request:CreateTicketRequest"}},
        {"service_ticket_reply", "async", {"AppState"}, {"request:ReplyTicketRequest"}},
        {"service_ticket_close", "async", {"AppState"}, {"request:CloseTicketRequest"}},
        {"service_coupon_check", "async", {"AppState"}, {"request:CouponCheckRequest"}},
        {"service_order_save", "async", {"AppState"}, {"request:SaveOrderRequest"}},
        {"service_payment_methods", "async", {"AppState"}, {}},
        {"service_order_checkout", "async", {"AppState"}, {"request:CheckoutRequest"}},
        {"service_order_status", "async", {"AppState"}, {"tradeNo:string"}},
        {"pay_window_open", "async", {"app"}, {"url:string"}},
        {"pay_window_close", "sync", {"app"}, {}},
        {"service_user_info", "async", {"AppState"}, {}},
        {"service_subscribe_detail", "async", {"AppState"}, {}},
        {"service_traffic_logs", "async", {"AppState"}, {}},
        {"service_commission_records", "async", {"AppState"}, {"request:PageRequest"}},
        {"service_ticket_detail", "async", {"AppState"}, {"request:TicketDetailRequest"}},
        {"service_change_password", "async", {"AppState"}, {"request:ChangePasswordRequest"}},
        {"service_update_reminders", "async", {"AppState"}, {"request:ReminderUpdateRequest"}},
        {"service_commission_transfer", "async", {"AppState"}, {"request:TransferRequest"}},
        {"service_commission_withdraw", "async", {"AppState"}, {"request:WithdrawRequest"}},
        {"kx_subscriptions", "async", {"AppState"}, {}},
        {"kx_subscription_update", "async", {"AppState"}, {"request:KxSubscriptionUpdate"}},
        {"kx_subscription_new_period", "async", {"AppState"}, {"request:KxIdRequest"}},
        {"kx_subscription_reset", "async", {"AppState"}, {"request:KxUseRequest"}},
        {"kx_subscription_use", "async", {"AppState"}, {"request:KxUseRequest"}},
        {"kx_sessions", "async", {"AppState"}, {}},
        {"kx_session_delete", "async", {"AppState"}, {"request:KxSessionRequest"}},
        {"kx_order_preview", "async", {"AppState"}, {"request:KxOrderRequest"}},
        {"kx_order_create", "async", {"AppState"}, {"request:KxOrderRequest"}},
        {"kx_giftcard_redeem", "async", {"AppState"}, {"request:KxGiftcardRequest"}},
    };
    return rows;
}

// Brings a real row into the reference's form. The handler and absent_accepted are left out, so
// the comparison covers the name, run kind, states and argument types.
ExpectedRow described(const CommandRow& row) {
    ExpectedRow found{std::string(row.name), std::string(run_kind_word(row.run)), {}, {}};
    // Uses the same words as the refusal for a missing state, so changing a word in
    // state_kind_word also changes what this test sees.
    for (const StateKind state : row.states) found.states.emplace_back(state_kind_word(state));
    for (const ArgumentSpec& argument : row.arguments) {
        // Joins key and type as the reference writes them: key "rendered" with a reader of type
        // "bool" gives "rendered:bool".
        found.arguments.push_back(std::string(argument.key) + ":" + std::string(argument.reader.type));
    }
    return found;
}

// Puts a row on one line so that EXPECT_EQ can compare it and print it readably. Each state and
// argument is followed by a space, so bundle_ready becomes "bundle_ready inline [BundleManager ]
// ()" and autostart_snapshot, which has neither, becomes "autostart_snapshot sync [] ()".
std::string printed(const ExpectedRow& row) {
    std::string text = row.name + " " + row.run + " [";
    for (const auto& state : row.states) text += state + " ";
    text += "] (";
    for (const auto& argument : row.arguments) text += argument + " ";
    return text + ")";
}

TEST(CommandTable, EveryRowAsTheReferenceHasIt) {
    const auto table = command_table();
    const auto& expected = expected_rows();
    // Must stop the test on a difference, because the loop indexes both lists by the table's size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // EXPECT lets the loop go on, so one run reports each differing row. The number printed
        // counts from one: index 0 is "row 1".
        EXPECT_EQ(printed(described(table[i])), printed(expected[i])) << "row " << i + 1;
    }
}

TEST(CommandTable, TheRowsFollowThePagesAllowList) {
    const auto table = command_table();
    // Equal sizes keep the indexing in range and also catch a command present on one side only at
    // the end.
    ASSERT_EQ(table.size(), assets::main_client_commands.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Compares names alone; the rest of a row is covered by the test against the reference.
        EXPECT_EQ(table[i].name, assets::main_client_commands[i]) << "row " << i + 1;
    }
}

// A row whose part of the shell is missing (no helper service to run, no
// relaunch side) refuses with the fixed text, never a made-up success.
TEST(CommandTable, RowsWithoutTheirShellPartAnswerCommandUnavailable) {
    const auto table = command_table();
    // These are the handlers that ask the host for a helper system, or for a relaunch shell and an
    // elevated starter, before doing anything else.
    for (const std::string_view name : {"helper_status", "helper_install", "helper_uninstall", "helper_self_update",
                                        "runtime_relaunch_as_admin"}) {
        // Looked up by name, so the test does not depend on where the rows stand.
        const CommandRow* row = find_command(table, name);
        // Ends the whole test if a row is gone, since the pointer is dereferenced below; names
        // later in the list are then not tried.
        ASSERT_NE(row, nullptr) << name;
        // A new host for each name, so nothing recorded by one handler reaches the next.
        test_host::RecordingDispatchHost host;
        // An empty object is enough, because none of these handlers reads an argument.
        const json::Json args = json::Json::object();
        // The five empty initialisers are the managed states. Their rows declare RuntimeAppState,
        // but this Call is built by hand and skips gather_states, so a handler that touched
        // call.runtime before checking the host would dereference an empty pointer here.
        Call call{row->name, args, host, {}, {}, {}, {}, {}};
        // Calls the handler directly, without run_row, so no panic catching or responder stands
        // between the handler and the test.
        const Answer answer = row->handler(call);
        // Must come before error() is read, which is undefined on an expected that holds a value.
        ASSERT_FALSE(answer.has_value()) << name;
        // The refusal has to be a JSON string with exactly the fixed text, the form that refuse
        // produces.
        EXPECT_EQ(answer.error(), json::Json(std::string(kCommandUnavailable))) << name;
    }
}

}  // namespace
}  // namespace corvent::client::dispatch
