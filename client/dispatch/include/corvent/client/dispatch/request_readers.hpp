#pragma once
// One reader per request object the page sends under "request". The panel
// records and those of the second panel back end are read by their owners'
// own readers (both names of a field, a field given twice refused, the array
// form); the others by their shape here.
#include "corvent/client/dispatch/arguments.hpp"

namespace corvent::client::dispatch::requests {

// The connection and its nodes.
ArgumentReader connect();
ArgumentReader select_node();
ArgumentReader verify_node_switch();
ArgumentReader delay_test();
ArgumentReader route_mode();
ArgumentReader unlock_test();
ArgumentReader failover_plan();
ArgumentReader claude_protection_save();

// The account, its subscriptions and sources.
ArgumentReader login_start();
ArgumentReader subscription_import();
ArgumentReader source_add();
ArgumentReader subscription_refresh();
ArgumentReader source_switch();
ArgumentReader source_remove();
ArgumentReader source_rename();
ArgumentReader email_verify();
ArgumentReader register_account();
ArgumentReader forget_password();

// The account panel.
ArgumentReader cancel_order();
ArgumentReader checkout();
ArgumentReader save_order();
ArgumentReader coupon_check();
ArgumentReader create_ticket();
ArgumentReader reply_ticket();
ArgumentReader close_ticket();
ArgumentReader ticket_detail();
ArgumentReader page();
ArgumentReader change_password();
ArgumentReader reminder_update();
ArgumentReader transfer();
ArgumentReader withdraw();

// The second panel back end.
ArgumentReader kx_subscription_update();
ArgumentReader kx_id();
ArgumentReader kx_use();
ArgumentReader kx_session();
ArgumentReader kx_order();
ArgumentReader kx_giftcard();

}  // namespace corvent::client::dispatch::requests
