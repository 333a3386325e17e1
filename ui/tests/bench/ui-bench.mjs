// The page's two speed figures, measured on a build output:
// - jsBrotliBytes: the module script compressed with Brotli at quality 11 (as
//   the client embeds it);
// - firstRenderMs: in Chromium, from navigation start until the dashboard's
//   power button is drawn, with the bridge double answering every command at
//   once; the median of 10 cold loads (each in a fresh browser context, so
//   nothing is cached).
// Usage: node ui-bench.mjs DIST [--chromium PATH] [--loads N]
// Prints one line per load, then the figures as one JSON line.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { launch, openPage, option, startServer } from "../pages/harness.mjs";

// Marks the first frame that holds the power button: the time is taken in the
// animation-frame callback of the frame the button is painted in.
function watchPowerButton() {
  const seen = () => {
    if (window.__powerShownAt !== undefined || !document.querySelector("button.power")) return false;
    window.__powerShownAt = null;
    requestAnimationFrame(() => (window.__powerShownAt = performance.now()));
    return true;
  };
  const observer = new MutationObserver(() => seen() && observer.disconnect());
  observer.observe(document, { childList: true, subtree: true });
}

export async function scriptBrotliBytes(dist) {
  const html = await readFile(path.join(dist, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script[^>]*\ssrc="([^"]+)"/g)].map((m) => m[1]);
  if (scripts.length !== 1) throw new Error(`expected one module script in index.html, found ${scripts.length}`);
  const bytes = await readFile(path.join(dist, scripts[0]));
  const compressed = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  return { file: scripts[0], rawBytes: bytes.length, brotliBytes: compressed.length };
}

async function oneLoad(browser, url) {
  const opened = await openPage(browser, url, { clock: false, before: (page) => page.addInitScript(watchPowerButton) });
  try {
    const shown = await opened.page.waitForFunction(() => window.__powerShownAt ?? false, null, { timeout: 30000 });
    const ms = await shown.jsonValue();
    const problems = await opened.check();
    if (problems.length > 0) throw new Error(problems.join("; "));
    return ms;
  } finally {
    await opened.context.close();
  }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function main() {
  const dist = process.argv[2];
  if (!dist) throw new Error("usage: node ui-bench.mjs DIST [--chromium PATH] [--loads N]");
  const loads = Number(option("loads", "10"));
  const size = await scriptBrotliBytes(dist);
  console.log(`script ${size.file}: ${size.rawBytes} bytes, ${size.brotliBytes} bytes with Brotli (quality 11)`);
  const { server, url } = await startServer(dist);
  const browser = await launch(option("chromium", "/usr/bin/chromium"));
  const times = [];
  try {
    for (let i = 1; i <= loads; i++) {
      const ms = await oneLoad(browser, url);
      times.push(ms);
      console.log(`load ${i}: power button drawn after ${ms.toFixed(1)} ms`);
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`{"jsBrotliBytes": ${size.brotliBytes}, "firstRenderMs": ${Math.round(median(times))}}`);
}

await main();
