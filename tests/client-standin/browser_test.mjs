// The client's test build driven through its page: Debian's Chromium, run by
// playwright-core, opens the page the stand-in web view serves under Wine,
// and the test hooks call the shell's own functions.
//
// node browser_test.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder>
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const name of ["client", "launcher", "wine-run", "chromium", "ui"]) {
  if (!options[name]) throw new Error(`missing --${name}`);
}
const { chromium } = createRequire(join(options.ui, "package.json"))("playwright-core");

const LIMIT_MS = 90_000;
const DATA_FOLDER = "com.vexlo.quendara.windows";
const work = mkdtempSync(join(tmpdir(), "corvent-client-browser-"));
const windowsPath = (path) => "Z:" + path.replaceAll("/", "\\");

async function waitFor(what, condition, limit = LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// One client process of the test build with its own LOCALAPPDATA (and any
// further variables of `env`).
class Client {
  constructor(local, name, args = [], env = {}) {
    this.local = local;
    this.urlFile = join(work, `${name}.url`);
    this.process = spawn(
      options["wine-run"],
      [options.launcher, `LOCALAPPDATA=${windowsPath(local)}`, `CORVENT_STANDIN_URL_FILE=${windowsPath(this.urlFile)}`,
       ...Object.entries(env).map(([name, value]) => `${name}=${value}`), "--", options.client, ...args],
      { stdio: "ignore" });
    this.code = new Promise((resolve) => this.process.on("exit", (code) => resolve(code)));
    this.ended = false;
    this.code.then(() => { this.ended = true; });
  }
  async url() {
    return waitFor(`${this.urlFile}`, () => existsSync(this.urlFile) && readFileSync(this.urlFile, "utf8"));
  }
  async exitCode() {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("client did not end")), LIMIT_MS);
    });
    try {
      return await Promise.race([this.code, limit]);
    } finally {
      clearTimeout(timer);
    }
  }
  crashLog() {
    const file = join(this.local, DATA_FOLDER, "crash.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }
  kill() { if (!this.ended) this.process.kill(); }
}

let browser;
const clients = [];
function startClient(name, args = [], local = join(work, name), env = {}) {
  const client = new Client(local, name, args, env);
  clients.push(client);
  return client;
}

// A page on the client's window with what the browser saw of the policy.
async function openPage(client) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) violations.push(message.text());
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  const url = await client.url();
  const response = await page.goto(url);
  const origin = new URL(url).origin;
  const cookie = (await context.cookies(origin)).find((c) => c.name === "corvent_standin");
  assert.ok(cookie, "the first navigation sets the token cookie");
  const hook = async (name, query = {}, body = undefined) => {
    const reply = await fetch(`${origin}/__standin/hook/${name}?${new URLSearchParams(query)}`, {
      method: "POST",
      headers: { Cookie: `corvent_standin=${cookie.value}` },
      body,
    });
    assert.equal(reply.status, 200, `hook ${name}`);
    return reply.json();
  };
  return { page, response, violations, origin, hook };
}

// Ends a client through the shell's exit; only one client runs at a time,
// since they share the instance lock.
async function finish(client, hook) {
  await hook("exit", { code: 0 });
  assert.equal(await client.exitCode(), 0);
}

// The bridge itself, below whatever the page shows: a raw call over the web
// view's channel, and the host's events as the channel delivers them.
async function watchChannel(page) {
  await page.waitForFunction(() => window.chrome?.webview !== undefined, null, { timeout: LIMIT_MS });
  await page.evaluate(() => {
    window.__hostMessages = [];
    window.chrome.webview.addEventListener("message", (event) =>
      window.__hostMessages.push(typeof event.data === "string" ? JSON.parse(event.data) : event.data));
  });
}

async function rawInvoke(page, cmd) {
  const id = 900_000 + Math.floor(Math.random() * 1000);
  await page.evaluate(({ id, cmd }) => window.chrome.webview.postMessage({ kind: "invoke", id, cmd, args: {} }),
    { id, cmd });
  return page.waitForFunction(
    (id) => window.__hostMessages.find((m) => m && m.kind === "reply" && m.id === id) ?? false,
    id, { timeout: LIMIT_MS }).then((handle) => handle.jsonValue());
}

// The first event of that name (and, when given, that payload): the client's
// own tasks may send events of the same name meanwhile.
async function hostEvent(page, name, payload = undefined) {
  const wanted = payload === undefined ? undefined : JSON.stringify(payload);
  return page.waitForFunction(
    ({ name, wanted }) => window.__hostMessages.find((m) => m && m.kind === "event" && m.name === name &&
      (wanted === undefined || JSON.stringify(m.payload) === wanted)) ?? false,
    { name, wanted }, { timeout: LIMIT_MS }).then((handle) => handle.jsonValue());
}

before(async () => {
  browser = await chromium.launch({ executablePath: options.chromium, args: ["--no-sandbox"], headless: true });
});

after(async () => {
  await browser?.close();
  for (const client of clients) client.kill();
  rmSync(work, { recursive: true, force: true });
});

test("the page runs under its policy and the bridge works both ways", async () => {
  const client = startClient("main");
  const { page, response, violations, origin, hook } = await openPage(client);
  const policy = response.headers()["content-security-policy"] ?? "";
  assert.match(policy, /^default-src 'self'/);
  assert.match(policy, /connect-src 'self'/);
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);

  // The command guard refuses a name that differs from a listed one in letter case.
  await watchChannel(page);
  const reply = await rawInvoke(page, "Runtime_snapshot");
  assert.deepEqual(reply, { kind: "reply", id: reply.id, ok: false, error: "host-command-denied" });

  assert.deepEqual(await hook("emit", { name: "update-phase" }, JSON.stringify({ phase: "idle" })), { ok: true });
  assert.deepEqual((await hostEvent(page, "update-phase", { phase: "idle" })).payload, { phase: "idle" });

  await page.evaluate(() => { window.__beforeReload = true; });
  await hook("reload");
  await waitFor("the reload", () => page.evaluate(() => window.__beforeReload === undefined).catch(() => false));
  await watchChannel(page);
  assert.equal((await rawInvoke(page, "Runtime_snapshot")).error, "host-command-denied");
  assert.deepEqual(await hook("emit", { name: "desktop-open-settings" }, "null"), { ok: true });
  assert.equal((await hostEvent(page, "desktop-open-settings")).payload, null);

  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(violations, []);

  // Without the token nothing is served.
  assert.equal((await fetch(`${origin}/index.html`)).status, 403);
  assert.equal((await fetch(`${origin}/__standin/enter?token=wrong`)).status, 403);
  await page.close();
  await finish(client, hook);
});

test("a second instance shows the hidden window and ends with 0", async () => {
  const client = startClient("hidden");
  const { hook } = await openPage(client);
  await hook("hide");
  await waitFor("the window hidden", async () => (await hook("state")).visible === false);
  const second = startClient("hidden-second", [], client.local);
  assert.equal(await second.exitCode(), 0);
  await waitFor("the window shown", async () => (await hook("state")).visible === true);
  assert.equal(client.ended, false);
  await finish(client, hook);
});

test("the window keeps its minimum size and comes back from the minimised state", async () => {
  const client = startClient("geometry");
  const { hook } = await openPage(client);
  const state = await hook("state");
  assert.equal(state.title, "Halvera");
  assert.ok(state.minTrack.width > 640 && state.minTrack.height > 560, JSON.stringify(state));
  const shrunk = await hook("resize", { width: 100, height: 100 });
  assert.ok(shrunk.outer.width >= state.minTrack.width, JSON.stringify(shrunk));
  assert.ok(shrunk.outer.height >= state.minTrack.height, JSON.stringify(shrunk));
  const retitled = await hook("title", { text: "Halvera \u00b7 \u9694\u79bb\u9a8c\u8bc1" });
  assert.equal(retitled.ok, true);
  assert.equal(retitled.title, "Halvera \u00b7 \u9694\u79bb\u9a8c\u8bc1");
  await hook("minimize");
  await waitFor("the window minimised", async () => (await hook("state")).minimized === true);
  await hook("show");
  await waitFor("the window restored", async () => {
    const now = await hook("state");
    return now.minimized === false && now.visible === true;
  });
  await finish(client, hook);
});

test("a system without a notification area leaves the client running without a tray", async () => {
  const client = startClient("tray");
  const { hook } = await openPage(client);
  const tray = await hook("tray");
  // Wine's null display refuses the icon; Windows takes it.
  if (!tray.ok) assert.match(tray.error, /Shell_NotifyIconW\(NIM_ADD\) failed/);
  assert.equal((await hook("state")).visible, true);
  await finish(client, hook);
});

test("the tray's settings item shows the hidden window, then the page is told to open the settings", async () => {
  // Wine has no notification area: the test build's tray double stands in.
  const client = startClient("tray-settings", ["--background"], join(work, "tray-settings"), { CORVENT_STANDIN_TRAY: "1" });
  const { page, hook } = await openPage(client);
  await watchChannel(page);
  await waitFor("the window hidden into the tray", async () => (await hook("state")).visible === false);
  const tray = await hook("tray-click", { item: "settings" });
  assert.equal(tray.menusShown, 1);
  assert.equal((await hostEvent(page, "desktop-open-settings")).payload, null);
  assert.equal((await hook("state")).visible, true);
  await finish(client, hook);
});

test("a panic on a worker is recorded under '-' and the client lives on", async () => {
  const client = startClient("worker-panic");
  const { hook } = await openPage(client);
  await hook("panic-worker");
  const log = client.crashLog();
  assert.match(log, / thread=- panicked at [^\n]+:\nstand-in panic on a worker thread\n/);
  assert.equal((await hook("state")).visible, true);
  assert.equal(client.ended, false);
  await finish(client, hook);
});

test("a panic on the main thread is recorded and ends the client with 101", async () => {
  const client = startClient("main-panic");
  const { hook } = await openPage(client);
  await hook("panic-main");
  assert.equal(await client.exitCode(), 101);
  assert.match(client.crashLog(), /^\d+ pid=\d+ thread=main panicked at [^\n]+:\nstand-in panic on the main thread\n  0: /);
});

test("closing the window ends the client with 0 and frees the instance lock", async () => {
  const client = startClient("close");
  const { hook } = await openPage(client);
  await hook("close");
  assert.equal(await client.exitCode(), 0);
  const next = startClient("after-close", [], client.local);
  const { hook: nextHook } = await openPage(next);
  await nextHook("exit", { code: 7 });
  assert.equal(await next.exitCode(), 7);
  assert.equal(client.crashLog(), "");
});
