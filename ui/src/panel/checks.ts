// Checks on what the panel answers before the page acts on it: payment
// methods, checkout requests and answers, dates and the traffic reset day.

export interface PaymentMethod {
  id: number;
  name: string;
}

const isSafeId = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;

/** The usable payment methods; an answer that is not a list fails with "invalid_response". */
export function cleanPaymentMethods(answer: unknown): PaymentMethod[] {
  if (!Array.isArray(answer)) throw "invalid_response";
  const seen = new Set<number>();
  const methods: PaymentMethod[] = [];
  for (const entry of answer) {
    const id = (entry as { id?: unknown } | null)?.id;
    if (!isSafeId(id) || seen.has(id)) continue;
    seen.add(id);
    const raw = (entry as { name?: unknown }).name;
    const name = typeof raw === "string" ? [...raw.trim()].slice(0, 120).join("") : "";
    methods.push({ id, name: name || `支付方式 ${id}` });
  }
  return methods;
}

const TRADE_NO = /^[A-Za-z0-9_-]{1,128}$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** Whether a trade number and method may be sent to the checkout. */
export function checkoutRequestValid(tradeNo: unknown, method: unknown): boolean {
  return typeof tradeNo === "string" && TRADE_NO.test(tradeNo) && isSafeId(method);
}

/** The https address of a redirect, or null when it is not one the browser may open. */
export function safeRedirect(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return null;
  return url.href;
}

export type Checkout =
  | { kind: "paid" }
  | { kind: "qr"; content: string }
  | { kind: "redirect"; url: string };

/** A checkout answer after the strict checks; anything else throws "unsafe_checkout_response". */
export function strictCheckout(answer: unknown): Checkout {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) throw "unsafe_checkout_response";
  const record = answer as Record<string, unknown>;
  if (record.status === "paid") return { kind: "paid" };
  if (record.status === "qr") {
    const content = record.qr_content;
    const length = typeof content === "string" ? [...content].length : 0;
    if (typeof content === "string" && length >= 1 && length <= 4096 && !CONTROL.test(content)) {
      return { kind: "qr", content };
    }
  }
  if (record.status === "redirect") {
    const url = safeRedirect(record.redirect_url);
    if (url !== null) return { kind: "redirect", url };
  }
  throw "unsafe_checkout_response";
}

const pad = (n: number) => String(n).padStart(2, "0");

/** A panel time (seconds, or milliseconds from 10^10) as a local Date, or null when missing. */
export function panelTime(value: unknown): Date | null {
  const number = typeof value === "string" && /^\d+$/.test(value) ? Number(value) : value;
  if (typeof number !== "number" || !Number.isFinite(number) || number <= 0) return null;
  return new Date(number >= 1e10 ? number : number * 1000);
}

export function dayText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function minuteText(date: Date): string {
  return `${dayText(date)} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A panel time as a date text, or "时间未提供". */
export function panelDateText(value: unknown): string {
  const date = panelTime(value);
  return date ? dayText(date) : "时间未提供";
}

const DAY_MS = 86400000;

/** The traffic reset text of a day of the month. */
export function resetDayText(day: unknown, now: Date = new Date()): string {
  if (!Number.isInteger(day) || (day as number) < 1 || (day as number) > 31) return "以套餐规则为准";
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const on = (year: number, month: number) => {
    const length = new Date(year, month + 1, 0).getDate();
    return new Date(year, month, Math.min(day as number, length));
  };
  let next = on(today.getFullYear(), today.getMonth());
  if (next <= today) next = on(today.getFullYear(), today.getMonth() + 1);
  const days = Math.round((next.getTime() - today.getTime()) / DAY_MS);
  return `每月 ${day} 日 · 还剩 ${days} 天`;
}

const ORDER_STATUS: Record<number, string> = { 0: "待支付", 1: "处理中", 2: "已取消", 3: "已完成", 4: "已抵扣" };

export function orderStatusText(status: unknown): string {
  return typeof status === "number" && Object.hasOwn(ORDER_STATUS, status) ? ORDER_STATUS[status] : "状态待确认";
}
