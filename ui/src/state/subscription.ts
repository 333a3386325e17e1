// Refreshing the subscription from the shell: applies the new profile and,
// while connected, restarts the connection when the running configuration
// no longer matches.
import { call } from "../commands";
import { refreshTexts as t } from "../texts/shell";
import { clearOnNewSubscription } from "../ttlCache";
import type { LoginResult, ProfileSummary, Session } from "../types";
import type { Connection } from "./connection";
import { autoRefresh } from "./autoRefresh";

let running: Promise<boolean> | null = null;

function requestId(): string {
  return crypto.randomUUID();
}

function failureCode(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return "";
}

export function refreshFailureText(error: unknown): string {
  const code = failureCode(error);
  return Object.hasOwn(t.failures, code) ? t.failures[code] : t.failureOther;
}

/** Refreshes the active subscription (sharing a running refresh); resolves whether it succeeded. */
export function refreshSubscription(connection: Connection): Promise<boolean> {
  running ??= run(connection).finally(() => (running = null));
  return running;
}

async function run(connection: Connection): Promise<boolean> {
  const epoch = connection.subscriptionEpoch;
  connection.set({ refreshing: true, noticeText: null });
  try {
    const answer = await call<LoginResult>("subscription_refresh", { request: { requestId: requestId() } });
    if (connection.subscriptionEpoch !== epoch) throw "superseded";
    const session = (answer?.session ?? null) as Session | null;
    const profile = (answer?.profile ?? session?.profile ?? null) as ProfileSummary | null;
    if (!session?.authenticated || !profile) throw "snapshot_unavailable";
    if (answer.notModified) {
      connection.session = session;
      connection.set({ stale: false, noticeText: t.notModified });
    } else {
      await applyNewSubscription(connection, session, profile, t.updatedConnected, t.updatedIdle, t.updatedPrefix);
    }
    autoRefresh().succeeded();
    return true;
  } catch (error) {
    if (connection.subscriptionEpoch === epoch || failureCode(error) === "superseded") {
      connection.set({ noticeText: null, errorText: refreshFailureText(error) });
    }
    return false;
  } finally {
    connection.set({ refreshing: false });
  }
}

/** The state changes after a new subscription, shared by refreshes and source changes. */
export async function applyNewSubscription(
  connection: Connection,
  session: Session,
  profile: ProfileSummary,
  connectedText: string,
  idleText: string,
  prefix: string,
): Promise<void> {
  const s = connection.get();
  const connected = s.snapshot.phase === "connected";
  if (connected && s.runningProfile === null) connection.set({ runningProfile: s.profile });
  connection.subscriptionEpoch += 1;
  clearOnNewSubscription(connection.caches);
  connection.session = session;
  const selections: Record<string, string> = {};
  for (const group of profile.groups) if (group.selectedNode) selections[group.name] = group.selectedNode;
  connection.set({
    profile, stale: connected, delays: {}, selections, epoch: s.epoch + 1,
    noticeText: connected ? connectedText : idleText,
  });
  if (!connected) return;
  let matches = false;
  try {
    matches = (await call<boolean>("runtime_configuration_matches")) === true;
  } catch {
    matches = false;
  }
  if (matches) connection.set({ stale: false, runningProfile: profile });
  else await connection.connectionAction(undefined, undefined, true);
  try {
    const notice = await call<string>("runtime_lost_selections_notice");
    if (typeof notice === "string" && notice !== "") connection.set({ noticeText: prefix + notice });
  } catch {
    // nothing lost
  }
}

/**
 * Takes the answer of a source change (switch, add, or a use or reset of a
 * subscription on the second panel): the new session must carry a profile.
 */
export async function applySourceChange(connection: Connection, answer: unknown): Promise<void> {
  autoRefresh().succeeded();
  const session = ((answer as LoginResult | null)?.session ?? null) as Session | null;
  const profile = (session?.profile ?? null) as ProfileSummary | null;
  if (!session?.authenticated || !profile) throw "snapshot_unavailable";
  connection.set({ delays: {} });
  await applyNewSubscription(connection, session, profile, t.switchedConnected, t.switched, t.switched);
}
