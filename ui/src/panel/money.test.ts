import { describe, expect, it } from "vitest";
import { centsText, offeredPeriods, periodLabel, priceCents, yuanToCents } from "./money";

describe("plan prices", () => {
  it.each([
    ["an empty month price and a zero year price offer only the year", { month_price: "", year_price: 0 }, [["year", "年付", 0]]],
    ["a negative price is not offered", { month_price: -100, quarter_price: 900 }, [["quarter", "季付", 900]]],
    ["a text that is no number is not offered", { month_price: "abc", onetime_price: "1500" }, [["onetime", "一次性", 1500]]],
    ["infinite and null prices are not offered", { month_price: Infinity, year_price: null }, []],
    ["periods come in their fixed order", { three_year_price: 3, month_price: 1, half_year_price: 2 },
      [["month", "月付", 1], ["half_year", "半年付", 2], ["three_year", "三年付", 3]]],
  ])("%s", (_label, plan, expected) => {
    expect(offeredPeriods(plan).map((p) => [p.key, p.label, p.cents])).toEqual(expected);
  });

  it.each([[" 12 ", 12], ["", null], ["  ", null], [true, null], ["1e3", 1000], [-0.4, null]])(
    "price value %j", (value, cents) => expect(priceCents(value)).toBe(cents));

  it.each([["month", "月付"], ["year_price", "年付"], ["two_year_price", "两年付"], ["weekly", null], [3, null]])(
    "period %j", (period, label) => expect(periodLabel(period)).toBe(label));
});

describe("cents as yuan", () => {
  it.each([[0, "¥0.00"], [29, "¥0.29"], [1000, "¥10.00"], [123456789, "¥1234567.89"], [-5, "¥-0.05"], ["7", "¥0.00"]])(
    "%j cents", (cents, text) => expect(centsText(cents)).toBe(text));
});

describe("yuan typed by the user", () => {
  const max = 100000000000;
  it.each([
    ["0.29", 29], ["0.1", 10], ["12", 1200], [" 3.05 ", 305], ["999999999.99", 99999999999],
  ])("%j is %d cents", (text, cents) => expect(yuanToCents(text, max)).toEqual({ ok: true, cents }));

  it.each([
    ["three decimals", "0.001", max], ["ten integer digits", "1000000000", max], ["zero", "0.00", max],
    ["a negative amount", "-1", max], ["more than is available", "5.01", 500], ["no digits before the point", ".5", max],
    ["an exponent", "1e2", max], ["empty", "", max],
  ])("refuses %s", (_label, text, limit) => expect(yuanToCents(text, limit)).toEqual({ ok: false }));

  it("takes exactly the available amount", () => expect(yuanToCents("5.00", 500)).toEqual({ ok: true, cents: 500 }));
});
