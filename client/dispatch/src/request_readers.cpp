// The request objects' readers, field by field as the page sends them.
#include "corvent/client/dispatch/request_readers.hpp"

#include <memory>
#include <utility>

#include "corvent/kxboard_service/kx_requests.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::client::dispatch::requests {
namespace {

using enum FieldType;
// Builds the argument readers that pair a request's type name with a check of its JSON value.
// Readers made by shaped describe the fields as a RecordShape and leave the check to check_record;
// those made by owned call a read function of the panel or kxboard service. The dispatcher runs
// the check before the handler and puts its error into the refusal. No reader passes a parsed
// record on: a check only accepts or refuses, and handlers work from the raw arguments.
constexpr auto kRequired = FieldPresence::Required;
constexpr auto kOptional = FieldPresence::Optional;

// The shape is moved into shared storage that the closure captures, so it lives as long as any
// copy of the check does.
ArgumentReader shaped(RecordShape shape) {
    auto held = std::make_shared<const RecordShape>(std::move(shape));
    // The name is taken from held because shape has already been moved from.
    return ArgumentReader{held->name, [held](const json::Json& value) { return check_record(*held, value); }};
}

// Shorthand for a string field that has to be present.
FieldShape text(std::string_view name) { return {name, {}, String, kRequired}; }
// Shorthand for a string field that may be left out.
FieldShape optional_text(std::string_view name) { return {name, {}, String, kOptional}; }

// An owner's reader: its reading error is the reason.
template <typename Record>
ArgumentReader owned(std::string_view name, panel::RecordRead<Record> (*read)(const json::Json&)) {
    // The captured read is a plain function pointer, so the closure has no lifetime to look after.
    // The record it parses is dropped once it has shown that the value can be read.
    return ArgumentReader{name, [read](const json::Json& value) -> std::expected<void, std::string> {
                              auto record = read(value);
                              if (!record) return std::unexpected(std::move(record.error()));
                              return {};
                          }};
}

}  // namespace

ArgumentReader connect() {
    // Both fields are optional, so an empty object lacks nothing this shape requires.
    return shaped({"ConnectRequest", {{"mode", {}, ConnectionMode, kOptional}, optional_text("nodeName")}, false});
}
ArgumentReader select_node() { return shaped({"SelectNodeRequest", {text("groupName"), text("nodeName")}, true}); }
ArgumentReader verify_node_switch() {
    // Takes the fields of SelectNodeRequest plus a required previousNode.
    return shaped({"VerifyNodeSwitchRequest", {text("groupName"), text("nodeName"), text("previousNode")}, true});
}
ArgumentReader delay_test() {
    // Only nodeName is required; a timeoutMs that is sent has to pass as U32.
    return shaped({"DelayTestRequest", {text("nodeName"), {"timeoutMs", {}, U32, kOptional}}, true});
}
ArgumentReader route_mode() { return shaped({"RouteModeRequest", {{"mode", {}, RouteMode, kRequired}}, true}); }
ArgumentReader unlock_test() { return shaped({"UnlockTestRequest", {text("serviceId")}, true}); }
ArgumentReader failover_plan() {
    return shaped({"FailoverPlanRequest", {{"candidates", {}, CandidateList, kRequired}}, true});
}
ArgumentReader claude_protection_save() {
    // The switch must be sent each time, while either node name may be left out. The handler
    // parses the same value again with SaveRequest::from_json, so a field changed here must be
    // matched there.
    return shaped({"ClaudeProtectionSaveRequest",
                   {{"enabled", {}, Bool, kRequired}, optional_text("primary"), optional_text("backup")},
                   true});
}

ArgumentReader login_start() {
    // requestId and identifier are required; a request without account or password still passes
    // the presence rules.
    return shaped({"LoginStartRequest",
                   {text("requestId"), text("identifier"), optional_text("account"), optional_text("password")},
                   false});
}
ArgumentReader subscription_import() {
    return shaped({"SubscriptionImportRequest", {text("requestId"), text("sourceInput")}, false});
}
// Has the same fields as SubscriptionImportRequest but its own type name, which the command table
// test compares.
ArgumentReader source_add() { return shaped({"SourceAddRequest", {text("requestId"), text("sourceInput")}, false}); }
ArgumentReader subscription_refresh() { return shaped({"SubscriptionRefreshRequest", {text("requestId")}, false}); }
ArgumentReader source_switch() { return shaped({"SourceSwitchRequest", {text("requestId"), text("id")}, false}); }
// The source_refresh row uses this type too, so a field added here would also be demanded of that
// command.
ArgumentReader source_remove() { return shaped({"SourceRemoveRequest", {text("id")}, false}); }
ArgumentReader source_rename() { return shaped({"SourceRenameRequest", {text("id"), text("name")}, false}); }
ArgumentReader email_verify() {
    return shaped({"EmailVerifyRequest", {text("requestId"), text("email"), text("purpose")}, false});
}
ArgumentReader register_account() {
    // Only the invite code may be left out.
    return shaped({"RegisterRequest",
                   {text("requestId"), text("email"), text("password"), text("emailCode"), optional_text("inviteCode")},
                   false});
}
ArgumentReader forget_password() {
    // The four fields are those RegisterRequest requires, without its inviteCode.
    return shaped(
        {"ForgetRequest", {text("requestId"), text("email"), text("password"), text("emailCode")}, false});
}

// From here on the field rules belong to the services' read functions. The quoted names are
// matched literally by the command table test, so renaming one means changing the expected row as
// well.
ArgumentReader cancel_order() { return owned("CancelOrderRequest", panel::read_cancel_order_request); }
ArgumentReader checkout() { return owned("CheckoutRequest", panel::read_checkout_request); }
ArgumentReader save_order() { return owned("SaveOrderRequest", panel::read_save_order_request); }
ArgumentReader coupon_check() { return owned("CouponCheckRequest", panel::read_coupon_check_request); }
ArgumentReader create_ticket() { return owned("CreateTicketRequest", panel::read_create_ticket_request); }
ArgumentReader reply_ticket() { return owned("ReplyTicketRequest", panel::read_reply_ticket_request); }
ArgumentReader close_ticket() { return owned("CloseTicketRequest", panel::read_close_ticket_request); }
ArgumentReader ticket_detail() { return owned("TicketDetailRequest", panel::read_ticket_detail_request); }
ArgumentReader page() { return owned("PageRequest", panel::read_page_request); }
ArgumentReader change_password() { return owned("ChangePasswordRequest", panel::read_change_password_request); }
ArgumentReader reminder_update() { return owned("ReminderUpdateRequest", panel::read_reminder_update_request); }
ArgumentReader transfer() { return owned("TransferRequest", panel::read_transfer_request); }
ArgumentReader withdraw() { return owned("WithdrawRequest", panel::read_withdraw_request); }

ArgumentReader kx_subscription_update() {
    // This type name has no "Request" ending, and the expected row spells it the same way.
    return owned("KxSubscriptionUpdate", kxboard::read_kx_subscription_update);
}
ArgumentReader kx_id() { return owned("KxIdRequest", kxboard::read_kx_id_request); }
// Serves both kx_subscription_reset and kx_subscription_use.
ArgumentReader kx_use() { return owned("KxUseRequest", kxboard::read_kx_use_request); }
ArgumentReader kx_session() { return owned("KxSessionRequest", kxboard::read_kx_session_request); }
// Serves both the order preview and the order creation, so the two accept the same input.
ArgumentReader kx_order() { return owned("KxOrderRequest", kxboard::read_kx_order_request); }
ArgumentReader kx_giftcard() { return owned("KxGiftcardRequest", kxboard::read_kx_giftcard_request); }

}  // namespace corvent::client::dispatch::requests
