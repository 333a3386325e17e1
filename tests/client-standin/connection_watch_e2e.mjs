// The connection's own background checks end to end: the client's test build
// (short check periods: a watchdog tick of 1 s, a failover check every 2 s)
// connects in local_proxy mode through the stand-in core under Wine, and the
// test breaks the connection from outside while the page polls. A killed core
// comes back with a new process; after a disconnect nothing comes back. A
// node that goes down is left for the next candidate of the failover plan,
// and the exit probe answers through it. Runs inside with-standins:
//
// node connection_watch_e2e.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder> [--only <case>]
//
// By hand, from the source folder with the windows build in BUILD (as root):
//   tests/standin-operator/with-standins --material BUILD/standin-material -- node \
//     tests/client-standin/connection_watch_e2e.mjs --client BUILD/tests/client-standin/bin/quendara-windows.exe \
//     --launcher BUILD/tests/client-standin/client_launch_with_env.exe --wine-run scripts/wine-run \
//     --chromium /usr/bin/chromium --ui ui --only failover
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import {
  StandinClient, installPageBridge, invoke, loadChromium, openClientPage, readOptions, waitFor, withinLimit,
} from "./standin_client.mjs";
import { control, coreProcesses, getThroughProxy } from "./dispatch_e2e_support.mjs";
import { pageCommands, runCases } from "./e2e_cases.mjs";
import { coreState, setNodeDown } from "./standin_core_control.mjs";

const options = readOptions(["client", "launcher", "wine-run", "chromium", "ui"]);
if (!process.env.CORVENT_STANDIN_CONTROL) throw new Error("run inside tests/standin-operator/with-standins (no CORVENT_STANDIN_CONTROL)");
const chromium = loadChromium(options.ui);
const work = mkdtempSync(join(tmpdir(), "corvent-connection-watch-e2e-"));

// ---- what the cases share -----------------------------------------------------------------------------------

// Three nodes in the profile's main selection group: a failover plan of three.
const GROUP = "Trio";
const TRIO_PROFILE = `proxies:
  - {name: T1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: p}
  - {name: T2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: p}
  - {name: T3, type: ss, server: 127.0.0.1, port: 8390, cipher: aes-128-gcm, password: p}
proxy-groups:
  - {name: ${GROUP}, type: select, proxies: [T1, T2, T3]}
rules:
  - MATCH,${GROUP}
`;
// The stand-in probe servers' exit address, masked, and its country.
const EXIT_PROBE = { maskedIp: "192.***.***.10", country: "DE", source: "explicit_local_proxy" };
// What the product allows, and a few ticks of the test build's watchdog.
const REVIVE_LIMIT_MS = 15_000;
const FAILOVER_LIMIT_MS = 60_000;
const QUIET_TICKS_MS = 5_000;
const POLL_MS = 500;

let browser;
let client;
let page;
const { ok } = pageCommands(() => page);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls the runtime snapshot as the page does (each one also runs a due
// failover check) until `condition` holds for what `read` gives.
async function pollUntil(what, read, condition, limit) {
  let last;
  try {
    return await waitFor(what, async () => {
      await ok("runtime_snapshot");
      last = await read();
      if (condition(last)) return last;
      await pause(POLL_MS);
      return null;
    }, limit);
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(last)}`);
  }
}

async function connectLocalProxy() {
  const event = await ok("connect", { request: { mode: "local_proxy" } }, 120_000);
  assert.equal(event.phase, "connected", JSON.stringify(event));
  assert.equal(event.mode, "local_proxy");
  return event.endpointPort ?? (await ok("runtime_environment")).mixedPort;
}

// Leaves the connection down whatever state a case ended in.
async function disconnectQuietly(limit = 120_000) {
  if (!page || client?.ended) return;
  const reply = await invoke(page, "disconnect", {}, limit).catch(() => null);
  if (reply && !reply.ok) console.error(`disconnect after the case: ${JSON.stringify(reply.error)}`);
}

// Ends every process of the stand-in core laid out beside the test build.
function killCores() {
  for (const pid of coreProcesses(options.client)) {
    try {
      process.kill(Number(pid), "SIGKILL");
    } catch {
      // Gone in between.
    }
  }
}

// ---- the cases, in order --------------------------------------------------------------------------------------

const CASES = [
  {
    name: "page",
    about: "the test build starts and its page's channel answers",
    async run() {
      await control("POST", "/__reset", {});
      client = new StandinClient(options, { work, local: join(work, "local"), name: "connection-watch" });
      ({ page } = await openClientPage(browser, client, { bare: true }));
      await installPageBridge(page);
      assert.equal((await ok("runtime_snapshot")).phase, "disconnected");
    },
  },
  {
    name: "import",
    needs: ["page"],
    about: "a subscription of three nodes in one selection group becomes the profile",
    async run() {
      await control("POST", "/__subs", { trio: { body: TRIO_PROFILE } });
      const result = await ok("subscription_import",
        { request: { requestId: "import-trio", sourceInput: "https://subs.test/s/trio" } });
      assert.equal(result.profile.nodeCount, 3, JSON.stringify(result));
    },
  },
  {
    name: "core_revived",
    needs: ["import"],
    about: "a killed core is started again by the watchdog within 15 s; after a disconnect nothing restarts",
    async run() {
      try {
        const port = await connectLocalProxy();
        const first = await coreState(client.dataFolder);
        assert.ok(first && Number.isInteger(first.pid), `the core's record: ${JSON.stringify(first)}`);
        const killed = coreProcesses(options.client);
        assert.notDeepEqual(killed, [], "no core process while connected");

        killCores();
        const started = Date.now();
        const revived = await pollUntil("a connected core with a new pid",
          async () => ({ snapshot: await ok("runtime_snapshot"), core: await coreState(client.dataFolder) }),
          ({ snapshot, core }) => snapshot.phase === "connected" && core && core.pid !== first.pid,
          REVIVE_LIMIT_MS);
        assert.ok(Date.now() - started <= REVIVE_LIMIT_MS);
        assert.equal(revived.snapshot.mode, "local_proxy");
        const now = coreProcesses(options.client);
        assert.ok(now.length > 0 && now.every((pid) => !killed.includes(pid)), `${killed} -> ${now}`);
        // The revived core carries traffic on the same port.
        const newPort = revived.snapshot.endpointPort ?? (await ok("runtime_environment")).mixedPort;
        assert.equal(newPort, port);
        assert.deepEqual(await getThroughProxy(port, "/after-the-revival"), { status: 200, body: "plain" });

        const event = await ok("disconnect", {}, 120_000);
        assert.equal(event.phase, "disconnected", JSON.stringify(event));
        // Several ticks later the user's disconnect still stands.
        const quietUntil = Date.now() + QUIET_TICKS_MS;
        while (Date.now() < quietUntil) {
          assert.equal((await ok("runtime_snapshot")).phase, "disconnected");
          assert.deepEqual(coreProcesses(options.client), [], "a core runs again after the disconnect");
          await pause(POLL_MS);
        }
      } finally {
        await disconnectQuietly();
      }
    },
  },
  {
    name: "failover",
    needs: ["import"],
    about: "after a first good check the active node goes down: degraded, switched to the next candidate " +
      "with active_failed, and the exit probe answers through it",
    async run() {
      let downNode = null;
      try {
        const port = await connectLocalProxy();
        const checked = await pollUntil("a first good failover check", () => ok("runtime_failover_snapshot"),
          (s) => s.enabled && s.health === "healthy" && s.lastCheckAgeMs !== null, FAILOVER_LIMIT_MS);
        assert.equal(checked.lastSwitch, null, JSON.stringify(checked));
        assert.equal(checked.activePriority, 1);
        assert.equal(checked.candidates.length, 3, JSON.stringify(checked));
        assert.deepEqual(checked.candidates.map((c) => c.groupName), [GROUP, GROUP, GROUP]);
        assert.deepEqual(checked.candidates.map((c) => c.priority), [1, 2, 3]);
        assert.deepEqual(checked.candidates.map((c) => c.nodeName).sort(), ["T1", "T2", "T3"]);
        const [primary, next] = checked.candidates.map((c) => c.nodeName);
        assert.equal((await coreState(client.dataFolder)).selections[GROUP], primary);

        await setNodeDown(client.dataFolder, primary, true);
        downNode = primary;
        const switched = await pollUntil("a switch away from the failed node", () => ok("runtime_failover_snapshot"),
          (s) => s.health === "degraded" && s.lastSwitch?.reason === "active_failed", FAILOVER_LIMIT_MS);
        assert.deepEqual(
          { fromNode: switched.lastSwitch.fromNode, toNode: switched.lastSwitch.toNode },
          { fromNode: primary, toNode: next });
        assert.equal(switched.activePriority, 2);
        // The core routes through the node the plan now names, and the page sees it.
        assert.equal((await coreState(client.dataFolder)).selections[GROUP], next);
        const snapshot = await ok("runtime_snapshot");
        assert.equal(snapshot.phase, "connected");
        assert.equal(snapshot.activeNode, next);

        // Only the stand-in probe servers answer with this address.
        const probe = await ok("runtime_network_probe", {}, 60_000);
        assert.deepEqual({ maskedIp: probe.maskedIp, country: probe.country, source: probe.source }, EXIT_PROBE);
        assert.equal(probe.proxyPort, port);

        // The primary stays down: the checks since (of the backup, and of
        // the primary once its hold ran out) keep the backup.
        const later = await ok("runtime_failover_snapshot");
        assert.ok(["degraded", "probing"].includes(later.health), JSON.stringify(later));
        assert.equal(later.activePriority, 2);
        assert.equal(later.lastSwitch.toNode, next);
      } finally {
        if (downNode) await setNodeDown(client.dataFolder, downNode, false).catch(() => {});
        await disconnectQuietly();
      }
    },
  },
];

// ---- running them ---------------------------------------------------------------------------------------------

runCases(CASES, {
  only: options.only,
  first: "page",
  async setUp() {
    browser = await chromium.launch({ executablePath: options.chromium, args: ["--no-sandbox"], headless: true });
  },
  async tearDown() {
    // The client ends with its launcher (a kill-on-close job) and takes its
    // core along; a core left over all the same is ended here.
    await disconnectQuietly(30_000);
    await browser?.close();
    client?.kill();
    if (client) await withinLimit("the client's end", client.code, 30_000).catch(() => {});
    killCores();
    rmSync(work, { recursive: true, force: true });
  },
});
