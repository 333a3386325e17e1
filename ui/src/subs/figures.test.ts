import { describe, expect, it } from "vitest";
import { barTone, bytesText, expiryDateText, expiryMs, relativeTime, usageText } from "./figures";

describe("relative update times", () => {
  const now = 1_800_000_000_000;
  const ago = (seconds: number) => now - seconds * 1000;
  it.each([
    [0, "刚刚"], [59, "刚刚"], [60, "1 分钟前"], [3599, "59 分钟前"], [3600, "1 小时前"], [86399, "23 小时前"],
    [86400, "1 天前"], [29 * 86400, "29 天前"], [30 * 86400, "1 个月前"], [359 * 86400, "11 个月前"],
    [360 * 86400, "1 年前"], [800 * 86400, "2 年前"], [-100, "刚刚"],
  ])("%d seconds ago", (seconds, text) => expect(relativeTime(ago(seconds), now)).toBe(text));
});

describe("byte units", () => {
  it.each([
    [0, "0.00 B"], [1023, "1023.00 B"], [1024, "1.00 KB"], [10 * 1024, "10.0 KB"], [99.94 * 1024, "99.9 KB"],
    [100 * 1024, "100 KB"], [1.5 * 1024 ** 3, "1.50 GB"], [2 * 1024 ** 4, "2.00 TB"], [3 * 1024 ** 5, "3.00 PB"],
    [2048 * 1024 ** 5, "2048 PB"],
  ])("%d bytes", (bytes, text) => expect(bytesText(bytes)).toBe(text));

  it.each([
    ["used and total", { uploadBytes: 1024, downloadBytes: 1024, totalBytes: 1024 ** 3 }, "2.00 KB / 1.00 GB"],
    ["only the used amount", { uploadBytes: 0, downloadBytes: 512 }, "512.00 B"],
    ["a zero total", { downloadBytes: 512, totalBytes: 0 }, "512.00 B"],
    ["nothing", {}, "额度未提供"],
    ["no usage", null, "额度未提供"],
  ])("usage with %s", (_label, usage, text) => expect(usageText(usage)).toBe(text));

  it.each([[0, "normal"], [69.9, "normal"], [70, "warn"], [89.9, "warn"], [90, "danger"], [100, "danger"]])(
    "bar at %d %%", (percent, tone) => expect(barTone(percent)).toBe(tone));
});

describe("expiry", () => {
  const seconds = 1_900_000_000;
  it.each([
    ["seconds", seconds, seconds * 1000],
    ["milliseconds", seconds * 1000, seconds * 1000],
    ["digits as text", String(seconds), seconds * 1000],
    ["a date text", "2030-03-17T00:00:00Z", Date.UTC(2030, 2, 17)],
    ["an unparsable text", "soon", null],
    ["zero", 0, null],
    ["an empty text", "", null],
    ["null", null, null],
  ])("%s", (_label, value, ms) => expect(expiryMs(value)).toBe(ms));

  it.each([
    ["future", new Date(2030, 2, 7, 12).getTime(), "2030-03-07"],
    ["past", new Date(2020, 0, 2, 12).getTime(), "已到期 2020-01-02"],
    ["none", 0, "长期有效"],
  ])("date text %s", (_label, value, text) => expect(expiryDateText(value, Date.UTC(2026, 0, 1))).toBe(text));
});
