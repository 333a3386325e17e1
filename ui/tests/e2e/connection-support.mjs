// What the connection pages' end-to-end run looks at beside the page: the
// current user's Internet Settings through Wine's reg.exe, and the state the
// stand-in core reports on its controller (route mode, group selections).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

import { coreProcesses } from "../../../tests/client-standin/dispatch_e2e_support.mjs";

const INTERNET_SETTINGS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The values a system proxy connection writes and a disconnect puts back.
export const PROXY_VALUES = ["ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL", "AutoDetect"];

// Every value of the Internet Settings key itself (not its subkeys), as
// reg.exe prints it: name -> "TYPE data". Binary data comes as hex, so two
// reads compare byte for byte.
export function internetSettings(wineRun) {
  const done = spawnSync(wineRun, ["reg", "query", INTERNET_SETTINGS], { encoding: "utf8", timeout: 60_000 });
  assert.equal(done.status, 0, `reg query failed: ${done.stdout}${done.stderr}`);
  const values = {};
  for (const line of done.stdout.split(/\r?\n/)) {
    const match = line.match(/^\s{2,}(\S.*?)\s+(REG_\w+)\s*(.*)$/);
    if (match) values[match[1]] = `${match[2]} ${match[3].trimEnd()}`;
  }
  return values;
}

// Only the proxy values, absent ones included, for messages and comparisons.
export function proxyValues(settings) {
  return Object.fromEntries(PROXY_VALUES.map((name) => [name, settings[name] ?? null]));
}

// A Windows path of a Wine process as a path here: Z: is the root, other
// drives live in the process's prefix.
function hostPath(windowsPath, prefix) {
  const match = windowsPath.match(/^([A-Za-z]):\\(.*)$/);
  if (!match) return windowsPath;
  const rest = match[2].replaceAll("\\", "/");
  if (match[1].toUpperCase() === "Z") return `/${rest}`;
  return join(prefix, `drive_${match[1].toLowerCase()}`, rest);
}

function processArguments(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
}

function processPrefix(pid) {
  const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const entry = environ.find((e) => e.startsWith("WINEPREFIX="));
  return entry ? entry.slice("WINEPREFIX=".length) : join(process.env.HOME ?? "/root", ".wine");
}

// The running core's controller address and secret, from the profile it
// was started with ("-f <file>").
function controllerOf(program) {
  for (const pid of coreProcesses(program)) {
    let args;
    let prefix;
    try {
      args = processArguments(pid);
      prefix = processPrefix(pid);
    } catch {
      continue;
    }
    const at = args.indexOf("-f");
    if (at < 0 || at + 1 >= args.length) continue;
    const file = hostPath(args[at + 1], prefix);
    if (!existsSync(file)) continue;
    const text = readFileSync(file, "utf8");
    const address = text.match(/^external-controller:\s*["']?([\d.]+:\d+)/m);
    const secret = text.match(/^secret:\s*["']?([^"'\s]*)/m);
    const mixed = text.match(/^mixed-port:\s*(\d+)/m);
    if (address) return { address: address[1], secret: secret ? secret[1] : "", mixedPort: mixed ? Number(mixed[1]) : null };
  }
  return null;
}

// The mixed port the running core was started with.
export function coreMixedPort(program) {
  const controller = controllerOf(program);
  assert.ok(controller?.mixedPort, "no running core with a readable profile");
  return controller.mixedPort;
}

// {mode, selections} as the stand-in core holds them.
export async function coreState(program) {
  const controller = controllerOf(program);
  assert.ok(controller, "no running core with a readable profile");
  const reply = await fetch(`http://${controller.address}/x-standin/state`, {
    headers: controller.secret ? { Authorization: `Bearer ${controller.secret}` } : {},
  });
  assert.equal(reply.status, 200, `the core's state: ${reply.status}`);
  const state = await reply.json();
  return { mode: state.mode, selections: state.selections };
}
