// How the subscription page shows sources: relative update times, byte
// amounts, expiry dates and the tone of the usage bar.

/** An update time relative to now ("刚刚", "5 分钟前" …). */
export function relativeTime(at: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return "刚刚";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days} 天前`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months} 个月前`;
  return `${Math.max(1, Math.floor(days / 365))} 年前`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

/** Bytes in the largest fitting unit: two decimals below 10, one below 100, none above; bytes always two. */
export function bytesText(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 || value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(decimals)} ${UNITS[unit]}`;
}

export interface UsageLike {
  uploadBytes?: number | null;
  downloadBytes?: number | null;
  totalBytes?: number | null;
  expiresAt?: unknown;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** "used / total", only the used amount, or "额度未提供". */
export function usageText(usage: UsageLike | null | undefined): string {
  const up = usage?.uploadBytes;
  const down = usage?.downloadBytes;
  const hasUsed = finite(up) || finite(down);
  const used = (finite(up) ? up : 0) + (finite(down) ? down : 0);
  if (finite(usage?.totalBytes) && usage.totalBytes > 0) return `${bytesText(used)} / ${bytesText(usage.totalBytes)}`;
  return hasUsed ? bytesText(used) : "额度未提供";
}

/** The share used in percent (0–100), or null without a total. */
export function usagePercent(usage: UsageLike | null | undefined): number | null {
  const total = usage?.totalBytes;
  if (!finite(total) || total <= 0) return null;
  const used = (finite(usage?.uploadBytes) ? usage.uploadBytes : 0) + (finite(usage?.downloadBytes) ? usage.downloadBytes : 0);
  return Math.min(100, Math.max(0, (used / total) * 100));
}

export function barTone(percent: number): "normal" | "warn" | "danger" {
  if (percent >= 90) return "danger";
  if (percent >= 70) return "warn";
  return "normal";
}

/** An expiry value as milliseconds: numbers below 10^10 are seconds; other texts are dates; none → null. */
export function expiryMs(value: unknown): number | null {
  if (value === null || value === undefined || value === "" || value === 0) return null;
  let number: number;
  if (typeof value === "number") number = value;
  else if (typeof value === "string" && /^\d+$/.test(value.trim())) number = Number(value.trim());
  else if (typeof value === "string") {
    const parsed = Date.parse(value);
    return Number.isFinite(parsed) ? parsed : null;
  } else return null;
  if (!Number.isFinite(number) || number === 0) return null;
  return number < 1e10 ? number * 1000 : number;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The expiry as "YYYY-MM-DD" with "已到期 " when past, or "长期有效". */
export function expiryDateText(value: unknown, now: number): string {
  const at = expiryMs(value);
  if (at === null) return "长期有效";
  const d = new Date(at);
  const text = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return at <= now ? `已到期 ${text}` : text;
}
