// The panel commands by name over the invoke call's argument object.
#include "corvent/panel_service/panel_command_table.hpp"

namespace corvent::panel {
namespace {

// Builds the map from command name to callable through which an invoke call reaches the service
// functions. An entry takes the call's JSON arguments and gives back a PanelResult, whose failure
// side is text. Most rows come from two shared factories: one is handed a reader and a service
// function, the other only a service function. The two local factories cover the commands whose
// arguments have another shape, an optional request and a bare string. Their commands refer to the
// caller's PanelAccess instead of copying it, so that object must outlive the table.
constexpr std::string_view kRequestKey = "request";

// The request may be left out here: arguments that are not an object, a missing key and a null all
// call the service with std::nullopt. A request that is present but unreadable is an error and
// does not fall back to that.
PanelCommand commission_records(const PanelAccess& access) {
    return [&access](const json::Json& arguments) -> PanelResult {
        const json::Json* value = arguments.is_object() ? json::find_member(arguments, kRequestKey) : nullptr;
        if (!value || value->is_null()) return service_commission_records(access, std::nullopt);
        // A record without a page still reads successfully, so the service then gets a default
        // PageRequest, not std::nullopt.
        auto record = read_page_request(*value);
        if (!record) {
            return std::unexpected(invalid_args_text(kRequestKey, "service_commission_records", record.error()));
        }
        return service_commission_records(access, *record);
    };
}

// Takes the trade number as a plain string directly under "tradeNo", so no record reader is
// involved and the spelling "trade_no" is not looked up. A missing key and a wrong type give
// different texts; a null counts as present and gets the type error.
PanelCommand order_status(const PanelAccess& access) {
    // Static storage lets the lambda use the name without capturing it.
    static constexpr std::string_view kName = "service_order_status";
    return [&access](const json::Json& arguments) -> PanelResult {
        const json::Json* value = arguments.is_object() ? json::find_member(arguments, "tradeNo") : nullptr;
        if (!value) return std::unexpected(missing_key_text(kName, "tradeNo"));
        if (!value->is_string()) return std::unexpected(invalid_args_text("tradeNo", kName, "invalid type: expected a string"));
        // The string is borrowed from the arguments, not copied here; the is_string test above is
        // what makes get_ref valid.
        return service_order_status(access, value->get_ref<const std::string&>());
    };
}

}  // namespace

PanelCommandTable panel_command_table(const PanelAccess& access) {
    PanelCommandTable table;
    const auto add = [&table](std::string name, PanelCommand command) { table.emplace(std::move(name), std::move(command)); };
    // Rows with a reader state the command name twice, as the map key and as a factory argument.
    // Keep both the same when adding or renaming one.
    add("service_ticket_create", command_with_record(access, "service_ticket_create", read_create_ticket_request, service_ticket_create));
    add("service_ticket_reply", command_with_record(access, "service_ticket_reply", read_reply_ticket_request, service_ticket_reply));
    add("service_ticket_close", command_with_record(access, "service_ticket_close", read_close_ticket_request, service_ticket_close));
    add("service_change_password", command_with_record(access, "service_change_password", read_change_password_request, service_change_password));
    add("service_update_reminders", command_with_record(access, "service_update_reminders", read_reminder_update_request, service_update_reminders));
    add("service_commission_transfer", command_with_record(access, "service_commission_transfer", read_transfer_request, service_commission_transfer));
    add("service_commission_withdraw", command_with_record(access, "service_commission_withdraw", read_withdraw_request, service_commission_withdraw));
    add("service_invite_generate", command_without_record(access, service_invite_generate));
    add("service_notices", command_without_record(access, service_notices));
    add("service_plans", command_without_record(access, service_plans));
    add("service_orders", command_without_record(access, service_orders));
    add("service_invite", command_without_record(access, service_invite));
    add("service_tickets", command_without_record(access, service_tickets));
    add("service_user_info", command_without_record(access, service_user_info));
    add("service_subscribe_detail", command_without_record(access, service_subscribe_detail));
    add("service_traffic_logs", command_without_record(access, service_traffic_logs));
    add("service_commission_records", commission_records(access));
    add("service_ticket_detail", command_with_record(access, "service_ticket_detail", read_ticket_detail_request, service_ticket_detail));
    add("service_order_save", command_with_record(access, "service_order_save", read_save_order_request, service_order_save));
    add("service_coupon_check", command_with_record(access, "service_coupon_check", read_coupon_check_request, service_coupon_check));
    add("service_payment_methods", command_without_record(access, service_payment_methods));
    add("service_order_checkout", command_with_record(access, "service_order_checkout", read_checkout_request, service_order_checkout));
    add("service_order_status", order_status(access));
    add("service_order_cancel", command_with_record(access, "service_order_cancel", read_cancel_order_request, service_order_cancel));
    return table;
}

}  // namespace corvent::panel
