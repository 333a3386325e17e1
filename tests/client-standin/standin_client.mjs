// What the scripts that drive the client's test build through Chromium share:
// their command line, the client process (under Wine, with a LOCALAPPDATA of
// its own), the page on the stand-in web view with the `/__standin/` hooks,
// and a page-side `invoke` that talks to the host over window.chrome.webview
// exactly as the page's bridge does.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";

export const LIMIT_MS = 90_000;
export const DATA_FOLDER = "com.vexlo.quendara.windows";
export const windowsPath = (path) => "Z:" + path.replaceAll("/", "\\");

// "--name value" pairs; `required` names must be present and are paths
// (made absolute, so the scripts run from any folder). A bare "--name"
// followed by another option (or nothing) is a flag with the value true.
export function readOptions(required, argv = process.argv.slice(2)) {
  const options = {};
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].replace(/^--/, "");
    if (i + 1 < argv.length && !argv[i + 1].startsWith("--")) options[name] = argv[++i];
    else options[name] = true;
  }
  for (const name of required) {
    if (typeof options[name] !== "string") throw new Error(`missing --${name}`);
    options[name] = resolve(options[name]);
  }
  return options;
}

export function loadChromium(uiFolder) {
  return createRequire(join(uiFolder, "package.json"))("playwright-core").chromium;
}

export async function waitFor(what, condition, limit = LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function withinLimit(what, promise, limit = LIMIT_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), limit);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// One client process of the test build with its own LOCALAPPDATA. `work` is
// the folder for its URL file; `env` adds variables of the caller's choosing.
export class StandinClient {
  constructor(options, { work, local, name, args = [], env = {} }) {
    this.local = local;
    this.urlFile = join(work, `${name}.url`);
    const variables = Object.entries(env).map(([key, value]) => `${key}=${value}`);
    this.process = spawn(
      options["wine-run"],
      [options.launcher, `LOCALAPPDATA=${windowsPath(local)}`, `CORVENT_STANDIN_URL_FILE=${windowsPath(this.urlFile)}`,
       ...variables, "--", options.client, ...args],
      { stdio: "ignore" });
    this.code = new Promise((resolve) => this.process.on("exit", (code) => resolve(code)));
    this.ended = false;
    this.code.then(() => { this.ended = true; });
  }
  get dataFolder() { return join(this.local, DATA_FOLDER); }
  async url() {
    return waitFor(`${this.urlFile}`, () => existsSync(this.urlFile) && readFileSync(this.urlFile, "utf8"));
  }
  async exitCode() { return withinLimit("the client's end", this.code); }
  crashLog() {
    const file = join(this.dataFolder, "crash.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }
  kill() { if (!this.ended) this.process.kill(); }
}

// A page on the client's window. With `bare`, the page's own scripts are
// kept from loading: only the stand-in's channel runs, so nothing but the
// test calls the host.
export async function openClientPage(browser, client, { bare = false } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  if (bare) await page.route((url) => url.pathname.startsWith("/assets/"), (route) => route.abort());
  const url = await client.url();
  const response = await page.goto(url);
  const origin = new URL(url).origin;
  const cookie = (await context.cookies(origin)).find((c) => c.name === "corvent_standin");
  assert.ok(cookie, "the first navigation sets the token cookie");
  const authorised = (path, init = {}) =>
    fetch(`${origin}${path}`, { ...init, headers: { ...(init.headers ?? {}), Cookie: `corvent_standin=${cookie.value}` } });
  const hook = async (name, query = {}, body = undefined) => {
    const reply = await authorised(`/__standin/hook/${name}?${new URLSearchParams(query)}`, { method: "POST", body });
    assert.equal(reply.status, 200, `hook ${name}`);
    return reply.json();
  };
  return { page, response, origin, hook, authorised };
}

// The page-side bridge: `window.__invoke(cmd, args)` posts {kind: "invoke"}
// on the web view's channel and resolves with the host's reply
// ({ok, value} or {ok: false, error}); every event lands in
// `window.__hostEvents`, and `window.__arrivals` lists events and replies
// ("event <name>", "reply <id>") in the order the channel delivered them.
export async function installPageBridge(page) {
  await page.waitForFunction(() => window.chrome?.webview !== undefined, null, { timeout: LIMIT_MS });
  await page.evaluate(() => {
    window.__hostEvents = [];
    window.__arrivals = [];
    window.__pending = new Map();
    window.__nextId = 1;
    window.chrome.webview.addEventListener("message", (event) => {
      const message = typeof event.data === "string" ? JSON.parse(event.data) : event.data;
      window.__arrivals.push(message?.kind === "event" ? `event ${message.name}` : `reply ${message?.id}`);
      if (message?.kind === "event") {
        window.__hostEvents.push({ name: message.name, payload: message.payload ?? null, at: performance.now() });
      } else if (message?.kind === "reply" && window.__pending.has(message.id)) {
        const settle = window.__pending.get(message.id);
        window.__pending.delete(message.id);
        settle(message.ok ? { ok: true, value: message.value ?? null } : { ok: false, error: message.error ?? null });
      }
    });
    window.__invoke = (cmd, args) => new Promise((settle) => {
      const id = window.__nextId++;
      window.__lastId = id;
      window.__pending.set(id, settle);
      window.chrome.webview.postMessage({ kind: "invoke", id, cmd, args });
    });
  });
}

// One command from the page; its reply, within `limit`.
export function invoke(page, cmd, args = {}, limit = LIMIT_MS) {
  return withinLimit(`the reply to ${cmd}`, page.evaluate(({ cmd, args }) => window.__invoke(cmd, args), { cmd, args }),
    limit);
}

// Starts a command from the page without waiting; `settled()` gives its reply.
export async function startInvoke(page, cmd, args = {}) {
  const key = await page.evaluate(({ cmd, args }) => {
    window.__started = window.__started ?? new Map();
    const key = `${cmd}#${window.__started.size}`;
    const entry = { reply: null };
    window.__started.set(key, entry);
    window.__invoke(cmd, args).then((reply) => { entry.reply = reply; });
    return key;
  }, { cmd, args });
  return {
    settled: (limit = LIMIT_MS) => page.waitForFunction((key) => window.__started.get(key).reply, key, { timeout: limit })
      .then((handle) => handle.jsonValue()),
    peek: () => page.evaluate((key) => window.__started.get(key).reply, key),
  };
}

export function hostEvents(page, name) {
  return page.evaluate((name) => window.__hostEvents.filter((e) => e.name === name), name);
}

// What arrived on the channel, in order, and the id of the last call made.
export function arrivals(page) {
  return page.evaluate(() => ({ arrivals: window.__arrivals, lastId: window.__lastId }));
}
