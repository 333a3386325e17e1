// The shell and the connection pages in Chromium against the bridge double.
// Usage: node --test connection.test.mjs (options by environment:
// UI_TEST_DIST, UI_TEST_CHROMIUM, UI_TEST_SCREENSHOTS).
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { connected, disconnected, profile, session } from "../fixtures.mjs";
import { calls, emit, heldCount, launch, maxInFlight, openPage, option, release, setAnswer, startServer } from "./harness.mjs";

const dist = option("dist");
const screenshots = option("screenshots");
let browser;
let server;
let url;
const open = [];
const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

before(async () => {
  ({ server, url } = await startServer(dist));
  browser = await launch(option("chromium", "/usr/bin/chromium"));
});
after(async () => {
  await browser?.close();
  server?.close();
});

async function page(options) {
  const opened = await openPage(browser, url, options);
  open.push(opened);
  return opened;
}

async function done({ context, check }) {
  assert.deepEqual(await check(), []);
  await context.close();
}

const phaseText = (p) => p.locator("#sidebar-phase");
const power = (p) => p.locator("button.power");
const seriousAxeFindings = (p) =>
  p.evaluate(async (source) => {
    if (!window.axe) new Function(source)();
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, axeSource).catch((error) => [`axe could not run: ${error.message}`]);
const until = async (fn, message) => {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(message);
};

describe("state polling", () => {
  it("shows checking and keeps the power button disabled until a poll succeeds", async () => {
    const opened = await page({ answers: { runtime_snapshot: { reject: "runtime down" } } });
    const p = opened.page;
    await p.getByText("正在检查", { exact: true }).first().waitFor();
    assert.equal(await phaseText(p).textContent(), "正在检查");
    assert.equal(await power(p).isDisabled(), true);
    assert.match(await power(p).getAttribute("aria-label"), /^正在检查，/);
    await setAnswer(p, "runtime_snapshot", { value: disconnected });
    await p.clock.runFor(1100);
    await until(async () => (await phaseText(p).textContent()) === "未连接", "no good poll applied");
    assert.equal(await power(p).isDisabled(), false);
    assert.match(await power(p).getAttribute("aria-label"), /未连接，轻触连接/);
    await done(opened);
  });

  it("discards a poll answered after a connect began", async () => {
    const opened = await page({ answers: { connect: { hold: true } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "first poll");
    await setAnswer(p, "runtime_snapshot", { hold: true });
    await p.clock.runFor(1100);
    await until(async () => (await heldCount(p, "runtime_snapshot")) === 1, "poll not held");
    await power(p).click();
    await until(async () => (await heldCount(p, "connect")) === 1, "connect not sent");
    await release(p, "runtime_snapshot", { value: { phase: "failed", message: "旧状态" } });
    await p.clock.runFor(50);
    assert.equal(await phaseText(p).textContent(), "未连接");
    await release(p, "connect", { value: connected });
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connect answer");
    assert.deepEqual(await calls(p, "connect"), [{ request: { mode: "system_proxy", nodeName: null } }]);
    await done(opened);
  });

  it("stops the heartbeat at its first failure", async () => {
    const opened = await page({ answers: { bundle_heartbeat: { reject: "gone" } } });
    const p = opened.page;
    await until(async () => (await calls(p, "bundle_heartbeat")).length === 1, "first heartbeat");
    await p.clock.runFor(16000);
    assert.equal((await calls(p, "bundle_heartbeat")).length, 1);
    assert.equal((await calls(p, "bundle_ready")).length, 1);
    await done(opened);
  });
});

describe("shell", () => {
  it("shows the shutdown veto for a text and for a connection error", async () => {
    const opened = await page();
    const p = opened.page;
    await phaseText(p).waitFor();
    await emit(p, "runtime-shutdown-veto", "代理仍在运行");
    await p.getByRole("alert").filter({ hasText: "网络设置尚未安全恢复，已保留程序：代理仍在运行" }).waitFor();
    await emit(p, "runtime-shutdown-veto", { code: "proxy_restore_failed", requiresRecovery: false });
    await p.getByText("网络设置尚未安全恢复，已保留程序：网络设置尚未安全恢复，请先恢复网络。").waitFor();
    await done(opened);
  });

  it("hides the services item for a proxy-only session", async () => {
    const opened = await page({ answers: { session_snapshot: { value: { ...session, proxyOnly: true } } } });
    const p = opened.page;
    const nav = p.getByRole("navigation");
    await nav.getByRole("button", { name: "连接" }).waitFor();
    assert.equal(await nav.getByRole("button", { name: "服务", exact: true }).count(), 0);
    assert.equal(await nav.getByRole("button", { name: "服务检测" }).count(), 1);
    await done(opened);
  });

  it("works with storage that throws", async () => {
    const opened = await page({
      before: (p) =>
        p.addInitScript(() => {
          Object.defineProperty(window, "localStorage", { get() { throw new Error("denied"); } });
        }),
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "page did not start");
    assert.equal(await p.getByRole("radio", { name: "系统代理" }).getAttribute("aria-checked"), "true");
    await done(opened);
  });

  it("resumes once in the recorded mode", async () => {
    const running = { ...connected, mode: "local_proxy" };
    const opened = await page({ answers: { autostart_take_resume: { value: "local_proxy" }, connect: { value: running } } });
    const p = opened.page;
    await until(async () => (await calls(p, "connect")).length === 1, "not resumed");
    await setAnswer(p, "runtime_snapshot", { value: running });
    await until(async () => (await phaseText(p).textContent()) === "已连接", "not connected");
    await p.clock.runFor(5000);
    assert.equal((await calls(p, "autostart_take_resume")).length, 1);
    assert.deepEqual(await calls(p, "connect"), [{ request: { mode: "local_proxy", nodeName: null } }]);
    assert.equal(await power(p).locator(".power-state").textContent(), "代理就绪");
    await done(opened);
  });
});

describe("connection action", () => {
  it("stops a restart unless the disconnect answered disconnected", async () => {
    const opened = await page({
      answers: { runtime_snapshot: { value: connected }, disconnect: { value: { phase: "recovery_required", mode: "system_proxy", message: "需要恢复" } } },
    });
    const p = opened.page;
    await p.getByRole("button", { name: "重启代理" }).click();
    await until(async () => (await calls(p, "disconnect")).length === 1, "no disconnect");
    await p.clock.runFor(100);
    assert.equal((await calls(p, "connect")).length, 0);
    await done(opened);
  });

  it("shows the error text of a failed connect", async () => {
    const opened = await page({ answers: { connect: { reject: { code: "permission_required", requiresRecovery: false } } } });
    const p = opened.page;
    await until(async () => !(await power(p).isDisabled()), "power");
    await power(p).click();
    await p.getByRole("alert").filter({ hasText: "当前模式需要管理员权限，请以管理员身份运行Halvera。" }).waitFor();
    await p.getByRole("button", { name: "以管理员身份重启" }).click();
    await until(async () => (await calls(p, "runtime_relaunch_as_admin")).length === 1, "no relaunch");
    await done(opened);
  });

  it("asks for TUN authorisation, reports a failure, then relaunches as administrator", async () => {
    const opened = await page({
      answers: { helper_status: { value: { availability: "not_installed" } }, helper_install: { reject: "拒绝" } },
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "start");
    await p.getByRole("radio", { name: "TUN" }).click();
    await p.getByText("开启 TUN 需要一次系统授权：点「授权并开启」后 Windows 会弹出确认框。授权一次后，以后开关 TUN 不再弹窗，也不用重启客户端。").waitFor();
    await p.getByRole("button", { name: "授权并开启" }).click();
    await p.getByText("未能启用免提权 TUN（拒绝）。也可以改用管理员权限重启客户端后使用 TUN。").waitFor();
    assert.equal((await calls(p, "connect")).length, 0);
    await p.getByRole("radio", { name: "TUN" }).click();
    await until(async () => (await calls(p, "runtime_relaunch_as_admin")).length === 1, "no relaunch");
    await done(opened);
  });
});

describe("node page", () => {
  const tenNodes = Array.from({ length: 10 }, (_, i) => ({ name: `节点${i + 1}`, protocol: "ss" }));
  const tenProfile = { nodes: tenNodes, groups: [{ name: "选择", type: "select", members: tenNodes.map((n) => n.name) }], ruleGroups: ["选择"] };

  it("tests a batch with at most four, then retries failures with at most two", async () => {
    const opened = await page({ answers: { profile_snapshot: { value: tenProfile }, runtime_test_delay: { hold: true } } });
    const p = opened.page;
    await p.getByRole("navigation").getByRole("button", { name: "节点" }).click();
    await p.getByRole("button", { name: "测速当前组" }).click();
    const failing = new Set(["节点2", "节点5", "节点9"]);
    let answered = 0;
    while (answered < 13) {
      await until(async () => (await heldCount(p, "runtime_test_delay")) > 0, `stalled after ${answered}`);
      const next = await p.evaluate(() => window.__double.held.find((h) => h.cmd === "runtime_test_delay").args.request);
      const fail = failing.has(next.nodeName);
      await release(p, "runtime_test_delay", fail ? { reject: "timeout" } : { value: { nodeName: next.nodeName, delayMs: 100 } });
      answered += 1;
    }
    const sent = (await calls(p, "runtime_test_delay")).map((a) => a.request.nodeName);
    assert.deepEqual(sent.slice(10), ["节点2", "节点5", "节点9"]);
    assert.equal(await maxInFlight(p, "runtime_test_delay"), 4);
    await p.clock.runFor(200);
    await p.locator('[data-node="节点2"]').getByText("超时").waitFor();
    await done(opened);
  });

  it("restores the previous node when the switch is rolled back", async () => {
    const opened = await page({
      answers: {
        runtime_snapshot: { value: connected },
        runtime_select_node: { value: { groupName: "节点选择", nodeName: "🇯🇵 日本 02", previousNode: "🇭🇰 HK 香港 01" } },
        runtime_verify_node_switch: { value: { outcome: "rolledBack", message: "握手失败" } },
      },
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await p.getByRole("navigation").getByRole("button", { name: "节点" }).click();
    await p.locator('[data-node="🇯🇵 日本 02"]').click();
    await p.getByText("节点首连失败，已切回 🇭🇰 HK 香港 01：握手失败").waitFor();
    assert.equal(await p.locator('[data-node="🇭🇰 HK 香港 01"]').getAttribute("aria-pressed"), "true");
    assert.deepEqual(await calls(p, "runtime_verify_node_switch"), [
      { request: { groupName: "节点选择", nodeName: "🇯🇵 日本 02", previousNode: "🇭🇰 HK 香港 01" } },
    ]);
    await done(opened);
  });
});

describe("node page list style", () => {
  const media = { name: "流媒体", type: "select", selectedNode: "UK 伦敦 04", members: ["UK 伦敦 04", "新加坡 03", "DIRECT"] };
  const twoRuleGroups = { ...profile, groups: [...profile.groups, media], ruleGroups: ["节点选择", "流媒体"] };
  const answers = { profile_snapshot: { value: twoRuleGroups }, session_snapshot: { value: { ...session, profile: twoRuleGroups } } };
  const nodePage = (p) => p.getByRole("navigation").getByRole("button", { name: "节点" }).click();
  const sections = (p) => p.locator("#node-list section").evaluateAll((all) =>
    all.map((s) => [s.querySelector("h3").firstChild.textContent.trim(), [...s.querySelectorAll("[data-node]")].map((n) => n.dataset.node)]));
  const region = (p, name) => p.getByRole("region", { name: new RegExp(`^${name}`) });

  it("shows the groups one after another, keeps the style and chooses within the right group", async () => {
    const opened = await page({ answers: { ...answers, runtime_select_node: { value: { groupName: "流媒体", nodeName: "新加坡 03" } } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "start");
    await nodePage(p);
    await p.getByRole("tab", { name: /流媒体/ }).waitFor();
    await p.getByRole("button", { name: "显示选项" }).click();
    await p.getByRole("combobox", { name: /^风格/ }).selectOption("list");
    assert.equal(await p.getByRole("tablist").count(), 0);
    const all = profile.groups[0].members;
    assert.deepEqual(await sections(p), [["节点选择", all], ["流媒体", media.members]]);
    assert.equal(await p.evaluate(() => localStorage.getItem("quendara.nodesStyle.v1")), "list");
    await p.reload();
    await nodePage(p);
    await region(p, "流媒体").waitFor();
    assert.equal(await region(p, "流媒体").locator('[data-node="UK 伦敦 04"]').getAttribute("aria-pressed"), "true");
    assert.equal(await region(p, "节点选择").locator('[data-node="🇭🇰 HK 香港 01"]').getAttribute("aria-pressed"), "true");
    await region(p, "流媒体").locator('[data-node="新加坡 03"]').click();
    await p.getByText("已选择 流媒体 → 新加坡 03，连接后生效。").waitFor();
    assert.deepEqual(await calls(p, "runtime_select_node"), [{ request: { groupName: "流媒体", nodeName: "新加坡 03" } }]);
    assert.equal(await region(p, "流媒体").locator('[data-node="新加坡 03"]').getAttribute("aria-pressed"), "true");
    assert.equal(await region(p, "节点选择").locator('[data-node="新加坡 03"]').getAttribute("aria-pressed"), "false");
    await p.getByRole("button", { name: "子策略组 1" }).click();
    await region(p, "自动测速").getByText("此组由内核按延迟或故障自动选择，不能手动指定。").waitFor();
    assert.equal(await region(p, "节点选择").getByText("此组由内核", { exact: false }).count(), 0);
    assert.deepEqual(await seriousAxeFindings(p), []);
    await done(opened);
  });

  it("searches across the groups and leaves out those without a hit", async () => {
    const opened = await page({ answers, before: (p) => p.addInitScript(() => localStorage.setItem("quendara.nodesStyle.v1", "list")) });
    const p = opened.page;
    await nodePage(p);
    await region(p, "流媒体").waitFor();
    const cases = [
      ["trojan", [["节点选择", ["🇯🇵 日本 02"]]]],
      ["伦敦", [["节点选择", ["UK 伦敦 04"]], ["流媒体", ["UK 伦敦 04"]]]],
      ["direct", [["节点选择", ["DIRECT"]], ["流媒体", ["DIRECT"]]]],
      ["nothing like this", []],
    ];
    for (const [query, expected] of cases) {
      await p.getByRole("searchbox").fill(query);
      assert.deepEqual(await sections(p), expected, query);
    }
    assert.equal(await p.getByText("没有匹配的节点。").count(), 1);
    await done(opened);
  });

  it("tests from a group's own button exactly the nodes that group reaches", async () => {
    const opened = await page({
      answers,
      before: (p) => p.addInitScript(() => {
        localStorage.setItem("quendara.nodesStyle.v1", "list");
        window.__double.answers.runtime_test_delay = (args) => ({ value: { nodeName: args.request.nodeName, delayMs: 80 } });
      }),
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "start");
    await nodePage(p);
    await region(p, "流媒体").getByRole("button", { name: "测速当前组" }).click();
    await until(async () => (await calls(p, "runtime_test_delay")).length === 2, "group not tested");
    await p.clock.runFor(200);
    const tested = (await calls(p, "runtime_test_delay")).map((a) => a.request.nodeName);
    assert.deepEqual(tested.sort(), ["UK 伦敦 04", "新加坡 03"].sort());
    await region(p, "节点选择").locator('[data-node="UK 伦敦 04"]').getByText("80 ms").waitFor();
    await done(opened);
  });
});

describe("node labels and search", () => {
  it("shows flags and labels, information entries as automatic, and searches with the keyboard", async () => {
    const opened = await page();
    const p = opened.page;
    await p.getByRole("navigation").getByRole("button", { name: "节点" }).click();
    const hk = p.locator('[data-node="🇭🇰 HK 香港 01"]');
    assert.equal(await hk.locator(".node-label").textContent(), "香港 01");
    assert.equal(await hk.locator("img.flag").count(), 1);
    assert.equal(await p.locator('[data-node="UK 伦敦 04"] .node-label').textContent(), "伦敦 04");
    const info = p.locator('[data-node="剩余流量：120 GB"]');
    assert.equal(await info.locator(".node-label").textContent(), "自动选择");
    assert.equal(await info.locator(".flag, .flag-emoji").count(), 0);
    await p.locator("body").press("/");
    await p.keyboard.type("trojan");
    assert.deepEqual(await p.locator("[data-node]").evaluateAll((all) => all.map((n) => n.dataset.node)), ["🇯🇵 日本 02"]);
    await p.keyboard.press("Escape");
    assert.equal(await p.getByRole("searchbox").inputValue(), "");
    assert.equal(await p.locator("[data-node]").count(), 7);
    await p.getByRole("button", { name: "子策略组 1" }).click();
    await p.getByRole("tab", { name: /自动测速/ }).click();
    await p.getByText("此组由内核按延迟或故障自动选择，不能手动指定。").waitFor();
    await p.getByRole("button", { name: "收起" }).waitFor();
    await done(opened);
  });
});

describe("subscription refresh", () => {
  it("restarts a connection whose configuration no longer matches", async () => {
    const newProfile = { ...profile, nodes: profile.nodes.slice(0, 2) };
    const opened = await page({
      answers: {
        runtime_snapshot: { value: connected },
        subscription_refresh: { value: { session: { ...session, profile: newProfile }, profile: newProfile } },
        disconnect: { value: disconnected },
        connect: { value: connected },
        runtime_lost_selections_notice: { value: "" },
      },
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await setAnswer(p, "runtime_configuration_matches", { value: false });
    await p.getByRole("button", { name: "更新订阅" }).click();
    await p.getByText("订阅已更新，代理已自动重启并应用新配置。").waitFor();
    assert.equal((await calls(p, "disconnect")).length, 1);
    assert.deepEqual(await calls(p, "connect"), [{ request: { mode: "system_proxy", nodeName: null } }]);
    await done(opened);
  });

  it("shows the failure text of a refresh", async () => {
    const opened = await page({ answers: { subscription_refresh: { reject: { code: "timeout" } } } });
    const p = opened.page;
    await p.getByRole("button", { name: "更新订阅" }).click();
    await p.getByText("订阅下载超时，已保留原配置，请检查网络后重试。").waitFor();
    await done(opened);
  });
});

describe("dashboard notices", () => {
  it("shows failing rule sets after the second failing check and retries them", async () => {
    const failing = { items: [{ id: "ruleSets", title: "规则集", detail: "规则集下载失败", status: "fail", retryable: true }] };
    const opened = await page({
      answers: {
        runtime_snapshot: { value: connected },
        runtime_diagnostics: { value: failing },
        runtime_retry_rule_providers: { value: { items: [{ id: "ruleSets", status: "ok" }] } },
      },
    });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await p.clock.runFor(21000);
    assert.equal((await calls(p, "runtime_diagnostics")).length, 1);
    assert.equal(await p.getByText("规则集下载失败").count(), 0);
    await p.clock.runFor(20000);
    await p.getByText("规则集下载失败").waitFor();
    await p.getByRole("button", { name: "重试", exact: true }).click();
    await until(async () => (await p.getByText("规则集下载失败").count()) === 0, "notice kept");
    await done(opened);
  });

  it("tells of a downloaded update and follows the update events", async () => {
    const opened = await page({ answers: { update_status: { value: { phase: "ready", version: "1.2.0", autoInstall: true } } } });
    const p = opened.page;
    await p.getByText("新版本 1.2.0 已下载好，下次启动客户端时会自动安装。").waitFor();
    await emit(p, "update-phase", { phase: "ready", version: "1.2.1", autoInstall: false });
    await p.getByText("新版本 1.2.1 已下载好，可以到设置里点「立即更新」。").waitFor();
    await p.getByRole("button", { name: "查看" }).click();
    assert.equal(await p.locator("h1").textContent(), "设置");
    await done(opened);
  });

  it("moves the connection mode switch with the arrow keys", async () => {
    const opened = await page({ answers: { helper_status: { value: { availability: "ready" } } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "未连接", "start");
    await p.getByRole("radio", { name: "系统代理" }).focus();
    await p.keyboard.press("ArrowRight");
    assert.equal(await p.getByRole("radio", { name: "TUN" }).getAttribute("aria-checked"), "true");
    assert.equal(await p.evaluate(() => document.activeElement.textContent), "TUN");
    assert.equal(await p.evaluate(() => localStorage.getItem("quendara.proxyMode.v1")), "tun");
    await done(opened);
  });
});

describe("route mode", () => {
  it("reports a read-back that differs from the choice", async () => {
    const opened = await page({ answers: { runtime_snapshot: { value: connected } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await p.getByText("规则模式").waitFor();
    await p.getByRole("radio", { name: "全局" }).click();
    await p.getByText("切换未生效，当前为规则模式。").waitFor();
    assert.deepEqual(await calls(p, "runtime_set_route_mode"), [{ request: { mode: "global" } }]);
    await done(opened);
  });

  it("sends nothing for the confirmed choice", async () => {
    const opened = await page({ answers: { runtime_snapshot: { value: connected } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await p.getByText("规则模式").waitFor();
    await p.getByRole("radio", { name: "规则" }).click();
    await p.clock.runFor(100);
    assert.deepEqual(await calls(p, "runtime_set_route_mode"), []);
    await done(opened);
  });
});

describe("service availability", () => {
  it("tests all services in groups of four", async () => {
    const opened = await page({ answers: { runtime_snapshot: { value: connected }, runtime_test_unlock: { hold: true } } });
    const p = opened.page;
    await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
    await p.getByRole("navigation").getByRole("button", { name: "服务检测" }).click();
    await until(async () => !(await p.getByRole("button", { name: "测试 Claude" }).isDisabled()), "page not usable");
    await p.getByRole("button", { name: "测试全部" }).click();
    for (let group = 0; group < 3; group++) {
      await until(async () => (await heldCount(p, "runtime_test_unlock")) === 4, `group ${group}`);
      await p.clock.runFor(50);
      assert.equal(await heldCount(p, "runtime_test_unlock"), 4);
      for (let i = 0; i < 4; i++) {
        await release(p, "runtime_test_unlock", { value: { status: "supported", message: "ok", statusCode: 200, elapsedMs: 42 } });
      }
    }
    await until(async () => (await p.locator('[data-status="supported"]').count()) === 12, "not all supported");
    assert.equal((await calls(p, "runtime_test_unlock")).length, 12);
    assert.equal(await p.locator('[data-service="netflix"] .service-status').textContent(), "入口可访问");
    await done(opened);
  });

  it("marks every service failed while not connected", async () => {
    const opened = await page();
    const p = opened.page;
    await p.getByRole("navigation").getByRole("button", { name: "服务检测" }).click();
    await p.getByText("请先连接代理。测试请求不会绕过Halvera的本地代理。").waitFor();
    await p.getByRole("button", { name: "测试全部" }).click();
    assert.equal(await p.getByText("请先连接代理后再测试").count(), 12);
    assert.deepEqual(await calls(p, "runtime_test_unlock"), []);
    await done(opened);
  });
});

describe("accessibility and screenshots", () => {
  const pages = [["dashboard", "连接"], ["proxies", "节点"], ["unlock", "服务检测"], ["logs", "日志"]];

  for (const [width, height] of [[1360, 840], [640, 560]]) {
    it(`finds nothing serious and saves the pages at ${width}x${height}`, async () => {
      const opened = await page({ viewport: { width, height }, answers: { runtime_snapshot: { value: connected } } });
      const p = opened.page;
      await until(async () => (await phaseText(p).textContent()) === "已连接", "connected");
      if (screenshots) await mkdir(screenshots, { recursive: true });
      for (const [id, label] of pages) {
        await p.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();
        await p.clock.runFor(1500);
        await p.evaluate(() => document.fonts.ready);
        assert.deepEqual(await seriousAxeFindings(p), [], `${id} at ${width}x${height}`);
        if (screenshots) await p.screenshot({ path: path.join(screenshots, `${id}-${width}x${height}.png`) });
      }
      await done(opened);
    });
  }
});
void profile;
