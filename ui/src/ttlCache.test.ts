import { describe, expect, it } from "vitest";
import { clearOnNewSubscription, clearOnSignOut, createCaches, TtlCache } from "./ttlCache";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("TtlCache", () => {
  it("shares one request between loads of a key in flight", async () => {
    const cache = new TtlCache<number>(() => 1000, () => 0);
    const answer = deferred<number>();
    let requests = 0;
    const request = () => (requests++, answer.promise);
    const first = cache.load("k", request);
    const second = cache.load("k", request);
    answer.resolve(7);
    expect(await first).toBe(7);
    expect(await second).toBe(7);
    expect(requests).toBe(1);
  });

  it("answers a fresh key from the store unless forced or stale", async () => {
    let now = 0;
    const cache = new TtlCache<number>(() => 1000, () => now);
    let next = 1;
    const request = async () => next++;
    expect(await cache.load("k", request)).toBe(1);
    now = 999;
    expect(await cache.load("k", request)).toBe(1);
    expect(await cache.load("k", request, true)).toBe(2);
    cache.invalidate("k");
    expect(await cache.load("k", request)).toBe(3);
    now = 999 + 1000;
    expect(await cache.load("k", request)).toBe(4);
  });

  it("does not store an answer that arrives after a clear", async () => {
    const cache = new TtlCache<string>(() => 1000, () => 0);
    const answer = deferred<string>();
    const load = cache.load("k", () => answer.promise);
    cache.clear();
    answer.resolve("late");
    expect(await load).toBe("late");
    expect(cache.peek("k")).toBeUndefined();
    expect(await cache.load("k", async () => "fresh")).toBe("fresh");
  });

  it("requests again after a failed load", async () => {
    const cache = new TtlCache<string>(() => 1000, () => 0);
    await expect(cache.load("k", async () => Promise.reject("down"))).rejects.toBe("down");
    expect(await cache.load("k", async () => "up")).toBe("up");
  });

  it("sign-out clears all four; a new subscription clears account and history and invalidates plans", async () => {
    const caches = createCaches();
    for (const cache of Object.values(caches)) await cache.load("plans", async () => "x");
    await caches.service.load("notices", async () => "n");
    clearOnNewSubscription(caches);
    expect(caches.account.peek("plans")).toBeUndefined();
    expect(caches.trafficHistory.peek("plans")).toBeUndefined();
    expect(caches.ticketThread.peek("plans")).toBe("x");
    expect(await caches.service.load("plans", async () => "new")).toBe("new");
    expect(await caches.service.load("notices", async () => "other")).toBe("n");
    clearOnSignOut(caches);
    for (const cache of Object.values(caches)) expect(cache.peek("plans")).toBeUndefined();
  });
});
