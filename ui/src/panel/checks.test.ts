import { describe, expect, it } from "vitest";
import {
  checkoutRequestValid, cleanPaymentMethods, orderStatusText, panelDateText, resetDayText, safeRedirect, strictCheckout,
} from "./checks";

describe("payment methods", () => {
  it("keeps safe positive ids once, trims and cuts names, names unnamed ones", () => {
    const answer = [
      { id: 1, name: "  支付宝  " }, { id: 1, name: "重复" }, { id: 0, name: "零" }, { id: -2 }, { id: 2.5 },
      { id: "3", name: "文本" }, { id: 9007199254740992 }, { id: 4 }, { id: 5, name: "长".repeat(130) }, null,
    ];
    expect(cleanPaymentMethods(answer)).toEqual([
      { id: 1, name: "支付宝" }, { id: 4, name: "支付方式 4" }, { id: 5, name: "长".repeat(120) },
    ]);
  });

  it.each([[null], [{ id: 1 }], ["[]"]])("fails on %j", (answer) => {
    expect(() => cleanPaymentMethods(answer)).toThrow("invalid_response");
  });
});

describe("checkout", () => {
  it.each([
    ["a trade number of 128 characters", "a".repeat(128), 1, true],
    ["a trade number of 129 characters", "a".repeat(129), 1, false],
    ["letters, digits, _ and -", "T2026_01-ab", 7, true],
    ["an empty trade number", "", 1, false],
    ["a dot", "a.b", 1, false],
    ["a method of 0", "abc", 0, false],
    ["a fractional method", "abc", 1.5, false],
    ["a method as text", "abc", "1", false],
  ])("request with %s", (_label, tradeNo, method, valid) => {
    expect(checkoutRequestValid(tradeNo, method)).toBe(valid);
  });

  it.each([
    ["paid", { status: "paid" }, { kind: "paid" }],
    ["a QR content", { status: "qr", qr_content: "weixin://wxpay/x" }, { kind: "qr", content: "weixin://wxpay/x" }],
    ["a QR content of 4096 characters", { status: "qr", qr_content: "q".repeat(4096) }, { kind: "qr", content: "q".repeat(4096) }],
    ["an https redirect", { status: "redirect", redirect_url: "https://pay.example/a?b=1" },
      { kind: "redirect", url: "https://pay.example/a?b=1" }],
  ])("accepts %s", (_label, answer, expected) => expect(strictCheckout(answer)).toEqual(expected));

  it.each([
    ["an http redirect", { status: "redirect", redirect_url: "http://pay.example/" }],
    ["a redirect with user info", { status: "redirect", redirect_url: "https://u:p@pay.example/" }],
    ["a redirect with a user name", { status: "redirect", redirect_url: "https://u@pay.example/" }],
    ["a javascript address", { status: "redirect", redirect_url: "javascript:alert(1)" }],
    ["a QR content with a control character", { status: "qr", qr_content: "a\u0007b" }],
    ["a QR content with a new line", { status: "qr", qr_content: "a\nb" }],
    ["an empty QR content", { status: "qr", qr_content: "" }],
    ["a QR content of 4097 characters", { status: "qr", qr_content: "q".repeat(4097) }],
    ["an HTML form", { status: "form", html: "<form>" }],
    ["a text", "paid"],
    ["a list", [{ status: "paid" }]],
  ])("refuses %s", (_label, answer) => {
    expect(() => strictCheckout(answer)).toThrow("unsafe_checkout_response");
  });

  it.each([["https://a.example/x", "https://a.example/x"], ["HTTPS://A.EXAMPLE", "https://a.example/"], ["ftp://a", null], [7, null]])(
    "redirect %j", (value, url) => expect(safeRedirect(value)).toBe(url));
});

describe("dates and reset days", () => {
  it.each([
    ["seconds", 1767225600 + 43200, "2026-01-01"],
    ["milliseconds", (1767225600 + 43200) * 1000, "2026-01-01"],
    ["missing", null, "时间未提供"],
    ["zero", 0, "时间未提供"],
  ])("panel time in %s", (_label, value, text) => expect(panelDateText(value)).toBe(text));

  it.each([
    ["day 31 in February clamps to its last day", 31, new Date(2026, 1, 10), "每月 31 日 · 还剩 18 天"],
    ["a day later this month", 20, new Date(2026, 4, 10), "每月 20 日 · 还剩 10 天"],
    ["today moves to next month", 10, new Date(2026, 4, 10, 15), "每月 10 日 · 还剩 31 天"],
    ["a passed day in December moves into January", 5, new Date(2026, 11, 20), "每月 5 日 · 还剩 16 天"],
    ["day 0", 0, new Date(2026, 0, 1), "以套餐规则为准"],
    ["day 32", 32, new Date(2026, 0, 1), "以套餐规则为准"],
    ["no day", null, new Date(2026, 0, 1), "以套餐规则为准"],
  ])("%s", (_label, day, now, text) => expect(resetDayText(day, now)).toBe(text));

  it.each([[0, "待支付"], [3, "已完成"], [4, "已抵扣"], [9, "状态待确认"], ["0", "状态待确认"]])(
    "order status %j", (status, text) => expect(orderStatusText(status)).toBe(text));
});
