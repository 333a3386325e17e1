// Serves the built page under the client's policy and opens it in Chromium
// with the bridge double. A policy violation or page error fails the test.
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { defaultAnswers } from "../fixtures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; script-src 'self'";
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml", ".woff2": "font/woff2", ".txt": "text/plain; charset=utf-8",
};

export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : (process.env[`UI_TEST_${name.toUpperCase()}`] ?? fallback);
}

export async function startServer(dist) {
  const html = await readFile(path.join(dist, "index.html"), "utf8");
  const script = /<script[^>]*src="([^"]+)"/.exec(html)[1];
  const hash = createHash("sha256").update(await readFile(path.join(dist, script))).digest("base64");
  const policy = `${POLICY} 'sha256-${hash}'`;
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://x");
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    try {
      const body = await readFile(path.join(dist, path.normalize(file)));
      const headers = { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" };
      if (file === "/index.html") headers["content-security-policy"] = policy;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch(chromiumPath) {
  return chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--lang=zh-CN"] });
}

const doubleSource = await readFile(path.join(here, "..", "bridge-double.js"), "utf8");

/**
 * Opens the page with the double answering `answers` (over the defaults).
 * Timers run on Playwright's clock unless `clock` is false (real time).
 */
export async function openPage(browser, url, { answers = {}, viewport = { width: 1360, height: 840 }, before, clock = true } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, locale: "zh-CN" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused/.test(message.text())) problems.push(message.text());
  });
  if (clock) await page.clock.install();
  await page.addInitScript(doubleSource);
  await page.addInitScript((configured) => {
    Object.assign(window.__double.answers, configured);
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violations = [...(window.__violations ?? []), `${e.violatedDirective} ${e.blockedURI}`];
    });
  }, { ...defaultAnswers(), ...answers });
  if (before) await before(page);
  await page.goto(url);
  const check = async () => {
    const violations = await page.evaluate(() => window.__violations ?? []);
    return [...problems, ...violations.map((v) => `policy violation: ${v}`)];
  };
  return { page, context, check };
}

export const calls = (page, cmd) =>
  page.evaluate((name) => window.__double.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
export const setAnswer = (page, cmd, answer) =>
  page.evaluate(([name, value]) => (window.__double.answers[name] = value), [cmd, answer]);
export const release = (page, cmd, outcome) =>
  page.evaluate(([name, value]) => window.__double.release(name, value), [cmd, outcome]);
export const heldCount = (page, cmd) => page.evaluate((name) => window.__double.heldCount(name), cmd);
export const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__double.emit(n, p), [name, payload]);
export const maxInFlight = (page, cmd) => page.evaluate((name) => window.__double.maxInFlight[name] ?? 0, cmd);
