// What the end-to-end test of the page's commands needs beside the client:
// the stand-in account and subscription it signs in with and imports, the
// stand-in operator's control server, and looks at the machine (the local
// proxy port, the core's processes, the current user's Run value).
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { connect as tcpConnect } from "node:net";
import { dirname, join } from "node:path";
import assert from "node:assert/strict";

import { windowsPath } from "./standin_client.mjs";

export const LOGIN_PHASES = ["fetching_config", "authenticating", "validating", "saving", "complete"];
export const ACCOUNT_PROFILE = `name: Alice's plan
proxies:
  - {name: Tokyo, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: proxy-secret-1}
  - {name: Osaka, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: proxy-secret-2}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Tokyo, Osaka]}
rules:
  - MATCH,Proxy
`;
export const ALICE = {
  email: "alice@example.com", password: "alice-password-1", token: "alice-token-0001",
  auth_data: "Bearer alice-auth-0001", profile: ACCOUNT_PROFILE, plan_name: "Gold",
  u: 100, d: 200, transfer_enable: 1000, expired_at: 1893456000,
  userinfo: "upload=100; download=200; total=1000; expire=1893456000",
};
export const SUBSCRIPTION_PROFILE = `proxies:
  - {name: A1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: p}
  - {name: A2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: p}
proxy-groups:
  - {name: Pick, type: select, proxies: [A1, A2]}
rules:
  - MATCH,Pick
`;
export const UNAUTHENTICATED = { authenticated: false, proxyOnly: false, displayName: null, subscription: null, profile: null };
// A plain-HTTP stand-in that answers "plain" to everything; the core reaches it by address.
export const PLAIN_ORIGIN = "127.0.0.7";
export const PLAIN_LISTENER = "adapter.test:80";

// The stand-in operator's control server (with-standins names it).
export async function control(method, path, document = undefined) {
  const reply = await fetch(`http://${process.env.CORVENT_STANDIN_CONTROL}${path}`, {
    method, body: document === undefined ? undefined : JSON.stringify(document),
  });
  const text = await reply.text();
  assert.equal(reply.status, 200, `control ${path}: ${text}`);
  return text ? JSON.parse(text) : {};
}

// One GET through the client's local proxy (absolute form), as an
// application pointed at it would send it.
export function getThroughProxy(port, path) {
  return new Promise((resolve, reject) => {
    const outgoing = httpRequest({
      host: "127.0.0.1", port, method: "GET", path: `http://${PLAIN_ORIGIN}${path}`,
      headers: { Host: PLAIN_ORIGIN }, timeout: 20_000,
    }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => { body += chunk; });
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    outgoing.on("timeout", () => outgoing.destroy(new Error("no answer through the local proxy")));
    outgoing.on("error", reject);
    outgoing.end();
  });
}

export function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = tcpConnect({ host: "127.0.0.1", port });
    socket.setTimeout(3_000);
    socket.on("connect", () => { socket.destroy(); resolve(true); });
    socket.on("timeout", () => { socket.destroy(); resolve(false); });
    socket.on("error", () => resolve(false));
  });
}

// Processes of the stand-in core laid out beside `program` (Wine shows the
// program's path in the command line, in either form).
export function coreProcesses(program) {
  const core = join(dirname(program), "resources", "mihomo", "mihomo.exe");
  const forms = [core, windowsPath(core)].map((p) => p.toLowerCase());
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    let line = "";
    try {
      line = readFileSync(`/proc/${pid}/cmdline`, "latin1").replaceAll("\0", " ").toLowerCase();
    } catch {
      continue;
    }
    if (forms.some((form) => line.includes(form))) found.push(pid);
  }
  return found;
}

// The current user's Run value of the client, through Wine's own reg.exe;
// null when it is not there.
export function runValue(wineRun) {
  const done = spawnSync(wineRun,
    ["reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "quendara"],
    { encoding: "utf8", timeout: 60_000 });
  const output = `${done.stdout ?? ""}${done.stderr ?? ""}`;
  if (done.status !== 0) {
    assert.match(output, /Unable to find the specified registry value/, `reg query failed: ${done.status} ${output}`);
    return null;
  }
  const line = output.split(/\r?\n/).find((l) => /^\s*quendara\s+REG_/.test(l));
  assert.ok(line, `reg query answered without the value: ${output}`);
  const [, type, data] = line.match(/^\s*quendara\s+(REG_\w+)\s+(.*)$/);
  return { type, data: data.trimEnd() };
}
