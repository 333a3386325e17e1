import { describe, expect, it } from "vitest";
import { qrModules } from "./Qr";

// The 7×7 finder pattern in a corner: a dark ring, a light ring and a dark 3×3 centre.
const finderAt = (modules: boolean[][], top: number, left: number) =>
  Array.from({ length: 7 }, (_, r) => Array.from({ length: 7 }, (_, c) => modules[top + r][left + c]));
const FINDER = Array.from({ length: 7 }, (_, r) => Array.from({ length: 7 }, (_, c) => {
  const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
  return ring !== 2;
}));

describe("QR modules", () => {
  it.each([
    ["a payment address", "https://pay.example/qr?id=1"],
    ["a scheme of a payment app", "weixin://wxpay/bizpayurl?pr=abc"],
    ["Chinese text as UTF-8", "支付订单 T2026"],
  ])("encodes %s as a square with three finder patterns", (_label, content) => {
    const modules = qrModules(content)!;
    const n = modules.length;
    expect((n - 17) % 4).toBe(0);
    expect(modules.every((row) => row.length === n)).toBe(true);
    expect(finderAt(modules, 0, 0)).toEqual(FINDER);
    expect(finderAt(modules, 0, n - 7)).toEqual(FINDER);
    expect(finderAt(modules, n - 7, 0)).toEqual(FINDER);
  });

  it("gives longer contents a larger symbol", () => {
    expect(qrModules("a".repeat(300))!.length).toBeGreaterThan(qrModules("a")!.length);
  });

  it("cannot encode more than a symbol holds", () => {
    expect(qrModules("x".repeat(4000))).toBeNull();
  });
});
