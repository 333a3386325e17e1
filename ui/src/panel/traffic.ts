// Grouping the panel's traffic log by local day and month, with the billed
// traffic of each record scaled by its server rate.

export interface TrafficLog {
  recordAt?: number;
  uploadBytes?: number;
  downloadBytes?: number;
  serverRate?: number | string | null;
  nodeName?: string | null;
}

export interface DayGroup {
  day: string;
  month: string;
  upload: number;
  download: number;
  billed: number;
  records: TrafficLog[];
}

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

/** The rate a record is billed at: a positive number, else 1. */
export function rateOf(log: TrafficLog): number {
  const rate = typeof log.serverRate === "string" ? Number(log.serverRate) : log.serverRate;
  return typeof rate === "number" && Number.isFinite(rate) && rate > 0 ? rate : 1;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Records with a positive time grouped by local day, newest day first. */
export function groupByDay(logs: TrafficLog[]): DayGroup[] {
  const days = new Map<string, DayGroup>();
  for (const log of logs) {
    const at = num(log.recordAt);
    if (at === 0) continue;
    const d = new Date(at >= 1e10 ? at : at * 1000);
    const month = `${d.getFullYear()}-${pad(d.getMonth() + 1)}`;
    const day = `${month}-${pad(d.getDate())}`;
    const group = days.get(day) ?? { day, month, upload: 0, download: 0, billed: 0, records: [] };
    const up = num(log.uploadBytes);
    const down = num(log.downloadBytes);
    group.upload += up;
    group.download += down;
    group.billed += (up + down) * rateOf(log);
    group.records.push(log);
    days.set(day, group);
  }
  return [...days.values()].sort((a, b) => (a.day < b.day ? 1 : -1));
}

/** The months present, newest first. */
export function monthsOf(days: DayGroup[]): string[] {
  return [...new Set(days.map((d) => d.month))];
}

export function monthTotals(days: DayGroup[], month: string) {
  const inMonth = days.filter((d) => d.month === month);
  return {
    upload: inMonth.reduce((sum, d) => sum + d.upload, 0),
    download: inMonth.reduce((sum, d) => sum + d.download, 0),
    billed: inMonth.reduce((sum, d) => sum + d.billed, 0),
  };
}
