import { describe, expect, it } from "vitest";
import { delayText, delayTone, runBatch, sortNodes, timeoutFor, type DelayStatus } from "./delay";

const at = 0;
describe("delay texts and tones", () => {
  it.each<[string, DelayStatus | undefined, boolean, string]>([
    ["nothing", undefined, false, "未测速"],
    ["testing", { phase: "testing", updatedAt: at }, false, "测速中"],
    ["testing with a message", { phase: "testing", updatedAt: at, message: "建立连接中" }, false, "建立连接中"],
    ["timeout", { phase: "error", updatedAt: at, message: "request Timeout" }, false, "超时"],
    ["timed out", { phase: "error", updatedAt: at, message: "dial TIMED OUT" }, true, "超时"],
    ["超时", { phase: "error", updatedAt: at, message: "连接超时" }, false, "超时"],
    ["other error", { phase: "error", updatedAt: at, message: "refused" }, false, "不可用"],
    ["other error on a card", { phase: "error", updatedAt: at, message: "refused" }, true, "失败"],
    ["success", { phase: "success", updatedAt: at, delayMs: 87 }, false, "87 ms"],
    ["zero", { phase: "success", updatedAt: at, delayMs: 0 }, false, "未测速"],
  ])("%s", (_label, status, onCard, text) => {
    expect(delayText(status, onCard)).toBe(text);
  });

  it.each([
    [1, "fast"], [120, "fast"], [121, "good"], [260, "good"], [261, "slow"], [450, "slow"], [451, "poor"],
  ])("%i ms is %s", (delayMs, tone) => {
    expect(delayTone({ phase: "success", delayMs, updatedAt: at })).toBe(tone);
  });

  it("gives no tone without a good result", () => {
    expect(delayTone({ phase: "error", updatedAt: at })).toBe("none");
    expect(delayTone(undefined)).toBe("none");
  });

  it.each([["fraw", 15000], ["FRAW", 15000], ["vmess", 5000], [undefined, 5000]])("limit of %s", (p, ms) => {
    expect(timeoutFor(p)).toBe(ms);
  });
});

describe("batches", () => {
  it("runs at most four at once, then retries the failures with at most two", async () => {
    const names = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "a"];
    const failing = new Set(["b", "e", "j"]);
    let running = 0;
    const peaks: number[] = [];
    const calls: string[] = [];
    let pass = 1;
    await runBatch(names, async (name) => {
      calls.push(name);
      running += 1;
      peaks[pass] = Math.max(peaks[pass] ?? 0, running);
      await new Promise((r) => setTimeout(r, 1));
      running -= 1;
      if (calls.length === 10) pass = 2;
      return !failing.has(name);
    });
    expect(calls.slice(0, 10).sort()).toEqual(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"]);
    expect(calls.slice(10)).toEqual(["b", "e", "j"]);
    expect(peaks[1]).toBe(4);
    expect(peaks[2]).toBe(2);
  });
});

describe("node sorts", () => {
  const nodes = ["节点10", "节点2", "节点1", "b", "a"].map((name) => ({ name }));
  const delays: Record<string, DelayStatus> = {
    节点10: { phase: "success", delayMs: 300, updatedAt: at },
    节点2: { phase: "error", updatedAt: at },
    b: { phase: "success", delayMs: 50, updatedAt: at },
    a: { phase: "success", delayMs: 300, updatedAt: at },
  };
  it.each([
    ["default", ["节点10", "节点2", "节点1", "b", "a"]],
    ["delay", ["b", "节点10", "a", "节点1", "节点2"]],
  ] as const)("%s", (order, names) => {
    expect(sortNodes(nodes, order, delays).map((n) => n.name)).toEqual(names);
  });

  it("sorts names with numbers in numeric order", () => {
    const sorted = sortNodes(nodes, "name", {}).map((n) => n.name);
    expect(sorted.indexOf("节点1")).toBeLessThan(sorted.indexOf("节点2"));
    expect(sorted.indexOf("节点2")).toBeLessThan(sorted.indexOf("节点10"));
  });
});
