// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Connection } from "../state/connection";
import { LogsPage, redactedLog } from "./Logs";

afterEach(cleanup);

describe("logs page", () => {
  it("copies oldest first with addresses hidden", () => {
    const text = redactedLog([
      { time: "08:00:01", phase: "starting", message: "拉取 https://sub.example/x?token=1 中" },
      { time: "08:00:02", phase: "connected", message: "已连接 · 🇭🇰 HK 01 http://a.b" },
    ]);
    expect(text).toBe("08:00:01 正在连接 拉取 [链接已隐藏] 中\n08:00:02 已连接 已连接 · 🇭🇰 HK 01 [链接已隐藏]");
  });

  it("shows the empty state, then entries newest first", () => {
    const connection = new Connection();
    const { rerender } = render(<LogsPage connection={connection} />);
    expect(screen.getByText("暂无运行事件")).toBeTruthy();
    expect(screen.getByText("状态变化后会显示在这里，不记录节点密钥或账号信息")).toBeTruthy();
    connection.apply({ phase: "starting", message: "正在启动" });
    connection.apply({ phase: "connected", message: "<b>已连接</b>", activeNode: "HK 01" });
    rerender(<LogsPage connection={connection} />);
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items[0]).toContain("已连接<b>已连接</b> · HK 01");
    expect(items[1]).toContain("正在连接正在启动");
    expect(document.querySelector("b")).toBeNull();
  });
});
