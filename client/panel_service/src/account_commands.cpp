// The account change commands: tickets, password, reminders, commission and invitations.
#include "command_frame.hpp"
#include "corvent/base/json_wipe.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::panel {

using detail::run_action;

// The body is built before the check's result is read, but run_action sends nothing when the check
// fails, so a refused record never leaves the client.
PanelResult service_ticket_create(const PanelAccess& access, const CreateTicketRequest& request) {
    const json::Json body{{"subject", request.subject}, {"level", request.level}, {"message", request.message}};
    return run_action(access, check_ticket_create(request), "POST", "user/ticket/save", &body);
}

PanelResult service_ticket_reply(const PanelAccess& access, const ReplyTicketRequest& request) {
    const json::Json body{{"id", request.id}, {"message", request.message}};
    return run_action(access, check_ticket_reply(request), "POST", "user/ticket/reply", &body);
}

PanelResult service_ticket_close(const PanelAccess& access, const CloseTicketRequest& request) {
    const json::Json body{{"id", request.id}};
    return run_action(access, check_ticket_close(request), "POST", "user/ticket/close", &body);
}

// The passwords exist as plain strings only in this JSON body, which is not const so that it can
// be wiped.
PanelResult service_change_password(const PanelAccess& access, const ChangePasswordRequest& request) {
    json::Json body{{"old_password", request.old_password.copy_string()},
                    {"new_password", request.new_password.copy_string()}};
    // The result is held instead of returned at once, so the wipe below comes after the request
    // has used the body and also runs when the check or the request fails.
    auto result = run_action(access, check_password_change(request), "POST", "user/changePassword", &body);
    json::wipe_strings(body);
    return result;
}

// Only the reminders the page set become keys. With remind_expire set and remind_traffic absent
// the body holds one key, and with neither it is an empty object, not null.
PanelResult service_update_reminders(const PanelAccess& access, const ReminderUpdateRequest& request) {
    json::Json body = json::Json::object();
    if (request.remind_expire) body["remind_expire"] = *request.remind_expire;
    if (request.remind_traffic) body["remind_traffic"] = *request.remind_traffic;
    return run_action(access, check_reminders(request), "POST", "user/update", &body);
}

PanelResult service_commission_transfer(const PanelAccess& access, const TransferRequest& request) {
    const json::Json body{{"transfer_amount", request.transfer_amount}};
    return run_action(access, check_transfer(request), "POST", "user/transfer", &body);
}

PanelResult service_commission_withdraw(const PanelAccess& access, const WithdrawRequest& request) {
    // The body carries trimmed copies; the record stays as the page sent it.
    const json::Json body{{"withdraw_method", std::string(utf::trim_white_space(request.withdraw_method))},
                          {"withdraw_account", std::string(utf::trim_white_space(request.withdraw_account))}};
    // The check sees the request itself, not the trimmed copies in the body.
    return run_action(access, check_withdraw(request), "POST", "user/ticket/withdraw", &body);
}

PanelResult service_invite_generate(const PanelAccess& access) {
    // The empty braces are a check that has passed, as there is no record to look at. The null
    // body goes with the GET.
    return run_action(access, {}, "GET", "user/invite/save", nullptr);
}

}  // namespace corvent::panel
