// Delay results, their texts and tones, and batches of tests.
import { delayTexts as t } from "./texts/proxies";

export interface DelayStatus {
  phase: "testing" | "success" | "error";
  delayMs?: number;
  updatedAt: number;
  message?: string;
}

export type Tone = "fast" | "good" | "slow" | "poor" | "none";

const TIMEOUT = /timeout|timed out|超时/i;

export function delayText(status: DelayStatus | undefined, onCard = false): string {
  if (!status) return t.untested;
  if (status.phase === "testing") return status.message || t.testing;
  if (status.phase === "error") {
    if (TIMEOUT.test(status.message ?? "")) return t.timeout;
    return onCard ? t.failedCard : t.unavailable;
  }
  if ((status.delayMs ?? 0) > 0) return `${status.delayMs}${t.msSuffix}`;
  return t.untested;
}

export function delayTone(status: DelayStatus | undefined): Tone {
  if (status?.phase !== "success" || !status.delayMs || status.delayMs <= 0) return "none";
  if (status.delayMs <= 120) return "fast";
  if (status.delayMs <= 260) return "good";
  if (status.delayMs <= 450) return "slow";
  return "poor";
}

export function timeoutFor(protocol: string | undefined): number {
  return (protocol ?? "").toLowerCase() === "fraw" ? 15000 : 5000;
}

/** Runs `test` over `names` with at most `limit` running at once. */
export async function runPool<T>(names: T[], limit: number, test: (name: T) => Promise<unknown>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < names.length) {
      const name = names[next++];
      try {
        await test(name);
      } catch {
        // a failed test is recorded by the test itself
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, names.length) }, worker));
}

/** A batch: every name once with 4 at a time, then the ones that failed again with 2 at a time. */
export async function runBatch(names: string[], test: (name: string) => Promise<boolean>): Promise<void> {
  const unique = [...new Set(names)];
  const failed: string[] = [];
  await runPool(unique, 4, async (name) => {
    if (!(await test(name))) failed.push(name);
  });
  const retry = unique.filter((name) => failed.includes(name));
  await runPool(retry, 2, test);
}

/** Sorts nodes: default keeps the profile's order; delay puts good results first, then untested, then failed. */
export function sortNodes<T extends { name: string }>(
  nodes: T[],
  order: "default" | "delay" | "name",
  delays: Record<string, DelayStatus | undefined>,
): T[] {
  const indexed = nodes.map((node, index) => ({ node, index }));
  if (order === "delay") {
    const rank = (name: string) => {
      const s = delays[name];
      if (s?.phase === "success" && (s.delayMs ?? 0) > 0) return [0, s.delayMs!];
      if (s?.phase === "error") return [2, 0];
      return [1, 0];
    };
    indexed.sort((a, b) => {
      const [ra, da] = rank(a.node.name);
      const [rb, db] = rank(b.node.name);
      return ra - rb || da - db || a.index - b.index;
    });
  } else if (order === "name") {
    const collator = new Intl.Collator("zh-CN", { numeric: true });
    indexed.sort((a, b) => collator.compare(a.node.name, b.node.name) || a.index - b.index);
  }
  return indexed.map((entry) => entry.node);
}
