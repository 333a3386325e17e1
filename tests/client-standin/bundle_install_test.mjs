// A UI bundle installed at start: the client's test build in isolated
// validation with --bundle-root and --bundle-install shows the bundle's own
// index.html in Chromium, serves its other files, and answers 404 for a file
// the bundle does not have. The bundle is signed here with the stand-in
// operator's bundle key, which the test build trusts. Runs inside
// with-standins (for CORVENT_STANDIN_MATERIAL):
//
// node bundle_install_test.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder>
import { createHash, sign } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { StandinClient, loadChromium, openClientPage, readOptions, windowsPath } from "./standin_client.mjs";

const options = readOptions(["client", "launcher", "wine-run", "chromium", "ui"]);
const material = process.env.CORVENT_STANDIN_MATERIAL;
if (!material) throw new Error("run inside tests/standin-operator/with-standins (no CORVENT_STANDIN_MATERIAL)");
const chromium = loadChromium(options.ui);
const work = mkdtempSync(join(tmpdir(), "corvent-bundle-install-"));
const MARKER = "bundle-install-marker-7f3a";
let browser;
const clients = [];

// A signed bundle folder: the files ({path: text}) and "bundle.json", signed
// as the operator signs ({"payload", "signature" r||s base64, "keyId"}).
function writeSignedBundle(folder, version, files) {
  const entries = Object.entries(files).sort(([a], [b]) => (a < b ? -1 : 1));
  for (const [path, text] of entries) {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), text);
  }
  const payload = JSON.stringify({
    schema: 1, kind: "ui-bundle", brand: "quendara", version, shellMin: "1.0.0",
    files: entries.map(([path, text]) => ({
      path, sha256: createHash("sha256").update(text).digest("hex"), size: Buffer.byteLength(text),
    })),
  });
  const key = readFileSync(join(material, "bundle-signing-key.pem"));
  const signature = sign("sha256", Buffer.from(payload), { key, dsaEncoding: "ieee-p1363" }).toString("base64");
  writeFileSync(join(folder, "bundle.json"), JSON.stringify({ payload, signature, keyId: "bundle-2026-11" }));
}

before(async () => {
  browser = await chromium.launch({ executablePath: options.chromium, args: ["--no-sandbox"], headless: true });
});

after(async () => {
  await browser?.close();
  for (const client of clients) client.kill();
  rmSync(work, { recursive: true, force: true });
});

test("an isolated start with --bundle-install shows that bundle and answers 404 for a file it lacks", async () => {
  const source = join(work, "bundle-source");
  writeSignedBundle(source, 9, {
    "index.html": `<!doctype html><html><head><title>bundle</title></head><body><p id="marker">${MARKER}</p></body></html>`,
    "notes/readme.txt": "a second file of the bundle\n",
  });
  const client = new StandinClient(options, {
    work, local: join(work, "local"), name: "bundle",
    args: ["--isolated-validation", "--bundle-root", windowsPath(join(work, "bundles")),
           "--bundle-install", windowsPath(source)],
  });
  clients.push(client);
  const { page, response, hook, authorised } = await openClientPage(browser, client);

  assert.equal(response.status(), 200);
  assert.equal(await page.evaluate(() => document.getElementById("marker")?.textContent ?? null), MARKER,
    "the page shown is not the installed bundle's");
  const notes = await authorised("/notes/readme.txt");
  assert.equal(notes.status, 200);
  assert.equal(await notes.text(), "a second file of the bundle\n");
  for (const missing of ["/missing.js", "/notes/other.txt", "/assets/none.css"]) {
    assert.equal((await authorised(missing)).status, 404, missing);
  }

  await hook("exit", { code: 0 });
  assert.equal(await client.exitCode(), 0);
});
