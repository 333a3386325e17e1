// Prices, periods and amounts of the operator's panel. Amounts are whole
// cents and are only ever shown or parsed with integer arithmetic.

export const PERIODS = [
  ["month", "月付"],
  ["quarter", "季付"],
  ["half_year", "半年付"],
  ["year", "年付"],
  ["two_year", "两年付"],
  ["three_year", "三年付"],
  ["onetime", "一次性"],
] as const;

export type PeriodKey = (typeof PERIODS)[number][0];

export interface OfferedPeriod {
  key: PeriodKey;
  label: string;
  cents: number;
}

/** A plan price in cents: a finite, non-negative number or non-empty text of one; else null. */
export function priceCents(value: unknown): number | null {
  let number: number;
  if (typeof value === "number") number = value;
  else if (typeof value === "string" && value.trim() !== "") number = Number(value.trim());
  else return null;
  if (!Number.isFinite(number) || number < 0) return null;
  return Math.round(number);
}

export function offeredPeriods(plan: Record<string, unknown>): OfferedPeriod[] {
  const offered: OfferedPeriod[] = [];
  for (const [key, label] of PERIODS) {
    const cents = priceCents(plan[`${key}_price`]);
    if (cents !== null) offered.push({ key, label, cents });
  }
  return offered;
}

/** The label of a period key ("month" or "month_price"), or null when unknown. */
export function periodLabel(period: unknown): string | null {
  if (typeof period !== "string") return null;
  const key = period.endsWith("_price") ? period.slice(0, -"_price".length) : period;
  return PERIODS.find(([k]) => k === key)?.[1] ?? null;
}

/** Cents as "¥" and the yuan amount with two decimals. */
export function centsText(cents: unknown): string {
  const whole = typeof cents === "number" && Number.isFinite(cents) ? Math.round(cents) : 0;
  const sign = whole < 0 ? "-" : "";
  const abs = Math.abs(whole);
  return `¥${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}

/** Cents as a bare yuan amount ("12.30"), for limits in texts. */
export function yuanText(cents: number): string {
  return centsText(cents).slice(1);
}

export type YuanParse = { ok: true; cents: number } | { ok: false };

const YUAN = /^(\d{1,9})(?:\.(\d{1,2}))?$/;

/** A yuan amount typed by the user ("0.29") as cents, taken from the decimal text; 0 < cents <= maxCents. */
export function yuanToCents(text: string, maxCents: number): YuanParse {
  const match = YUAN.exec(text.trim());
  if (!match) return { ok: false };
  const fraction = (match[2] ?? "").padEnd(2, "0");
  const cents = Number(match[1]) * 100 + Number(fraction);
  if (cents <= 0 || cents > maxCents) return { ok: false };
  return { ok: true, cents };
}
