// The shell's automatic subscription refresh: the stored record, the
// failure count with its back-off, and the check that runs every minute.
import { useEffect, useSyncExternalStore } from "react";
import { readText, writeText } from "../storage";
import { backoffMs, repairRecord, shouldRefresh, type AutoRecord } from "../subs/autoRefresh";
import { Store } from "./store";

const NAME = "subAuto.v1";

interface AutoState {
  record: AutoRecord;
  failures: number;
  retryAt: number;
}

class AutoRefreshState extends Store<AutoState> {
  constructor() {
    super({ record: repairRecord(readText(NAME)), failures: 0, retryAt: 0 });
    writeText(NAME, JSON.stringify(this.state.record));
  }

  setRecord(change: Partial<AutoRecord>): void {
    const record = { ...this.state.record, ...change };
    writeText(NAME, JSON.stringify(record));
    this.set({ record });
  }

  succeeded(now = Date.now()): void {
    this.set({ failures: 0, retryAt: 0 });
    this.setRecord({ lastOkAt: now });
  }

  failed(now = Date.now()): void {
    const failures = this.state.failures + 1;
    this.set({ failures, retryAt: now + backoffMs(failures) });
  }
}

let shared: AutoRefreshState | null = null;

/** The page's one auto-refresh state (created, repaired and written back on first use). */
export function autoRefresh(): AutoRefreshState {
  shared ??= new AutoRefreshState();
  return shared;
}

export function useAutoRecord(): AutoRecord {
  const state = autoRefresh();
  return useSyncExternalStore(state.subscribe, () => state.get().record);
}

/**
 * Runs the check every 60 s, once 61 s after the shell opened and at every
 * visibility change; `refresh` resolves true on success.
 */
export function useAutoRefreshCheck(refresh: () => Promise<boolean>, refreshing: () => boolean): void {
  useEffect(() => {
    const state = autoRefresh();
    const openedAt = Date.now();
    let running = false;
    const check = () => {
      const now = Date.now();
      const { record, retryAt } = state.get();
      const hidden = document.visibilityState === "hidden";
      if (running || !shouldRefresh(record, { hidden, refreshing: refreshing(), now, openedAt, retryAt })) return;
      running = true;
      refresh().then((ok) => {
        if (!ok) state.failed();
      }).finally(() => (running = false));
    };
    const first = setTimeout(check, 61000);
    const every = setInterval(check, 60000);
    document.addEventListener("visibilitychange", check);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      document.removeEventListener("visibilitychange", check);
    };
  }, [refresh, refreshing]);
}
