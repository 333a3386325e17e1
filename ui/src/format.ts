// Figures as the pages show them.
import { dashboardTexts as t } from "./texts/dashboard";

export function rateText(bytesPerSecond: number): string {
  if (bytesPerSecond >= 1048576) return `${(bytesPerSecond / 1048576).toFixed(1)} MB/s`;
  if (bytesPerSecond >= 1024) return `${(bytesPerSecond / 1024).toFixed(1)} KB/s`;
  return `${Math.round(bytesPerSecond)} B/s`;
}

/** A byte count as {value, unit}: KB without decimals, MB with one, GB and TB with two. */
export function sizeParts(bytes: number): { value: string; unit: string } {
  const KB = 1024;
  const MB = KB * 1024;
  const GB = MB * 1024;
  const TB = GB * 1024;
  if (bytes >= TB) return { value: (bytes / TB).toFixed(2), unit: "TB" };
  if (bytes >= GB) return { value: (bytes / GB).toFixed(2), unit: "GB" };
  if (bytes >= MB) return { value: (bytes / MB).toFixed(1), unit: "MB" };
  return { value: Math.round(bytes / KB).toFixed(0), unit: "KB" };
}

export interface Quota {
  value: string;
  unit: string;
  percent: number | null;
  note: string | null;
}

export function quotaOf(usage: { uploadBytes?: number | null; downloadBytes?: number | null; totalBytes?: number | null } | null | undefined): Quota {
  const total = usage?.totalBytes;
  if (typeof total !== "number" || !Number.isFinite(total)) {
    return { value: t.quotaUnknown, unit: "", percent: null, note: t.quotaPending };
  }
  if (total <= 0) return { value: "0", unit: "GB", percent: 0, note: t.quotaNone };
  const used = (usage?.uploadBytes ?? 0) + (usage?.downloadBytes ?? 0);
  const remaining = Math.max(0, total - used);
  return { ...sizeParts(remaining), percent: Math.round((remaining / total) * 100), note: null };
}

/** The expiry text of a subscription; `expiresAt` in seconds below 10^10, else milliseconds. */
export function expiryText(expiresAt: number | null | undefined, now: number = Date.now()): string {
  if (expiresAt === null || expiresAt === undefined || !Number.isFinite(expiresAt)) return t.expiryMissing;
  if (expiresAt === 0) return t.expiryNever;
  const at = expiresAt < 1e10 ? expiresAt * 1000 : expiresAt;
  const left = at - now;
  if (left <= 0) return t.expiryPast;
  const day = 86400000;
  if (left <= day) return t.expirySoon;
  return `${Math.floor(left / day)}${t.expiryDaysSuffix}`;
}

const IPV4_MASKED = /^(\d{1,3})\.\*\*\*\.\*\*\*\.(\d{1,3})$/;
const IPV6_MASKED = /^[0-9a-fA-F]{1,4}:…:[0-9a-fA-F]{1,4}$/;

/** Whether an exit address is masked as the client must send it. */
export function isMaskedAddress(text: unknown): boolean {
  if (typeof text !== "string") return false;
  const v4 = IPV4_MASKED.exec(text);
  if (v4) return Number(v4[1]) <= 255 && Number(v4[2]) <= 255;
  return IPV6_MASKED.test(text);
}

const pad = (n: number) => String(n).padStart(2, "0");

export function durationText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`;
}

export function clockText(at: number): string {
  const d = new Date(at);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function shortClockText(at: number): string {
  const d = new Date(at);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
