import { describe, expect, it } from "vitest";
import { durationText, expiryText, isMaskedAddress, quotaOf, rateText, sizeParts } from "./format";

describe("units", () => {
  it.each([
    [0, "0 B/s"], [1023.4, "1023 B/s"], [1024, "1.0 KB/s"], [1536, "1.5 KB/s"], [1048576, "1.0 MB/s"], [5e6, "4.8 MB/s"],
  ])("rate %d", (rate, text) => {
    expect(rateText(rate)).toBe(text);
  });

  it.each([
    [512, "1", "KB"], [1024 * 500, "500", "KB"], [1048576 * 1.25, "1.3", "MB"],
    [1073741824 * 2.5, "2.50", "GB"], [1099511627776 * 1.234, "1.23", "TB"],
  ])("size %d", (bytes, value, unit) => {
    expect(sizeParts(bytes)).toEqual({ value, unit });
  });

  it.each([
    ["missing total", { uploadBytes: 1 }, { value: "—", unit: "", percent: null, note: "流量信息待同步" }],
    ["zero total", { totalBytes: 0 }, { value: "0", unit: "GB", percent: 0, note: "暂无可用流量" }],
    ["overused", { totalBytes: 100, uploadBytes: 80, downloadBytes: 80 }, { value: "0", unit: "KB", percent: 0, note: null }],
    ["a quarter used", { totalBytes: 4 * 1073741824, uploadBytes: 1073741824 }, { value: "3.00", unit: "GB", percent: 75, note: null }],
  ])("quota with %s", (_label, usage, quota) => {
    expect(quotaOf(usage)).toEqual(quota);
  });
});

describe("expiry", () => {
  const now = Date.UTC(2026, 0, 1);
  const day = 86400;
  it.each([
    ["missing", null, "有效期待同步"],
    ["zero", 0, "长期有效"],
    ["past seconds", now / 1000 - 1, "套餐已到期"],
    ["within a day", now / 1000 + day, "即将到期"],
    ["days in seconds", now / 1000 + 10 * day + 5, "10 天后到期"],
    ["days in milliseconds", now + 3 * day * 1000 + 5000, "3 天后到期"],
  ])("%s", (_label, at, text) => {
    expect(expiryText(at as number | null, now)).toBe(text);
  });
});

describe("masked exit addresses", () => {
  it.each([
    ["203.***.***.7", true], ["255.***.***.255", true], ["256.***.***.1", false], ["203.0.113.7", false],
    ["203.***.***", false], ["2001:…:7334", true], ["2001:...:7334", false], ["20011:…:1", false],
    ["", false], [null, false],
  ])("%j is masked: %s", (text, masked) => {
    expect(isMaskedAddress(text)).toBe(masked);
  });
});

describe("connection clock", () => {
  it.each([[0, "00:00:00"], [61000, "00:01:01"], [3723999, "01:02:03"], [-5, "00:00:00"]])("%d ms", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});
