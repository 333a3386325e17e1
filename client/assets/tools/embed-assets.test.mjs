// The embedding script on small build outputs: what it writes for a good one,
// and that it refuses every entry document the page's policy could not run.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "embed-assets.mjs");
const scratch = mkdtempSync(path.join(tmpdir(), "embed-assets-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

const bundle = "console.log('页面');\n";
const entry = (body) => `<!doctype html><html lang="zh-CN"><head>${body}</head><body></body></html>`;
const moduleTag = `<script type="module" crossorigin src="/assets/index-a1.js"></script>`;

let runs = 0;
function embed(files) {
  const dist = path.join(scratch, `dist-${++runs}`);
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dist, name)), { recursive: true });
    writeFileSync(path.join(dist, name), content);
  }
  const output = path.join(scratch, `table-${runs}.cpp`);
  const run = spawnSync(process.execPath, [script, dist, output], { encoding: "utf8" });
  return { status: run.status, stderr: run.stderr, output };
}

// The rows and byte arrays of a generated table.
function tableOf(source) {
  const arrays = new Map();
  for (const [, index, bytes] of source.matchAll(/file_(\d+)\[\] = \{([^}]*)\}/g)) {
    arrays.set(index, Buffer.from(bytes.split(",").filter((b) => b.trim() !== "").map(Number)));
  }
  return [...source.matchAll(/\{"([^"]+)", file_(\d+), (\d+)\}/g)].map(([, assetPath, index, size]) => ({
    path: assetPath,
    size: Number(size),
    decoded: brotliDecompressSync(arrays.get(index)).toString("utf8"),
  }));
}

test("writes every file sorted by path, compressed, with the module script's hash", () => {
  const files = {
    "index.html": entry(moduleTag + `<link rel="stylesheet" href="/assets/index-b2.css">`),
    "assets/index-a1.js": bundle,
    "assets/index-b2.css": "p{color:red}",
    "assets/flags/br-c3.svg": "<svg/>",
  };
  const run = embed(files);
  assert.equal(run.status, 0, run.stderr);
  const source = readFileSync(run.output, "utf8");

  assert.deepEqual(
    tableOf(source).map((row) => [row.path, row.size, row.decoded]),
    ["/assets/flags/br-c3.svg", "/assets/index-a1.js", "/assets/index-b2.css", "/index.html"].map((p) => [
      p,
      Buffer.byteLength(files[p.slice(1)]),
      files[p.slice(1)],
    ]),
  );
  const hash = createHash("sha256").update(bundle).digest("base64");
  assert.ok(source.includes(`return "'sha256-${hash}'";`));
});

const refusals = [
  ["no entry document", { "assets/index-a1.js": bundle }, /has no index\.html/],
  ["no script", { "index.html": entry("") }, /exactly one script, found 0/],
  ["two module scripts", { "index.html": entry(moduleTag + moduleTag), "assets/index-a1.js": bundle }, /found 2/],
  [
    "an inline script beside the module script",
    { "index.html": entry(moduleTag + "<script>alert(1)</script>"), "assets/index-a1.js": bundle },
    /found 2/,
  ],
  ["only an inline module script", { "index.html": entry(`<script type="module">x()</script>`) }, /module script with a src/],
  [
    "a classic script",
    { "index.html": entry(`<script src="/assets/index-a1.js"></script>`), "assets/index-a1.js": bundle },
    /module script with a src/,
  ],
  [
    "a module script with inline content",
    { "index.html": entry(`<script type="module" src="/assets/index-a1.js">x()</script>`), "assets/index-a1.js": bundle },
    /inline content/,
  ],
  [
    "a relative script path",
    { "index.html": entry(`<script type="module" src="assets/index-a1.js"></script>`), "assets/index-a1.js": bundle },
    /absolute path/,
  ],
  ["a script the output lacks", { "index.html": entry(moduleTag) }, /does not hold/],
  [
    "a file name that is no plain asset path",
    { "index.html": entry(moduleTag), "assets/index-a1.js": bundle, "assets/a%20b.svg": "<svg/>" },
    /not a plain asset path/,
  ],
];

for (const [label, files, message] of refusals) {
  test(`refuses an output with ${label}, writing nothing`, () => {
    const run = embed(files);
    assert.equal(run.status, 1);
    assert.match(run.stderr, message);
    assert.equal(existsSync(run.output), false);
    assert.equal(existsSync(`${run.output}.tmp`), false);
  });
}
