// Delay tests and node selection over the shared connection state.
import { call } from "../commands";
import { failureText } from "../errors";
import { runBatch, timeoutFor, type DelayStatus } from "../delay";
import { delayTexts as d, proxiesTexts as t } from "../texts/proxies";
import type { NodeDelay, NodeSwitchResult, NodeSwitchVerification, ProfileSummary } from "../types";
import type { Connection } from "./connection";

const running = new Map<string, Promise<boolean>>();
let pending: Record<string, DelayStatus> = {};
let flushTimer: ReturnType<typeof setTimeout> | null = null;

function record(connection: Connection, epoch: number, name: string, status: DelayStatus): void {
  pending[name] = status;
  if (flushTimer !== null) return;
  flushTimer = setTimeout(() => {
    flushTimer = null;
    const batch = pending;
    pending = {};
    if (connection.get().epoch === epoch) connection.set({ delays: { ...connection.get().delays, ...batch } });
  }, 120);
}

/** Tests one node; resolves true on a good result. */
export function testDelay(connection: Connection, name: string): Promise<boolean> {
  const s = connection.get();
  if (!["connected", "disconnected", "failed"].includes(s.snapshot.phase) || s.busy === "connection") {
    connection.setError(d.refusedTransitional);
    return Promise.resolve(false);
  }
  if (s.stale) return Promise.resolve(false);
  const joined = running.get(name);
  if (joined) return joined;
  const protocol = (s.runningProfile ?? s.profile)?.nodes.find((n) => n.name === name)?.protocol;
  const timeoutMs = timeoutFor(protocol);
  const epoch = s.epoch;
  record(connection, epoch, name, {
    phase: "testing", updatedAt: Date.now(), message: timeoutMs > 5000 ? d.connecting : undefined,
  });
  const test = call<NodeDelay>("runtime_test_delay", { request: { nodeName: name, timeoutMs } })
    .then((answer) => {
      if (answer?.nodeName !== name || !Number.isFinite(answer.delayMs) || answer.delayMs <= 0) throw d.invalid;
      record(connection, epoch, name, { phase: "success", delayMs: answer.delayMs, updatedAt: Date.now() });
      return true;
    })
    .catch((error: unknown) => {
      const message = typeof error === "string" && error !== "" ? error : d.failed;
      record(connection, epoch, name, { phase: "error", updatedAt: Date.now(), message });
      return false;
    })
    .finally(() => running.delete(name));
  running.set(name, test);
  return test;
}

let batchRunning = false;
export async function testMany(connection: Connection, names: string[]): Promise<void> {
  if (batchRunning || connection.get().busy === "connection") return;
  batchRunning = true;
  try {
    await runBatch(names, (name) => testDelay(connection, name));
  } finally {
    batchRunning = false;
  }
}

/** Follows a selection through groups (at most 6 levels) to the node it ends at. */
export function finalNode(profile: ProfileSummary | null, selections: Record<string, string>, start: string): string {
  let name = start;
  for (let depth = 0; depth < 6; depth++) {
    const group = profile?.groups.find((g) => g.name === name);
    if (!group) return name;
    const next = selections[name] ?? group.selectedNode;
    if (!next) return name;
    name = next;
  }
  return name;
}

export function refusal(connection: Connection): string | null {
  const s = connection.get();
  const phase = s.snapshot.phase;
  if (phase === "disconnected" || phase === "failed") return s.busy ? t.busy : null;
  if (phase === "connected") {
    if (s.stale) return t.staleChoice;
    if (s.busy) return t.busy;
    if (!s.routeConfirmed) return t.routeUnconfirmed;
    return null;
  }
  return t.connectFirst;
}

export async function selectNode(connection: Connection, groupName: string, nodeName: string): Promise<string | null> {
  if (refusal(connection)) return null;
  const release = connection.takeGate("node");
  if (!release) return null;
  const connected = connection.get().snapshot.phase === "connected";
  try {
    const answer = await call<NodeSwitchResult>("runtime_select_node", { request: { groupName, nodeName } });
    const selections = { ...connection.get().selections, [answer.groupName]: answer.nodeName };
    connection.set({ selections });
    let message = connected
      ? t.switchedStart + answer.groupName + t.switchedMiddle + answer.nodeName + t.switchedEnd
      : t.selectedIdleStart + answer.groupName + t.arrow + answer.nodeName + t.selectedIdleEnd;
    if (connected && answer.previousNode) {
      message = (await verify(connection, answer, selections)) ?? message;
    }
    return message;
  } catch (error) {
    return t.switchFailed + (error ? failureText(error) : t.retryLater);
  } finally {
    release();
  }
}

async function verify(connection: Connection, answer: NodeSwitchResult, selections: Record<string, string>): Promise<string | null> {
  const s = connection.get();
  const final = finalNode(s.runningProfile ?? s.profile, selections, answer.nodeName);
  const previousNode = answer.previousNode!;
  try {
    const result = await call<NodeSwitchVerification>("runtime_verify_node_switch", {
      request: { groupName: answer.groupName, nodeName: answer.nodeName, previousNode },
    });
    if (result.outcome === "verified") {
      if ((result.delayMs ?? 0) > 0 && final !== "DIRECT" && final !== "REJECT") {
        connection.set({ delays: { ...connection.get().delays, [final]: { phase: "success", delayMs: result.delayMs!, updatedAt: Date.now() } } });
      }
      return null;
    }
    if (result.outcome === "rolledBack") {
      connection.set({
        delays: { ...connection.get().delays, [final]: { phase: "error", updatedAt: Date.now(), message: result.message || d.failed } },
        selections: { ...connection.get().selections, [answer.groupName]: previousNode },
      });
      return t.rolledBackStart + previousNode + t.rolledBackColon + (result.message || t.retryLater);
    }
    void call<Record<string, string>>("runtime_group_selections", { groupNames: [answer.groupName] }).then(
      (read) => connection.set({ selections: { ...connection.get().selections, ...read } }),
      () => {},
    );
    return t.switchFailed + (result.message || t.retryLater);
  } catch {
    return null;
  }
}
