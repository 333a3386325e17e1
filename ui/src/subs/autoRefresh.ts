// The automatic subscription refresh: the stored record, when the next
// refresh is due, and how long failures keep it back.

export const AUTO_MODES = ["daily-random", "daily-fixed", "hours-6", "hours-12", "off"] as const;
export type AutoMode = (typeof AUTO_MODES)[number];

export interface AutoRecord {
  mode: AutoMode;
  time: string;
  lastOkAt: number;
  offsetMin: number;
}

const TIME = /^([01]\d|2[0-3]):([0-5]\d)$/;
const MINUTE = 60000;
const HOUR = 60 * MINUTE;

export const isTime = (value: unknown): value is string => typeof value === "string" && TIME.test(value);

export function randomOffset(random: () => number = Math.random): number {
  return Math.min(1439, Math.floor(random() * 1440));
}

/** The stored record with every invalid field replaced by its default. */
export function repairRecord(raw: unknown, random: () => number = Math.random): AutoRecord {
  let value: Record<string, unknown> = {};
  if (typeof raw === "string") {
    try {
      const parsed: unknown = JSON.parse(raw);
      if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) value = parsed as Record<string, unknown>;
    } catch {
      // an unreadable record gives the defaults
    }
  }
  const { mode, time, lastOkAt, offsetMin } = value;
  return {
    mode: AUTO_MODES.includes(mode as AutoMode) ? (mode as AutoMode) : "daily-random",
    time: isTime(time) ? time : "04:00",
    lastOkAt: Number.isSafeInteger(lastOkAt) && (lastOkAt as number) >= 0 ? (lastOkAt as number) : 0,
    offsetMin:
      Number.isInteger(offsetMin) && (offsetMin as number) >= 0 && (offsetMin as number) <= 1439
        ? (offsetMin as number)
        : randomOffset(random),
  };
}

const minuteOf = (time: string) => Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));

/** When the next refresh is due (milliseconds), or null when automatic refresh is off. */
export function nextDue(record: AutoRecord, now: number): number | null {
  if (record.mode === "off") return null;
  if (record.mode === "hours-6" || record.mode === "hours-12") {
    if (record.lastOkAt === 0) return now;
    return record.lastOkAt + (record.mode === "hours-6" ? 6 : 12) * HOUR;
  }
  const minute = record.mode === "daily-random" ? record.offsetMin : minuteOf(record.time);
  const today = new Date(now);
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const due = new Date(midnight.getFullYear(), midnight.getMonth(), midnight.getDate(), 0, minute).getTime();
  if (record.lastOkAt >= due) {
    const tomorrow = new Date(midnight.getFullYear(), midnight.getMonth(), midnight.getDate() + 1, 0, minute);
    return tomorrow.getTime();
  }
  if (record.lastOkAt === 0 && due > now) return now;
  return due;
}

const BACKOFF_MIN = [15, 60, 180, 360];

/** The pause after `failures` consecutive failed automatic refreshes. */
export function backoffMs(failures: number): number {
  if (failures <= 0) return 0;
  return BACKOFF_MIN[Math.min(failures, BACKOFF_MIN.length) - 1] * MINUTE;
}

/** The earliest time after the shell opened that an automatic refresh may start. */
export function startDelayMs(record: AutoRecord): number {
  return 60000 + (record.offsetMin % 540) * 1000;
}

export interface CheckInput {
  hidden: boolean;
  refreshing: boolean;
  now: number;
  openedAt: number;
  retryAt: number;
}

/** Whether a check at `now` starts an automatic refresh. */
export function shouldRefresh(record: AutoRecord, input: CheckInput): boolean {
  if (input.hidden || input.refreshing) return false;
  const due = nextDue(record, input.now);
  if (due === null || due > input.now) return false;
  if (input.now < input.retryAt) return false;
  return input.now - input.openedAt >= startDelayMs(record);
}

const pad = (n: number) => String(n).padStart(2, "0");
const stamp = (at: number) => {
  const d = new Date(at);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** "上次 … · 下次 …" for the setting row. */
export function autoStatusText(record: AutoRecord, now: number): string {
  const last = record.lastOkAt > 0 ? stamp(record.lastOkAt) : "尚未";
  const due = nextDue(record, now);
  const next = due === null ? "已关闭" : due <= now ? "即将更新" : stamp(due);
  return `上次 ${last} · 下次 ${next}`;
}
