#pragma once
// The page's commands of the second panel back end. Each checks its record first (so bad input is reported even
// when nobody is signed in), then builds its context and sends; success is the command's JSON result, every
// failure the text the page receives. Using or resetting a subscription ends in a source switch whose result,
// or null, is returned; the subscription link never leaves these commands.
#include "corvent/base/json.hpp"
#include "corvent/kxboard_service/kx_frame.hpp"
#include "corvent/kxboard_service/kx_requests.hpp"
#include "corvent/panel_service/panel_command_table.hpp"

namespace corvent::kxboard {

using panel::PanelResult;

// The largest number of characters of a trimmed subscription name the page may set.
inline constexpr std::size_t kKxRenameLimit = 32;
// What the page is told for a banned subscription.
inline constexpr std::string_view kBannedSubscriptionText = "该订阅已被停用";

PanelResult kx_subscriptions(const KxAccess& access);
PanelResult kx_subscription_update(const KxAccess& access, const KxSubscriptionUpdate& request);
PanelResult kx_subscription_new_period(const KxAccess& access, const KxIdRequest& request);
PanelResult kx_subscription_use(const KxAccess& access, const KxUseRequest& request);
PanelResult kx_subscription_reset(const KxAccess& access, const KxUseRequest& request);

PanelResult kx_sessions(const KxAccess& access);
PanelResult kx_session_delete(const KxAccess& access, const KxSessionRequest& request);
PanelResult kx_order_preview(const KxAccess& access, const KxOrderRequest& request);
PanelResult kx_order_create(const KxAccess& access, const KxOrderRequest& request);
PanelResult kx_giftcard_redeem(const KxAccess& access, const KxGiftcardRequest& request);

// The ten commands by name over the invoke call's argument object, the record read from "request" (the access
// must outlive the table).
panel::PanelCommandTable kx_command_table(const KxAccess& access);

}  // namespace corvent::kxboard
