// The stand-in core the client runs, from outside: its controller address
// and secret read from the profile the client wrote for it, its own record
// ("/x-standin/state": pid, selections) and its node switches ("down").
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

// The profile the running core was started with, in the client's data folder.
export function runningProfilePath(dataFolder) {
  return join(dataFolder, "runtime", "mihomo", "config.yaml");
}

// A top-level scalar of the written profile ("key: value", quoted or not).
function scalar(text, key) {
  const line = text.split(/\r?\n/).find((l) => l.startsWith(`${key}:`));
  if (!line) return null;
  return line.slice(key.length + 1).trim().replace(/^(['"])(.*)\1$/, "$2");
}

// The controller of the core running now; null while no profile is written.
export function coreController(dataFolder) {
  const file = runningProfilePath(dataFolder);
  if (!existsSync(file)) return null;
  const text = readFileSync(file, "utf8");
  const address = scalar(text, "external-controller");
  const secret = scalar(text, "secret");
  if (!address || secret === null) return null;
  return { address, secret };
}

async function request(controller, method, path, body = undefined) {
  return fetch(`http://${controller.address}${path}`, {
    method,
    headers: { Authorization: `Bearer ${controller.secret}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5_000),
  });
}

// The core's record of itself ({pid, selections, mode, ...}); null when no
// core answers.
export async function coreState(dataFolder) {
  const controller = coreController(dataFolder);
  if (!controller) return null;
  try {
    const reply = await request(controller, "GET", "/x-standin/state");
    return reply.status === 200 ? await reply.json() : null;
  } catch {
    return null;
  }
}

// Takes a node of the running core down (or brings it back): delay tests
// through it fail and connections through it are refused.
export async function setNodeDown(dataFolder, node, down) {
  const controller = coreController(dataFolder);
  assert.ok(controller, "no running profile to find the core's controller in");
  const reply = await request(controller, "PUT", `/x-standin/proxies/${encodeURIComponent(node)}`, { down });
  assert.equal(reply.status, 204, `PUT down ${down} for ${node}: ${await reply.text()}`);
}
