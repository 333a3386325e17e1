// The connection pages end to end: the real page, served by the client's test
// build under Wine and shown in Chromium, driven as a user drives it (clicks
// and typing), with the stand-in operator servers, the stand-in probe
// services and the stand-in core behind it. One client runs through the
// cases in order: import a subscription on the sign-in page, connect from the
// dashboard in system_proxy, traffic, the exit tile, a node switch, delay
// figures, the route mode, logs, a shutdown veto,
// disconnect, then the resume of both recorded modes. Runs inside
// with-standins:
//
// node connection.e2e.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder>
//   [--screenshots <folder>] [--only <case>] [--system-proxy]
//
// --only runs one case after the cases it builds on. The connection runs in
// local_proxy (the mode the page keeps in its storage) unless --system-proxy
// is given: the test build refreshes WinINet after writing Internet
// Settings, which Wine refuses (ERROR_INTERNET_INCORRECT_HANDLE_TYPE), so a
// system_proxy connect there ends in recovery_required. With --system-proxy
// the same cases run in system_proxy and check Internet Settings, and the
// resume of a "system_proxy" marker runs too.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import {
  LIMIT_MS, StandinClient, loadChromium, openClientPage, readOptions, waitFor,
} from "../../../tests/client-standin/standin_client.mjs";
import { control, getThroughProxy, portAccepts } from "../../../tests/client-standin/dispatch_e2e_support.mjs";
import { coreMixedPort, coreState, internetSettings, proxyValues } from "./connection-support.mjs";

const options = readOptions(["client", "launcher", "wine-run", "chromium", "ui"]);
if (!process.env.CORVENT_STANDIN_CONTROL) throw new Error("run inside tests/standin-operator/with-standins (no CORVENT_STANDIN_CONTROL)");
const chromium = loadChromium(options.ui);
const SYSTEM_PROXY = options["system-proxy"] === true;
const MODE = SYSTEM_PROXY ? "system_proxy" : "local_proxy";
const work = mkdtempSync(join(tmpdir(), "corvent-ui-e2e-connection-"));

// A1 answers delay tests slowly enough to show a figure, A3 fails them.
const SUBSCRIPTION = `proxies:
  - {name: A1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: p, x-standin-delay: 40}
  - {name: A2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: p, x-standin-delay: 70}
  - {name: A3, type: ss, server: 127.0.0.1, port: 8390, cipher: aes-128-gcm, password: p, x-standin-fail: true}
proxy-groups:
  - {name: Pick, type: select, proxies: [A1, A2, A3]}
rules:
  - MATCH,Pick
`;
const LINK = "https://subs.test/s/conn";
const VETO = "网络设置尚未安全恢复，已保留程序：网络设置尚未安全恢复，请先恢复网络。";

let browser;
let client;
let page;
let hook;
const shared = {};  // what a case leaves for later ones

// ---- the page as a user sees it -------------------------------------------------------------------------------

const phaseText = () => page.locator("#sidebar-phase");
const power = () => page.locator("button.power");
const openNav = (label) => page.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();
// The host's runtime snapshot, asked on the page's channel with an id the
// page never uses (its own replies are left to it), for failure messages.
function hostSnapshot() {
  return page.evaluate(() => new Promise((settle) => {
    const id = 2 ** 40;
    const listener = (event) => {
      const message = typeof event.data === "string" ? JSON.parse(event.data) : event.data;
      if (message?.kind !== "reply" || message.id !== id) return;
      window.chrome.webview.removeEventListener("message", listener);
      settle(message.ok ? message.value : { rejected: message.error });
    };
    window.chrome.webview.addEventListener("message", listener);
    window.chrome.webview.postMessage({ kind: "invoke", id, cmd: "runtime_snapshot", args: {} });
    setTimeout(() => settle("no reply"), 20_000);
  }));
}

// Waits for the sidebar's phase; a timeout names what the page showed instead.
async function untilPhase(text, limit = 60_000) {
  try {
    await waitFor(`the phase ${text}`, async () => (await phaseText().textContent().catch(() => null)) === text, limit);
  } catch (error) {
    const shown = await phaseText().textContent().catch(() => "(none)");
    const alerts = await page.getByRole("alert").allTextContents().catch(() => []);
    const snapshot = await hostSnapshot().catch((e) => `unreadable: ${e.message}`);
    throw new Error(`${error.message}; the page shows ${JSON.stringify(shown)}, alerts ${JSON.stringify(alerts)}; ` +
      `the host's snapshot ${JSON.stringify(snapshot)}`);
  }
}
const settings = () => internetSettings(options["wine-run"]);

async function waitEnabled(locator, what) {
  await waitFor(what, async () => (await locator.count()) > 0 && !(await locator.isDisabled()));
}

async function connectFromDashboard() {
  await openNav("连接");
  await untilPhase("未连接");
  await waitEnabled(power(), "the power button enabled");
  await power().click();
  await untilPhase("已连接");
}

async function disconnectFromDashboard() {
  await openNav("连接");
  await waitEnabled(power(), "the power button enabled while connected");
  await power().click();
  await untilPhase("未连接");
}

// The port of the system proxy the client wrote ("127.0.0.1:<port>").
function systemProxyPort(values) {
  const match = (values.ProxyServer ?? "").match(/^REG_SZ 127\.0\.0\.1:(\d+)$/);
  assert.ok(match, `no local proxy server: ${JSON.stringify(proxyValues(values))}`);
  return Number(match[1]);
}

// ---- the cases, in order --------------------------------------------------------------------------------------

const CASES = [
  {
    name: "page",
    about: "the client starts without a session and its window shows the sign-in page",
    async run() {
      await control("POST", "/__reset", {});
      shared.before = settings();
      client = new StandinClient(options, { work, local: join(work, "local"), name: "connection" });
      ({ page, hook } = await openClientPage(browser, client));
      await page.setViewportSize({ width: 1360, height: 840 });
      page.on("pageerror", (error) => { shared.pageErrors = [...(shared.pageErrors ?? []), String(error)]; });
      await page.getByRole("heading", { name: "欢迎回来" }).waitFor({ timeout: LIMIT_MS });
    },
  },
  {
    name: "import",
    needs: ["page"],
    about: "a link imported on the sign-in page is fetched from subs.test and opens the dashboard",
    async run() {
      await control("POST", "/__subs", { conn: { body: SUBSCRIPTION, disposition: "attachment; filename=Conn.yaml" } });
      // The connection mode the dashboard starts with, as the page keeps it.
      await page.evaluate((mode) => localStorage.setItem("quendara.proxyMode.v1", mode), MODE);
      await page.getByRole("button", { name: "导入其他机场订阅" }).click();
      await page.getByLabel("订阅链接").fill(LINK);
      await page.getByRole("button", { name: "导入并进入" }).click();
      await untilPhase("未连接");
      await waitEnabled(power(), "the power button enabled");
      assert.match(await power().getAttribute("aria-label"), /^未连接，轻触连接$/);
      // An imported link is a proxy-only session: no services page.
      assert.equal(await page.getByRole("navigation").getByRole("button", { name: "服务", exact: true }).count(), 0);
      const fetched = (await control("GET", "/__log")).entries
        .filter((e) => e.listener === "subs.test:443" && e.target === "/s/conn");
      assert.ok(fetched.length >= 1, "the link was not fetched from subs.test");
    },
  },
  {
    name: "connect",
    needs: ["import"],
    about: `the power button connects in ${MODE}: the page shows it, Internet Settings follow the mode, traffic passes`,
    async run() {
      await connectFromDashboard();
      const values = settings();
      if (SYSTEM_PROXY) {
        assert.equal(await page.locator(".mode-label").textContent(), "系统代理");
        assert.match(await power().getAttribute("aria-label"), /^已连接，\d/);
        assert.equal(values.ProxyEnable, "REG_DWORD 0x1", JSON.stringify(proxyValues(values)));
        assert.equal(values.ProxyOverride, "REG_SZ <local>;localhost;127.*");
        shared.port = systemProxyPort(values);
      } else {
        assert.equal(await page.locator(".mode-label").textContent(), "本机代理");
        assert.equal(await power().locator(".power-state").textContent(), "代理就绪");
        assert.match(await power().getAttribute("aria-label"), /^代理就绪，\d/);
        assert.deepEqual(proxyValues(values), proxyValues(shared.before));
        shared.port = coreMixedPort(options.client);
      }
      assert.deepEqual(await getThroughProxy(shared.port, "/through-the-system-proxy"), { status: 200, body: "plain" });
      if (options.screenshots) {
        mkdirSync(options.screenshots, { recursive: true });
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(options.screenshots, "e2e-dashboard-connected-1360x840.png") });
      }
    },
  },
  {
    name: "traffic",
    needs: ["connect"],
    about: "requests through the proxy show as a download rate and connections on the dashboard",
    async run() {
      const figures = page.locator(".traffic dd");
      await figures.first().waitFor();
      const download = await waitFor("a download rate above zero", async () => {
        await getThroughProxy(shared.port, "/traffic");
        const text = await figures.nth(1).textContent();
        return text !== "0 B/s" && text;
      });
      assert.match(download, /^\d+(\.\d)? (B|KB|MB)\/s$/);
    },
  },
  {
    name: "exit_tile",
    needs: ["connect"],
    about: "the exit tile shows the probe stand-in's address masked and its country",
    async run() {
      const tile = page.locator(".tile").filter({ hasText: "出口 IP" });
      await waitFor("the exit address", async () => (await tile.locator(".tile-value").textContent()) !== "—");
      const shown = await tile.locator(".tile-value").textContent();
      // 192.0.2.10 with the middle hidden.
      assert.equal(shown, "192.***.***.10");
      assert.match(await tile.locator(".tile-note").textContent(), /^德国 · \d{2}:\d{2}$/);
    },
  },
  {
    name: "node_switch",
    needs: ["connect"],
    about: "choosing a node on the node page switches the core's group",
    async run() {
      await openNav("节点");
      const a2 = page.locator('[data-node="A2"]');
      await waitEnabled(a2, "the node A2");
      assert.equal(await page.locator('[data-node="A1"]').getAttribute("aria-pressed"), "true");
      await a2.click();
      await waitFor("A2 chosen on the page", async () => (await a2.getAttribute("aria-pressed")) === "true");
      await waitFor("A2 in the core", async () => (await coreState(options.client)).selections.Pick === "A2");
      assert.deepEqual(await getThroughProxy(shared.port, "/after-the-switch"), { status: 200, body: "plain" });
    },
  },
  {
    name: "delay",
    needs: ["connect"],
    about: "testing the group shows a figure for a working node and a failure for a failing one",
    async run() {
      await openNav("节点");
      await page.getByRole("button", { name: "测速当前组" }).click();
      const figure = (name) => page.locator(`[data-node="${name}"] .node-delay`);
      await waitFor("A1's figure", async () => /^\d+ ms$/.test(await figure("A1").textContent()));
      await waitFor("A3's failure", async () => /^(失败|超时)$/.test(await figure("A3").textContent()));
      assert.notEqual(await figure("A1").getAttribute("data-tone"), "none");
      assert.equal(await figure("A3").getAttribute("data-tone"), "none");
    },
  },
  {
    name: "route",
    needs: ["connect"],
    about: "the route switch sets global mode, read back from the core, and rule again",
    async run() {
      await openNav("连接");
      const tile = page.locator(".tile").filter({ hasText: "分流" });
      for (const [label, value, mode] of [["全局", "全局模式", "global"], ["规则", "规则模式", "rule"]]) {
        await waitEnabled(tile.getByRole("radio", { name: label }), `the ${label} switch`);
        await tile.getByRole("radio", { name: label }).click();
        await waitFor(`${value} shown`, async () => (await tile.locator(".tile-value").textContent()) === value);
        assert.equal(await tile.getByRole("radio", { name: label }).getAttribute("aria-checked"), "true");
        assert.equal((await coreState(options.client)).mode, mode);
      }
    },
  },
  {
    name: "logs",
    needs: ["connect"],
    about: "the logs page lists the connection's state changes, newest first",
    async run() {
      await openNav("日志");
      await page.getByRole("heading", { name: "运行日志" }).waitFor();
      const phases = await page.locator(".log-list .log-phase").allTextContents();
      assert.ok(phases.includes("已连接"), JSON.stringify(phases));
      assert.equal(phases[0], "已连接", JSON.stringify(phases));
      const lines = await page.locator(".log-list li").allTextContents();
      assert.ok(lines.every((line) => !line.includes(LINK)), "the log shows the subscription link");
    },
  },
  {
    name: "veto",
    needs: ["import"],
    about: "a shutdown veto with a connection error, emitted by the host, shows its text",
    async run() {
      const sent = await hook("emit", { name: "runtime-shutdown-veto" },
        JSON.stringify({ code: "proxy_restore_failed", requiresRecovery: false }));
      assert.deepEqual(sent, { ok: true });
      await page.getByRole("alert").filter({ hasText: VETO }).waitFor({ timeout: LIMIT_MS });
    },
  },
  {
    name: "disconnect",
    needs: ["connect"],
    about: "the power button disconnects: the port closes and Internet Settings are as before, byte for byte",
    async run() {
      await disconnectFromDashboard();
      assert.equal(await portAccepts(shared.port), false, "the mixed port still accepts");
      assert.deepEqual(settings(), shared.before);
    },
  },
  ...(SYSTEM_PROXY ? ["system_proxy", "local_proxy"] : ["local_proxy"]).map((mode) => ({
    name: `resume_${mode}`,
    needs: ["import"],
    about: `a resume marker "${mode}" connects once in that mode when the page starts`,
    async run() {
      if ((await phaseText().textContent()) !== "未连接") await disconnectFromDashboard();
      mkdirSync(client.dataFolder, { recursive: true });
      writeFileSync(join(client.dataFolder, "resume-after-reboot.json"), JSON.stringify({ mode }));
      await page.reload();
      await untilPhase("已连接");
      const values = settings();
      if (mode === "system_proxy") {
        assert.equal(await page.locator(".mode-label").textContent(), "系统代理");
        assert.equal(values.ProxyEnable, "REG_DWORD 0x1", JSON.stringify(proxyValues(values)));
        systemProxyPort(values);
      } else {
        assert.equal(await page.locator(".mode-label").textContent(), "本机代理");
        assert.equal(await power().locator(".power-state").textContent(), "代理就绪");
        assert.deepEqual(proxyValues(values), proxyValues(shared.before));
      }
      await disconnectFromDashboard();
      assert.deepEqual(settings(), shared.before);
    },
  })),
];

// ---- running them ---------------------------------------------------------------------------------------------

function selected() {
  if (!options.only) return CASES;
  const byName = new Map(CASES.map((c) => [c.name, c]));
  if (!byName.has(options.only)) throw new Error(`no case ${options.only}; the cases: ${[...byName.keys()].join(", ")}`);
  const wanted = new Set();
  const add = (name) => {
    if (wanted.has(name)) return;
    wanted.add(name);
    for (const need of byName.get(name).needs ?? []) add(need);
  };
  add(options.only);
  return CASES.filter((c) => wanted.has(c.name));
}

before(async () => {
  browser = await chromium.launch({ executablePath: options.chromium, args: ["--no-sandbox"], headless: true });
});

after(async () => {
  // Never leave the machine's proxy pointing at a core about to end.
  if (page && client && !client.ended && (await phaseText().textContent().catch(() => null)) === "已连接") {
    await disconnectFromDashboard().catch(() => {});
  }
  await browser?.close();
  client?.kill();
  rmSync(work, { recursive: true, force: true });
});

const failed = new Set();
for (const entry of selected()) {
  test(`${entry.name}: ${entry.about}`, async (t) => {
    const blocked = (entry.needs ?? []).filter((need) => failed.has(need));
    if (blocked.length > 0 || (entry.name !== "page" && !page)) {
      failed.add(entry.name);
      t.skip(`needs ${blocked.join(", ") || "page"}`);
      return;
    }
    try {
      await entry.run();
      assert.deepEqual(shared.pageErrors ?? [], [], "the page threw");
    } catch (error) {
      failed.add(entry.name);
      throw error;
    }
  });
}
