// The client's commands the page may call, with the argument object each
// takes. Commands without an entry in CommandArgs take none.
import { invoke as rawInvoke } from "./bridge";
import type { ConnectionMode, RouteMode } from "./types";

export type CommandName =
  | "bundle_heartbeat" | "bundle_ready" | "update_status" | "update_check" | "update_install"
  | "update_set_auto_install" | "runtime_snapshot" | "runtime_failover_snapshot"
  | "runtime_set_failover_plan" | "claude_protection_snapshot" | "claude_protection_save"
  | "runtime_environment" | "runtime_set_proxy_port" | "runtime_network_probe" | "runtime_test_unlock"
  | "desktop_snapshot" | "desktop_set_close_to_tray" | "desktop_exit" | "connect" | "disconnect"
  | "runtime_select_node" | "runtime_verify_node_switch" | "runtime_test_delay" | "runtime_traffic"
  | "runtime_set_route_mode" | "runtime_route_mode" | "runtime_group_selections" | "runtime_diagnostics"
  | "runtime_retry_rule_providers" | "runtime_lost_selections_notice" | "helper_status" | "helper_install"
  | "helper_uninstall" | "helper_self_update" | "runtime_relaunch_as_admin" | "autostart_snapshot"
  | "autostart_set" | "autostart_take_resume" | "login_start" | "login_cancel" | "subscription_import"
  | "session_snapshot" | "profile_snapshot" | "runtime_configuration_matches" | "subscription_refresh"
  | "source_list" | "source_refresh" | "source_switch" | "source_add" | "source_remove" | "source_rename"
  | "account_logout" | "account_guest_config" | "account_send_email_verify" | "account_register"
  | "account_forget_password" | "service_notices" | "service_plans" | "service_orders" | "service_invite"
  | "service_tickets" | "service_invite_generate" | "service_order_cancel" | "service_ticket_create"
  | "service_ticket_reply" | "service_ticket_close" | "service_coupon_check" | "service_order_save"
  | "service_payment_methods" | "service_order_checkout" | "service_order_status" | "pay_window_open"
  | "pay_window_close" | "service_user_info" | "service_subscribe_detail" | "service_traffic_logs"
  | "service_commission_records" | "service_ticket_detail" | "service_change_password"
  | "service_update_reminders" | "service_commission_transfer" | "service_commission_withdraw"
  | "kx_subscriptions" | "kx_subscription_update" | "kx_subscription_new_period" | "kx_subscription_reset"
  | "kx_subscription_use" | "kx_sessions" | "kx_session_delete" | "kx_order_preview" | "kx_order_create"
  | "kx_giftcard_redeem";

type Req<T> = { request: T };
type WithRequestId = { requestId: string };
type IdNumber = { id: number } | { ticketId: number };

export interface CommandArgs {
  bundle_heartbeat: { rendered: boolean; visible: boolean };
  update_set_auto_install: { enabled: boolean };
  runtime_set_failover_plan: Req<{ candidates: { groupName: string; nodeName: string }[] }>;
  claude_protection_save: Req<{ enabled: boolean; primary?: string | null; backup?: string | null }>;
  runtime_set_proxy_port: { port: number };
  runtime_test_unlock: Req<{ serviceId: string }>;
  desktop_set_close_to_tray: { enabled: boolean };
  connect: Req<{ mode?: ConnectionMode | null; nodeName?: string | null }>;
  runtime_select_node: Req<{ groupName: string; nodeName: string }>;
  runtime_verify_node_switch: Req<{ groupName: string; nodeName: string; previousNode: string }>;
  runtime_test_delay: Req<{ nodeName: string; timeoutMs?: number | null }>;
  runtime_set_route_mode: Req<{ mode: RouteMode }>;
  runtime_group_selections: { groupNames: string[] };
  autostart_set: { enabled: boolean };
  login_start: Req<WithRequestId & { identifier: string; account?: string | null; password?: string | null }>;
  login_cancel: { requestId: string };
  subscription_import: Req<WithRequestId & { sourceInput: string }>;
  subscription_refresh: Req<WithRequestId>;
  source_refresh: Req<{ id: string }>;
  source_switch: Req<WithRequestId & { id: string }>;
  source_add: Req<WithRequestId & { sourceInput: string }>;
  source_remove: Req<{ id: string }>;
  source_rename: Req<{ id: string; name: string }>;
  account_send_email_verify: Req<WithRequestId & { email: string; purpose: string }>;
  account_register: Req<
    WithRequestId & { email: string; password: string; emailCode: string; inviteCode?: string | null }
  >;
  account_forget_password: Req<WithRequestId & { email: string; password: string; emailCode: string }>;
  service_order_cancel: Req<{ tradeNo: string }>;
  service_ticket_create: Req<{ subject: string; level: number; message: string }>;
  service_ticket_reply: Req<IdNumber & { message: string }>;
  service_ticket_close: Req<IdNumber>;
  service_coupon_check: Req<{ code: string; plan_id?: number | null }>;
  service_order_save: Req<{ plan_id: number; period: string; coupon_code?: string | null }>;
  service_order_checkout: Req<{ tradeNo: string; method: number }>;
  service_order_status: { tradeNo: string };
  pay_window_open: { url: string };
  service_commission_records: Req<{ page?: number | null }>;
  service_ticket_detail: Req<IdNumber>;
  service_change_password: Req<{ oldPassword: string; newPassword: string }>;
  service_update_reminders: Req<{ remindExpire?: number | null; remindTraffic?: number | null }>;
  service_commission_transfer: Req<{ transferAmount: number }>;
  service_commission_withdraw: Req<{ withdrawMethod: string; withdrawAccount: string }>;
  kx_subscription_update: Req<{
    id: number;
    name: string;
    autoRenewal: boolean;
    remindExpire: boolean;
    remindTraffic: boolean;
  }>;
  kx_subscription_new_period: Req<{ id: number }>;
  kx_subscription_reset: Req<WithRequestId & { id: number }>;
  kx_subscription_use: Req<WithRequestId & { id: number }>;
  kx_session_delete: Req<{ id: string }>;
  kx_order_preview: Req<KxOrderRequest>;
  kx_order_create: Req<KxOrderRequest>;
  kx_giftcard_redeem: Req<{ code: string; subscriptionId?: number | null }>;
}

interface KxOrderRequest {
  planId: number;
  period: string;
  couponCode?: string | null;
  subscriptionId?: number;
  immediate?: boolean;
}

/** The argument list of a command: its argument object, or nothing. */
export type ArgsOf<C extends CommandName> = C extends keyof CommandArgs ? [CommandArgs[C]] : [];

/** Calls a command of the client with its argument object. */
export function call<T = unknown, C extends CommandName = CommandName>(cmd: C, ...args: ArgsOf<C>): Promise<T> {
  return rawInvoke<T>(cmd, args[0]);
}
