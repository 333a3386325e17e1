// A keyed store of loaded values with a time to live per key; loads of one
// key share the request in flight.

interface Entry<T> {
  value?: T;
  hasValue: boolean;
  storedAt: number;
  inFlight?: Promise<T>;
}

export class TtlCache<T = unknown> {
  private entries = new Map<string, Entry<T>>();

  constructor(
    private readonly ttlMs: (key: string) => number,
    private readonly now: () => number = Date.now,
  ) {}

  load(key: string, request: () => Promise<T>, force = false): Promise<T> {
    const entry = this.entries.get(key);
    if (entry?.inFlight) return entry.inFlight;
    if (!force && entry?.hasValue && this.now() - entry.storedAt < this.ttlMs(key)) {
      return Promise.resolve(entry.value as T);
    }
    const record: Entry<T> = entry ?? { hasValue: false, storedAt: 0 };
    this.entries.set(key, record);
    const inFlight = request().then(
      (value) => {
        if (this.entries.get(key) === record) {
          record.value = value;
          record.hasValue = true;
          record.storedAt = this.now();
          record.inFlight = undefined;
        }
        return value;
      },
      (error: unknown) => {
        if (this.entries.get(key) === record) record.inFlight = undefined;
        throw error;
      },
    );
    record.inFlight = inFlight;
    return inFlight;
  }

  peek(key: string): T | undefined {
    return this.entries.get(key)?.value;
  }

  /** Marks a key stale: its next load requests again. */
  invalidate(key: string): void {
    const entry = this.entries.get(key);
    if (entry) entry.storedAt = Number.NEGATIVE_INFINITY;
  }

  clear(): void {
    this.entries.clear();
  }
}

const SECOND = 1000;

/** The shell's four caches. */
export function createCaches() {
  return {
    service: new TtlCache((key) => (["orders", "invite", "tickets"].includes(key) ? 90 : 300) * SECOND),
    account: new TtlCache(() => 300 * SECOND),
    ticketThread: new TtlCache(() => 90 * SECOND),
    trafficHistory: new TtlCache(() => 30 * SECOND),
  };
}
export type Caches = ReturnType<typeof createCaches>;

export function clearOnSignOut(caches: Caches): void {
  for (const cache of Object.values(caches)) cache.clear();
}

export function clearOnNewSubscription(caches: Caches): void {
  caches.account.clear();
  caches.trafficHistory.clear();
  caches.service.invalidate("plans");
}
