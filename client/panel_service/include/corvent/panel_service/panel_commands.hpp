#pragma once
// The page's account panel commands: each builds its context first (so a signed-out user gets the credential
// text whatever the record holds), checks its record, sends one request and reads the reply. Success is the
// command's JSON result; every failure is the text the page receives.
#include <expected>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::panel {

using PanelResult = std::expected<json::Json, std::string>;

// Account changes → {"success": true}.
PanelResult service_ticket_create(const PanelAccess& access, const CreateTicketRequest& request);
PanelResult service_ticket_reply(const PanelAccess& access, const ReplyTicketRequest& request);
PanelResult service_ticket_close(const PanelAccess& access, const CloseTicketRequest& request);
PanelResult service_change_password(const PanelAccess& access, const ChangePasswordRequest& request);
PanelResult service_update_reminders(const PanelAccess& access, const ReminderUpdateRequest& request);
PanelResult service_commission_transfer(const PanelAccess& access, const TransferRequest& request);
PanelResult service_commission_withdraw(const PanelAccess& access, const WithdrawRequest& request);
PanelResult service_invite_generate(const PanelAccess& access);

// Lists of typed records.
PanelResult service_notices(const PanelAccess& access);
PanelResult service_plans(const PanelAccess& access);
PanelResult service_orders(const PanelAccess& access);
PanelResult service_invite(const PanelAccess& access);
PanelResult service_tickets(const PanelAccess& access);

// Account details.
PanelResult service_user_info(const PanelAccess& access);
PanelResult service_subscribe_detail(const PanelAccess& access);
PanelResult service_traffic_logs(const PanelAccess& access);
PanelResult service_commission_records(const PanelAccess& access, const std::optional<PageRequest>& request);
PanelResult service_ticket_detail(const PanelAccess& access, const TicketDetailRequest& request);

// Orders and payment.
PanelResult service_order_save(const PanelAccess& access, const SaveOrderRequest& request);
PanelResult service_coupon_check(const PanelAccess& access, const CouponCheckRequest& request);
PanelResult service_payment_methods(const PanelAccess& access);
PanelResult service_order_checkout(const PanelAccess& access, const CheckoutRequest& request);
PanelResult service_order_status(const PanelAccess& access, std::string_view trade_no);
PanelResult service_order_cancel(const PanelAccess& access, const CancelOrderRequest& request);

}  // namespace corvent::panel
