// Turns the web interface's build output into the C++ source of the client's
// embedded asset table: every file Brotli-compressed (quality 11), sorted by
// path, plus the CSP hash of the one module script the entry document loads.
//
// Usage: node embed-assets.mjs <build output folder> <generated .cpp>
//
// Fails (exit 1, nothing written) when the entry document is missing, loads
// anything but exactly one module script of the output, has inline script, or
// when a file name is not a plain asset path.
import { createHash } from "node:crypto";
import { readdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const ENTRY = "/index.html";

function fail(message) {
  console.error(`embed-assets: ${message}`);
  process.exit(1);
}

// The same rule as the provider's lookup: "/" then segments of letters,
// digits, "-", "_", ".", "~", none empty, "." or "..".
function isPlainAssetPath(assetPath) {
  if (!assetPath.startsWith("/")) return false;
  return assetPath
    .slice(1)
    .split("/")
    .every((segment) => /^[A-Za-z0-9._~-]+$/.test(segment) && segment !== "." && segment !== "..");
}

async function listFiles(root, folder = root) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...(await listFiles(root, full)));
    else if (entry.isFile()) found.push("/" + path.relative(root, full).split(path.sep).join("/"));
    else fail(`${full} is neither a file nor a folder`);
  }
  return found;
}

function attribute(tag, name) {
  const match = tag.match(new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "i"));
  return match ? (match[1] ?? match[2] ?? match[3]) : undefined;
}

// The path of the one module script the entry document loads.
function moduleScriptOf(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)];
  if (scripts.length !== 1) fail(`${ENTRY} must load exactly one script, found ${scripts.length}`);
  const [, tag, body] = scripts[0];
  const src = attribute(tag, "src");
  if (attribute(tag, "type") !== "module" || src === undefined) {
    fail(`the script of ${ENTRY} must be a module script with a src attribute`);
  }
  if (body.trim() !== "") fail(`the script of ${ENTRY} has inline content`);
  if (!src.startsWith("/")) fail(`the module script of ${ENTRY} must be an absolute path: ${src}`);
  return src;
}

function cppBytes(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 24) {
    lines.push("    " + [...bytes.subarray(at, at + 24)].join(",") + ",");
  }
  return lines.join("\n");
}

function cppSource(entries, scriptHash) {
  const arrays = entries.map(
    (entry, index) => `constexpr unsigned char file_${index}[] = {\n${cppBytes(entry.compressed)}\n};`,
  );
  const rows = entries.map(
    (entry, index) => `    {"${entry.path}", file_${index}, ${entry.size}},`,
  );
  return `// Generated from the web interface's build output by client/assets/tools/embed-assets.mjs; do not edit.
#include "embedded_table.hpp"

namespace corvent::client::assets::detail {
namespace {

${arrays.join("\n\n")}

constexpr EmbeddedFile table[] = {
${rows.join("\n")}
};

}  // namespace

std::span<const EmbeddedFile> embedded_table() { return table; }

std::string_view embedded_script_hash() { return "${scriptHash}"; }

}  // namespace corvent::client::assets::detail
`;
}

async function main() {
  const [distDir, output] = process.argv.slice(2);
  if (!distDir || !output) fail("usage: embed-assets.mjs <build output folder> <generated .cpp>");

  const paths = (await listFiles(distDir)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const assetPath of paths) {
    if (!isPlainAssetPath(assetPath)) fail(`${assetPath} is not a plain asset path`);
  }
  if (!paths.includes(ENTRY)) fail(`${distDir} has no ${ENTRY.slice(1)}`);

  const script = moduleScriptOf(await readFile(path.join(distDir, ENTRY), "utf8"));
  if (!paths.includes(script)) fail(`${ENTRY} loads ${script}, which the build output does not hold`);
  const scriptBytes = await readFile(path.join(distDir, script));
  const scriptHash = `'sha256-${createHash("sha256").update(scriptBytes).digest("base64")}'`;

  const entries = [];
  for (const assetPath of paths) {
    const bytes = await readFile(path.join(distDir, assetPath));
    const compressed = brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    entries.push({ path: assetPath, size: bytes.length, compressed });
  }

  const temporary = `${output}.tmp`;
  await writeFile(temporary, cppSource(entries, scriptHash));
  await rename(temporary, output);
}

await main();
