import { describe, expect, it } from "vitest";
import { autoStatusText, backoffMs, nextDue, repairRecord, shouldRefresh, type AutoRecord } from "./autoRefresh";

const at = (hour: number, minute = 0, day = 15) => new Date(2026, 5, day, hour, minute).getTime();
const record = (change: Partial<AutoRecord>): AutoRecord => ({ mode: "daily-random", time: "04:00", lastOkAt: 0, offsetMin: 240, ...change });
const HOUR = 3600000;

describe("next due time", () => {
  it.each([
    ["off", record({ mode: "off", lastOkAt: at(1) }), at(12), null],
    ["6 h, never refreshed", record({ mode: "hours-6" }), at(12), at(12)],
    ["6 h after a success", record({ mode: "hours-6", lastOkAt: at(9) }), at(12), at(15)],
    ["12 h after a success", record({ mode: "hours-12", lastOkAt: at(9) }), at(12), at(21)],
    ["fixed 04:00, success at 05:00 today → tomorrow", record({ mode: "daily-fixed", time: "04:00", lastOkAt: at(5) }), at(12), at(4, 0, 16)],
    ["fixed 04:00, success yesterday → today", record({ mode: "daily-fixed", time: "04:00", lastOkAt: at(5, 0, 14) }), at(12), at(4)],
    ["fixed 22:30, never refreshed and ahead → now", record({ mode: "daily-fixed", time: "22:30" }), at(12), at(12)],
    ["fixed 04:00, never refreshed and passed → 04:00", record({ mode: "daily-fixed", time: "04:00" }), at(12), at(4)],
    ["random at minute 600, success yesterday", record({ offsetMin: 600, lastOkAt: at(12, 0, 14) }), at(8), at(10)],
    ["random at minute 0, success at midnight", record({ offsetMin: 0, lastOkAt: at(0) }), at(8), at(0, 0, 16)],
  ])("%s", (_label, r, now, due) => expect(nextDue(r, now)).toBe(due));
});

describe("automatic refresh checks", () => {
  const opened = at(12);
  const base = { hidden: false, refreshing: false, openedAt: opened, retryAt: 0 };
  const r = record({ offsetMin: 600 });
  it.each([
    ["not before 60 s plus the offset modulo 540", { now: opened + 60000 + 60000 - 1 }, false],
    ["at 60 s plus the offset modulo 540", { now: opened + 120000 }, true],
    ["not while hidden", { now: opened + HOUR, hidden: true }, false],
    ["not while a refresh runs", { now: opened + HOUR, refreshing: true }, false],
    ["not before the next allowed retry", { now: opened + HOUR, retryAt: opened + HOUR + 1 }, false],
    ["after the retry time", { now: opened + HOUR, retryAt: opened + HOUR }, true],
  ])("%s", (_label, change, expected) => expect(shouldRefresh(r, { ...base, ...change })).toBe(expected));

  it("does nothing when the due time lies ahead", () => {
    const fresh = record({ mode: "hours-6", lastOkAt: opened });
    expect(shouldRefresh(fresh, { ...base, now: opened + 5 * HOUR })).toBe(false);
    expect(shouldRefresh(fresh, { ...base, now: opened + 6 * HOUR })).toBe(true);
  });

  it.each([[0, 0], [1, 15], [2, 60], [3, 180], [4, 360], [9, 360]])(
    "after %d failures waits %d minutes", (failures, minutes) => expect(backoffMs(failures)).toBe(minutes * 60000));
});

describe("stored record", () => {
  const random = () => 0.5;
  it.each([
    ["missing", null, { mode: "daily-random", time: "04:00", lastOkAt: 0, offsetMin: 720 }],
    ["not JSON", "{", { mode: "daily-random", time: "04:00", lastOkAt: 0, offsetMin: 720 }],
    ["a list", "[1]", { mode: "daily-random", time: "04:00", lastOkAt: 0, offsetMin: 720 }],
    ["valid", JSON.stringify({ mode: "hours-6", time: "23:59", lastOkAt: 5, offsetMin: 1439 }),
      { mode: "hours-6", time: "23:59", lastOkAt: 5, offsetMin: 1439 }],
    ["each bad field replaced alone", JSON.stringify({ mode: "weekly", time: "24:00", lastOkAt: 7, offsetMin: 1440 }),
      { mode: "daily-random", time: "04:00", lastOkAt: 7, offsetMin: 720 }],
    ["bad time and stamp, good mode", JSON.stringify({ mode: "off", time: "4:00", lastOkAt: -1, offsetMin: 3.5 }),
      { mode: "off", time: "04:00", lastOkAt: 0, offsetMin: 720 }],
    ["texts for numbers", JSON.stringify({ mode: "hours-12", time: "07:05", lastOkAt: "5", offsetMin: "3" }),
      { mode: "hours-12", time: "07:05", lastOkAt: 0, offsetMin: 720 }],
  ])("%s", (_label, raw, expected) => expect(repairRecord(raw, random)).toEqual(expected));
});

describe("setting status", () => {
  it.each([
    ["never and off", record({ mode: "off" }), at(12), "上次 尚未 · 下次 已关闭"],
    ["never and due", record({ mode: "hours-6" }), at(12), "上次 尚未 · 下次 即将更新"],
    ["a success and a later due time", record({ mode: "hours-6", lastOkAt: at(9, 5) }), at(12), "上次 6/15 09:05 · 下次 6/15 15:05"],
  ])("%s", (_label, r, now, text) => expect(autoStatusText(r, now)).toBe(text));
});
