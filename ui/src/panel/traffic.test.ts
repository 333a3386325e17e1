import { describe, expect, it } from "vitest";
import { groupByDay, monthTotals, monthsOf, rateOf } from "./traffic";

const at = (month: number, day: number, hour = 12) => Math.floor(new Date(2026, month, day, hour).getTime() / 1000);

describe("traffic records", () => {
  it.each([[2, 2], ["1.5", 1.5], [0, 1], [-3, 1], [null, 1], ["x", 1], [undefined, 1]])(
    "rate %j counts %d", (serverRate, rate) => expect(rateOf({ serverRate })).toBe(rate));

  const logs = [
    { recordAt: at(4, 1, 0), uploadBytes: 100, downloadBytes: 300, serverRate: 2 },
    { recordAt: at(4, 1, 23), uploadBytes: 10, downloadBytes: 0 },
    { recordAt: at(4, 2) * 1000, uploadBytes: 1, downloadBytes: 1, serverRate: 0.5 },
    { recordAt: at(3, 30), uploadBytes: 5, downloadBytes: 5, serverRate: 1 },
    { recordAt: 0, uploadBytes: 999, downloadBytes: 999 },
  ];

  it("groups by local day, newest first, and bills by rate", () => {
    expect(groupByDay(logs).map((d) => [d.day, d.upload, d.download, d.billed, d.records.length])).toEqual([
      ["2026-05-02", 1, 1, 1, 1],
      ["2026-05-01", 110, 300, 810, 2],
      ["2026-04-30", 5, 5, 10, 1],
    ]);
  });

  it("lists months newest first and sums one month", () => {
    const days = groupByDay(logs);
    expect(monthsOf(days)).toEqual(["2026-05", "2026-04"]);
    expect(monthTotals(days, "2026-05")).toEqual({ upload: 111, download: 301, billed: 811 });
  });
});
