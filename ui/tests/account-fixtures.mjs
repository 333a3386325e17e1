// Panel, source and sign-in answers for the account page tests.
import { profile, session } from "./fixtures.mjs";

export const signedOut = { authenticated: false };

export const guestRules = { registerEnabled: true, emailVerifyEnabled: true, inviteRequired: false };

export const sources = [
  { id: "imp-1", name: "机场 A", active: true, home: false, host: "a.example",
    stats: { usage: { uploadBytes: 5 * 2 ** 30, downloadBytes: 70 * 2 ** 30, totalBytes: 100 * 2 ** 30, expiresAt: 4102444800 }, updatedAtMs: 0 } },
  { id: "home", name: "Halvera", active: false, home: true, host: null,
    stats: { usage: { uploadBytes: 2 ** 30, downloadBytes: 2 ** 30, totalBytes: 200 * 2 ** 30, expiresAt: 0 }, updatedAtMs: 0 } },
  { id: "imp-2", name: "机场 B", active: false, home: false, host: "b.example", stats: null },
];

export const switched = { session: { ...session, profile } };

export const notices = [
  { id: 1, title: "维护通知", content: "<p>今晚 <b>维护</b></p><img src=x onerror=\"window.__pwned=1\">&lt;script&gt;window.__pwned=2&lt;/script&gt;",
    tags: ["维护"], created_at: 1767225600 },
  { id: 2, title: "", content: "", tags: null, created_at: 1767225600 },
];

export const plans = [
  { id: 7, name: "标准套餐", description: "<p>适合日常</p>", transfer_enable: 100, device_limit: 3,
    month_price: 1500, quarter_price: "4000", year_price: 0, half_year_price: "", onetime_price: -1 },
  { id: 8, name: "空套餐", content: "无周期", transfer_enable: null, month_price: "abc" },
];

export const orders = [
  { id: 1, trade_no: "T2026A", plan: { name: "标准套餐" }, total_amount: 1500, status: 0, period: "month_price",
    created_at: 1767225600, expired_at: 1767229200 },
  { id: 2, trade_no: "T2026B", plan: null, total_amount: 29, status: 3, period: "weird", created_at: 1767225600 },
];

export const invite = { codes: [{ id: 1, code: "ABCD", status: 0, pv: 12 }], stat: [3, 12345, 500, 20, 2900] };

export const tickets = [
  { id: 5, subject: "无法连接", status: 0, updated_at: 1767225600 },
  { id: 6, subject: "已解决的问题", status: 1, updated_at: 1767225600 },
];

export const user = { email: "user@example.com", balance: 1234, commissionBalance: 2900, expiredAt: 4102444800, remindExpire: true, remindTraffic: false };
export const planSummary = { planId: 7, planName: "标准套餐", expiredAt: 4102444800, upload: 2 ** 30, download: 3 * 2 ** 30, transferEnable: 100 * 2 ** 30, resetDay: 31 };
export const kxSubscriptions = [
  { id: 11, name: "", plan_name: "标准套餐", plan_id: 7, is_primary: true, banned: false, expired_at: 4102444800,
    transfer_enable: 100 * 2 ** 30, upload: 2 ** 30, download: 2 ** 30, device_limit: 3, auto_renewal: false,
    remind_expire: true, remind_traffic: false, allow_new_period: true },
];
export const devices = [
  { id: "s1", ua: "Windows 客户端", ip: "203.0.113.9", login_at: 1767225600, current: true },
  { id: "s2", ua: null, ip: null, login_at: 1767225600, current: false },
];
const day = (d, h) => Math.floor(new Date(2026, 4, d, h).getTime() / 1000);
export const trafficLogs = [
  { recordAt: day(1, 10), uploadBytes: 2 ** 20, downloadBytes: 3 * 2 ** 20, serverRate: 2, nodeName: "香港 01" },
  { recordAt: day(2, 11), uploadBytes: 2 ** 20, downloadBytes: 2 ** 20, serverRate: null, nodeName: null },
];

export function panelAnswers() {
  return {
    source_list: { value: sources },
    service_notices: { value: notices },
    service_plans: { value: plans },
    service_orders: { value: orders },
    service_invite: { value: invite },
    service_tickets: { value: tickets },
    service_user_info: { value: user },
    service_subscribe_detail: { value: planSummary },
    service_traffic_logs: { value: trafficLogs },
    service_payment_methods: { value: [{ id: 1, name: "支付宝" }, { id: 2, name: " 微信 " }] },
    kx_subscriptions: { value: kxSubscriptions },
    kx_sessions: { value: devices },
    kx_order_preview: { value: { price: 1500, coupon: 0, user_discount: 100, surplus: 0, balance: 0, total: 1400 } },
  };
}
