import { describe, expect, it } from "vitest";
import type { PanelLoad } from "../../state/usePanelLoad";
import { statusText } from "./StatusLine";

const at = new Date(2026, 0, 1, 9, 5).getTime();
const load = (change: Partial<PanelLoad<unknown>>): PanelLoad<unknown> =>
  ({ value: undefined, phase: "idle", updatedAt: null, error: null, reload: async () => undefined, ...change });

describe("panel load status", () => {
  it.each([
    ["nothing read yet", load({}), "尚未读取"],
    ["a first load", load({ phase: "loading" }), "正在同步"],
    ["a reload with data shown", load({ phase: "loading", value: [] }), "正在后台更新"],
    ["a failure without data", load({ phase: "failed" }), "同步失败"],
    ["a failure keeping data", load({ phase: "failed", value: [1] }), "刷新失败，显示上次数据"],
    ["a success", load({ phase: "ok", value: [], updatedAt: at }), "更新于 09:05"],
  ])("%s", (_label, value, text) => expect(statusText(value)).toBe(text));
});
