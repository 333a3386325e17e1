// The page's commands end to end: Chromium calls window.chrome.webview as the
// page does, the client's test build (laid out with the stand-in core in
// resources\mihomo) guards and dispatches each call under Wine, and the
// stand-in operator servers answer behind it. One client runs through the
// cases in order: sign-in, import, connect with traffic through the local
// proxy, node controls, disconnect, sign-out, the bridge's argument errors,
// the desktop and autostart commands, the confirmation guard and the exit.
// Runs inside with-standins:
//
// node dispatch_e2e.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder> [--only <case>]
//
// --only runs one case after the cases it builds on. By hand, from the source
// folder with the windows build in BUILD (as root, for with-standins):
//   tests/standin-operator/with-standins --material BUILD/standin-material -- node \
//     tests/client-standin/dispatch_e2e.mjs --client BUILD/tests/client-standin/bin/quendara-windows.exe \
//     --launcher BUILD/tests/client-standin/client_launch_with_env.exe --wine-run scripts/wine-run \
//     --chromium /usr/bin/chromium --ui ui --only connect
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import {
  LIMIT_MS, StandinClient, arrivals, hostEvents, installPageBridge, invoke, loadChromium, openClientPage, readOptions,
  startInvoke, waitFor, windowsPath,
} from "./standin_client.mjs";
import {
  ALICE, LOGIN_PHASES, PLAIN_LISTENER, SUBSCRIPTION_PROFILE, UNAUTHENTICATED, control, coreProcesses, getThroughProxy,
  portAccepts, runValue,
} from "./dispatch_e2e_support.mjs";

const options = readOptions(["client", "launcher", "wine-run", "chromium", "ui"]);
if (!process.env.CORVENT_STANDIN_CONTROL) throw new Error("run inside tests/standin-operator/with-standins (no CORVENT_STANDIN_CONTROL)");
const chromium = loadChromium(options.ui);
const work = mkdtempSync(join(tmpdir(), "corvent-dispatch-e2e-"));

// ---- what the cases share -----------------------------------------------------------------------------------

const DENIED = "host-command-denied";
const BUSY = "操作确认正在进行或过于频繁，请稍后重试。";
const CANCELLED = "已取消操作。";
const GUARD_TEXTS = [DENIED, BUSY, CANCELLED];
const CONFIRM_CAPTION = "Halvera · 操作确认";
const CONFIRM_STYLE = 0x134;
const CONFIRM_TEXTS = {
  helper_install: "允许安装或更新免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权，不会自动开启 TUN。",
  helper_uninstall: "允许卸载免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权。",
  update_install: "允许安装已验证的客户端更新吗？\n当前连接将安全断开，随后安装并重新启动。",
};
const CONFIRM_SPACING_MS = 5_000;
// ---- the client -----------------------------------------------------------------------------------------------

let browser;
let client;
let page;
let hook;
const shared = {};  // what a case leaves for later ones

async function ok(cmd, args = {}, limit = LIMIT_MS) {
  const reply = await invoke(page, cmd, args, limit);
  assert.equal(reply.ok, true, `${cmd} was rejected: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

async function rejected(cmd, args = {}) {
  const reply = await invoke(page, cmd, args);
  assert.equal(reply.ok, false, `${cmd} resolved: ${JSON.stringify(reply.value)}`);
  return reply.error;
}

// The confirmation double's answers still to come, and what it was asked.
const answerDialogs = (...answers) => hook("dialog", { answers: answers.join(",") });
const dialogLog = () => hook("dialog-log");

async function waitUntil(instant) {
  const rest = instant - Date.now();
  if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
}

// ---- the cases, in order --------------------------------------------------------------------------------------
// Each names the cases it builds on; --only <name> runs those first.

const CASES = [
  {
    name: "page",
    about: "the test build starts with the stand-in core beside it and the page's channel answers",
    async run() {
      for (const file of ["mihomo.exe", "GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"]) {
        assert.ok(existsSync(join(dirname(options.client), "resources", "mihomo", file)), file);
      }
      await control("POST", "/__reset", {});
      client = new StandinClient(options, { work, local: join(work, "local"), name: "dispatch" });
      ({ page, hook } = await openClientPage(browser, client, { bare: true }));
      await installPageBridge(page);
      // Answered by the guard whatever the dispatcher holds.
      assert.equal(await rejected("no_such_command"), DENIED);
    },
  },
  {
    name: "account_guest_config",
    needs: ["page"],
    async run() {
      await control("POST", "/__options", { guest: { is_email_verify: 1, is_invite_force: 1, stop_register: 0 } });
      assert.deepEqual(await ok("account_guest_config"),
        { registerEnabled: true, emailVerifyEnabled: true, inviteRequired: true });
    },
  },
  {
    name: "login_start",
    needs: ["page"],
    about: "a stand-in account signs in: the progress events, then the session",
    async run() {
      await control("POST", "/__accounts", { accounts: [ALICE] });
      const result = await ok("login_start", { request: {
        requestId: "login-1", identifier: "partner-7", account: ALICE.email, password: ALICE.password } });
      assert.equal(result.session.authenticated, true, JSON.stringify(result));
      assert.equal(result.session.subscription.name, "Gold");
      assert.equal(result.profile.nodeCount, 2);
      const phases = (await hostEvents(page, "login-progress")).map((e) => e.payload.phase);
      assert.deepEqual(phases, LOGIN_PHASES);
      // Every progress event reached the page before the reply.
      const { arrivals: order, lastId } = await arrivals(page);
      const reply = order.indexOf(`reply ${lastId}`);
      assert.ok(reply >= 0 && order.lastIndexOf("event login-progress") < reply, JSON.stringify(order));
      shared.session = result.session;
    },
  },
  {
    name: "session_snapshot",
    needs: ["login_start"],
    async run() {
      assert.deepEqual(await ok("session_snapshot"), shared.session);
    },
  },
  {
    name: "profile_snapshot",
    needs: ["login_start"],
    async run() {
      const profile = await ok("profile_snapshot");
      assert.equal(profile.nodeCount, 2);
      assert.equal(profile.groupCount, profile.groups.length);
      assert.deepEqual(profile.nodes.map((n) => n.name).sort(), ["Osaka", "Tokyo"]);
      const group = profile.groups.find((g) => g.name === "Proxy");
      assert.ok(group, JSON.stringify(profile.groups));
      assert.equal(group.type, "select");
      assert.deepEqual(group.members, ["Tokyo", "Osaka"]);
    },
  },
  {
    name: "source_list",
    needs: ["login_start"],
    async run() {
      const sources = await ok("source_list");
      assert.ok(Array.isArray(sources) && sources.length >= 1, JSON.stringify(sources));
      assert.equal(sources.filter((s) => s.active).length, 1, JSON.stringify(sources));
      for (const source of sources) {
        for (const key of ["id", "name", "active", "home", "host", "stats"]) assert.ok(key in source, key);
      }
    },
  },
  {
    name: "subscription_import",
    needs: ["login_start"],
    about: "a link on subs.test is imported and becomes the profile",
    async run() {
      await control("POST", "/__subs", { alpha: {
        body: SUBSCRIPTION_PROFILE, etag: "\"a-1\"", userinfo: "upload=1; download=2; total=30",
        disposition: "attachment; filename=Alpha.yaml" } });
      const result = await ok("subscription_import",
        { request: { requestId: "import-1", sourceInput: "https://subs.test/s/alpha" } });
      assert.equal(result.profile.nodeCount, 2, JSON.stringify(result));
      assert.equal(result.subscription.name, "Alpha");
      const profile = await ok("profile_snapshot");
      assert.deepEqual(profile.nodes.map((n) => n.name).sort(), ["A1", "A2"]);
      const fetched = (await control("GET", "/__log")).entries
        .filter((e) => e.listener === "subs.test:443" && e.target === "/s/alpha");
      assert.ok(fetched.length >= 1, "the link was not fetched from subs.test");
    },
  },
  {
    name: "runtime_environment",
    needs: ["page"],
    async run() {
      const environment = await ok("runtime_environment");
      for (const key of ["isolatedValidation", "elevated", "mixedPort", "preferredPort"]) {
        assert.ok(key in environment, `${key} missing: ${JSON.stringify(environment)}`);
      }
      assert.equal(environment.isolatedValidation, false);
      assert.ok(Number.isInteger(environment.mixedPort) && environment.mixedPort > 0 && environment.mixedPort < 65536,
        JSON.stringify(environment));
      shared.environment = environment;
    },
  },
  {
    name: "connect",
    needs: ["subscription_import", "runtime_environment"],
    about: "local_proxy connects and carries traffic through the mixed port to a stand-in origin",
    async run() {
      const event = await ok("connect", { request: { mode: "local_proxy" } }, 120_000);
      assert.equal(event.phase, "connected", JSON.stringify(event));
      assert.equal(event.mode, "local_proxy");
      const port = event.endpointPort ?? (await ok("runtime_environment")).mixedPort;
      assert.equal(port, (await ok("runtime_environment")).mixedPort);
      const answer = await getThroughProxy(port, "/through-the-local-proxy");
      assert.deepEqual(answer, { status: 200, body: "plain" });
      const reached = (await control("GET", "/__log")).entries
        .filter((e) => e.listener === PLAIN_LISTENER && e.target === "/through-the-local-proxy");
      assert.equal(reached.length, 1);
      shared.port = port;
    },
  },
  {
    name: "runtime_snapshot",
    needs: ["connect"],
    async run() {
      const snapshot = await ok("runtime_snapshot");
      assert.equal(snapshot.phase, "connected", JSON.stringify(snapshot));
      assert.equal(snapshot.mode, "local_proxy");
    },
  },
  {
    name: "runtime_group_selections",
    needs: ["connect"],
    async run() {
      assert.deepEqual(await ok("runtime_group_selections", { groupNames: ["Pick"] }), { Pick: "A1" });
    },
  },
  {
    name: "runtime_select_node",
    needs: ["connect"],
    async run() {
      assert.deepEqual(await ok("runtime_select_node", { request: { groupName: "Pick", nodeName: "A2" } }),
        { groupName: "Pick", nodeName: "A2", previousNode: "A1" });
      assert.deepEqual(await ok("runtime_group_selections", { groupNames: ["Pick"] }), { Pick: "A2" });
    },
  },
  {
    name: "runtime_traffic",
    needs: ["connect"],
    async run() {
      const traffic = await ok("runtime_traffic");
      assert.deepEqual(Object.keys(traffic).sort(), ["connectionCount", "downloadTotal", "uploadTotal"]);
      for (const value of Object.values(traffic)) assert.ok(Number.isInteger(value) && value >= 0, JSON.stringify(traffic));
      // The answer of the connect case came through the core.
      assert.ok(traffic.downloadTotal > 0, JSON.stringify(traffic));
    },
  },
  {
    name: "disconnect",
    needs: ["connect"],
    async run() {
      const event = await ok("disconnect", {}, 120_000);
      assert.equal(event.phase, "disconnected", JSON.stringify(event));
      assert.equal(await portAccepts(shared.port), false, "the local proxy port still accepts");
      assert.equal((await ok("runtime_snapshot")).phase, "disconnected");
    },
  },
  {
    name: "account_logout",
    needs: ["login_start"],
    async run() {
      assert.deepEqual(await ok("account_logout", {}, 120_000), UNAUTHENTICATED);
      assert.deepEqual(await ok("session_snapshot"), UNAUTHENTICATED);
    },
  },
  {
    name: "argument_errors",
    needs: ["page"],
    about: "arguments the page gets wrong are refused with the bridge's texts, before any handler runs",
    async run() {
      const before = await ok("desktop_snapshot");
      const missing = [
        ["runtime_group_selections", {}, "groupNames"],
        ["runtime_select_node", { groupName: "Pick", nodeName: "A2" }, "request"],
        ["desktop_set_close_to_tray", { enable: true }, "enabled"],
        ["login_cancel", { request: { requestId: "x" } }, "requestId"],
        // Arguments that are not an object have no key at all.
        ["runtime_select_node", [{ request: { groupName: "Pick", nodeName: "A2" } }], "request"],
        ["runtime_group_selections", "groupNames", "groupNames"],
      ];
      for (const [cmd, args, key] of missing) {
        assert.equal(await rejected(cmd, args), `command ${cmd} missing required key ${key}`, cmd);
      }
      // The reason names what was expected; it never quotes the value sent.
      const wrongType = [
        ["runtime_set_proxy_port", { port: 65536 }, "port", "65536"],
        ["runtime_set_proxy_port", { port: 1.5 }, "port", "1.5"],
        ["runtime_set_proxy_port", { port: -1 }, "port", "-1"],
        ["runtime_set_proxy_port", { port: "8080" }, "port", "8080"],
        ["desktop_set_close_to_tray", { enabled: "sure" }, "enabled", "sure"],
        ["connect", { request: { mode: "vpn" } }, "request", "vpn"],
        ["runtime_set_route_mode", { request: { mode: "rule", surplus: 1 } }, "request", null],
        ["runtime_group_selections", { groupNames: ["Pick", 1.5] }, "groupNames", "1.5"],
      ];
      for (const [cmd, args, key, sent] of wrongType) {
        const error = await rejected(cmd, args);
        const head = `invalid args \`${key}\` for command \`${cmd}\`: `;
        assert.equal(typeof error, "string", `${cmd} ${JSON.stringify(args)}`);
        assert.ok(error.startsWith(head) && error.length > head.length, `${JSON.stringify(args)} -> ${error}`);
        if (sent) assert.ok(!error.slice(head.length).includes(sent), `${JSON.stringify(args)} -> ${error}`);
      }
      // connect without "request" is an empty request: its handler answers
      // (here, with no profile since the sign-out, a ConnectionError object).
      const empty = await invoke(page, "connect", {}, 120_000);
      assert.ok(empty.ok || (typeof empty.error === "object" && typeof empty.error?.code === "string"),
        JSON.stringify(empty));
      if (empty.ok) await ok("disconnect", {}, 120_000);
      // A password of the wrong type never comes back in the text.
      const secret = await rejected("login_start", { request: {
        requestId: "login-bad", identifier: "partner-7", account: ALICE.email, password: ["s3cret"] } });
      assert.ok(secret.startsWith("invalid args `request` for command `login_start`: "), secret);
      assert.ok(!secret.includes("s3cret"), secret);
      // The refused sign-in never started.
      assert.equal((await hostEvents(page, "login-progress")).length, shared.session ? LOGIN_PHASES.length : 0);
      // The refused calls changed no preference.
      assert.deepEqual(await ok("desktop_snapshot"), before);
    },
  },
  {
    name: "desktop_snapshot",
    needs: ["page"],
    async run() {
      const snapshot = await ok("desktop_snapshot");
      assert.deepEqual(Object.keys(snapshot).sort(), ["closeToTray", "trayAvailable"]);
      assert.equal(typeof snapshot.trayAvailable, "boolean");
      // Without a tray the preference reads as off, whatever is stored.
      if (!snapshot.trayAvailable) assert.equal(snapshot.closeToTray, false);
      shared.desktop = snapshot;
    },
  },
  {
    name: "autostart_set",
    needs: ["page"],
    about: "autostart on writes the Run value with the program and --background; off removes it",
    async run() {
      assert.deepEqual(await ok("autostart_set", { enabled: true }), { enabled: true });
      const value = runValue(options["wine-run"]);
      assert.ok(value, "no Run value after autostart_set true");
      assert.equal(value.type, "REG_SZ");
      assert.equal(value.data.toLowerCase(), `"${windowsPath(options.client)}" --background`.toLowerCase());
      assert.deepEqual(await ok("autostart_snapshot"), { enabled: true });
      assert.deepEqual(await ok("autostart_set", { enabled: false }), { enabled: false });
      assert.equal(runValue(options["wine-run"]), null);
      assert.deepEqual(await ok("autostart_snapshot"), { enabled: false });
    },
  },
  {
    name: "autostart_take_resume",
    needs: ["page"],
    about: "a planted marker is handed over once and removed",
    async run() {
      const marker = join(client.dataFolder, "resume-after-reboot.json");
      mkdirSync(client.dataFolder, { recursive: true });
      writeFileSync(marker, JSON.stringify({ mode: "system_proxy" }));
      assert.equal(await ok("autostart_take_resume"), "system_proxy");
      assert.equal(existsSync(marker), false, "the marker is still there");
      assert.equal(await ok("autostart_take_resume"), null);
    },
  },
  {
    name: "guard_denied",
    needs: ["page"],
    about: "a name that is not on the list, by letter case or a trailing space, is denied",
    async run() {
      const asked = (await dialogLog()).length;
      for (const cmd of ["Helper_install", "helper_install ", "RUNTIME_SNAPSHOT"]) {
        assert.equal(await rejected(cmd), DENIED, JSON.stringify(cmd));
      }
      assert.equal((await dialogLog()).length, asked, "a denied call asked a question");
    },
  },
  {
    name: "guard_confirmation",
    needs: ["page"],
    about: "No cancels; a second privileged call is busy; unprivileged calls go on while a question is held; " +
      "5 s later a Yes reaches the command",
    async run() {
      const asked = (await dialogLog()).length;
      // No: the cancel text, and the question as the user saw it.
      await answerDialogs("no");
      const firstStarted = Date.now();
      assert.equal(await rejected("helper_install"), CANCELLED);
      const log = await dialogLog();
      assert.equal(log.length, asked + 1);
      assert.deepEqual(log.at(-1),
        { owner: true, caption: CONFIRM_CAPTION, text: CONFIRM_TEXTS.helper_install, style: CONFIRM_STYLE });

      // At once after it: too soon, no question.
      assert.equal(await rejected("helper_uninstall"), BUSY);
      assert.equal((await dialogLog()).length, asked + 1);

      // 5 s after the first start: admitted and held open.
      await waitUntil(firstStarted + CONFIRM_SPACING_MS + 250);
      await answerDialogs("hold");
      const heldStarted = Date.now();
      const held = await startInvoke(page, "helper_uninstall");
      await waitFor("the held question", async () => (await dialogLog()).length === asked + 2);
      assert.equal((await dialogLog()).at(-1).text, CONFIRM_TEXTS.helper_uninstall);
      // While it is open: another privileged call is busy, an ordinary one is answered.
      assert.equal(await rejected("update_install"), BUSY);
      const snapshot = await ok("runtime_snapshot");
      assert.equal(typeof snapshot.phase, "string");
      assert.equal(await held.peek(), null, "the held call was answered before its question");
      // The answer releases it.
      await answerDialogs("no");
      assert.deepEqual(await held.settled(), { ok: false, error: CANCELLED });

      // 5 s after the held one started: Yes reaches the command's own row.
      await waitUntil(heldStarted + CONFIRM_SPACING_MS + 250);
      await answerDialogs("yes");
      const reply = await invoke(page, "update_install", {}, 120_000);
      assert.equal((await dialogLog()).at(-1).text, CONFIRM_TEXTS.update_install);
      assert.equal(reply.ok, false, JSON.stringify(reply));
      assert.equal(typeof reply.error, "string");
      assert.ok(!GUARD_TEXTS.includes(reply.error), `update_install stopped at the guard: ${reply.error}`);
    },
  },
  {
    name: "desktop_exit",
    needs: ["page"],
    about: "a connected client exits through desktop_exit: null, exit code 0, the core gone",
    async run() {
      // A connection up (after the sign-out a link of its own), so the exit has a core to stop.
      await control("POST", "/__subs", { beta: { body: SUBSCRIPTION_PROFILE } });
      await ok("subscription_import", { request: { requestId: "import-exit", sourceInput: "https://subs.test/s/beta" } });
      const event = await ok("connect", { request: { mode: "local_proxy" } }, 120_000);
      assert.equal(event.phase, "connected");
      assert.notDeepEqual(coreProcesses(options.client), [], "no stand-in core process while connected");
      const port = event.endpointPort ?? (await ok("runtime_environment")).mixedPort;

      const exit = await startInvoke(page, "desktop_exit");
      const code = await client.exitCode();
      assert.equal(code, 0);
      // The reply left before the process ended.
      assert.deepEqual(await exit.settled(10_000), { ok: true, value: null });
      assert.deepEqual(coreProcesses(options.client), []);
      assert.equal(await portAccepts(port), false);
      assert.equal(client.crashLog(), "");
    },
  },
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
  await browser?.close();
  client?.kill();
  rmSync(work, { recursive: true, force: true });
});

const failed = new Set();
for (const entry of selected()) {
  test(`${entry.name}: ${entry.about ?? "answers as its owner says"}`, async (t) => {
    const blocked = (entry.needs ?? []).filter((need) => failed.has(need));
    if (blocked.length > 0 || (entry.name !== "page" && !page)) {
      failed.add(entry.name);
      t.skip(`needs ${blocked.join(", ") || "page"}`);
      return;
    }
    try {
      await entry.run();
    } catch (error) {
      failed.add(entry.name);
      throw error;
    }
  });
}
