import { describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, createBridge, type MessageChannel } from "./bridge";

// A message channel like the web view's: records what the page posts and lets
// the test deliver host messages.
class FakeChannel implements MessageChannel {
  posted: unknown[] = [];
  private listeners: ((event: { data: unknown }) => void)[] = [];
  failPost = false;

  postMessage(message: unknown): void {
    if (this.failPost) throw new Error("channel closed");
    this.posted.push(structuredClone(message));
  }
  addEventListener(_type: "message", listener: (event: { data: unknown }) => void): void {
    this.listeners.push(listener);
  }
  deliver(data: unknown): void {
    for (const listener of this.listeners) listener({ data });
  }
  lastId(): number {
    return (this.posted.at(-1) as { id: number }).id;
  }
}

// Where a promise stands after every queued reaction has run.
async function settled(promise: Promise<unknown>): Promise<{ state: string; value?: unknown }> {
  let outcome: { state: string; value?: unknown } = { state: "pending" };
  promise.then(
    (value) => (outcome = { state: "resolved", value }),
    (value) => (outcome = { state: "rejected", value }),
  );
  await new Promise((resume) => setTimeout(resume, 0));
  return outcome;
}

describe("invoke", () => {
  it("posts one invoke message per call with a fresh id", () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    void bridge.invoke("runtime_snapshot");
    void bridge.invoke("connect", { request: { mode: "tun", nodeName: null } });
    expect(channel.posted).toEqual([
      { kind: "invoke", id: 1, cmd: "runtime_snapshot", args: {} },
      { kind: "invoke", id: 2, cmd: "connect", args: { request: { mode: "tun", nodeName: null } } },
    ]);
  });

  it.each([
    ["no arguments", undefined, {}],
    ["an object", { groupNames: ["a"] }, { groupNames: ["a"] }],
    ["null", null, null],
    ["a number", 7, 7],
    ["a text", "x", "x"],
    ["an array", [1, 2], [1, 2]],
  ])("passes %s on as the arguments", (_label, args, sent) => {
    const channel = new FakeChannel();
    void createBridge(channel).invoke("cmd", args);
    expect(channel.posted).toEqual([{ kind: "invoke", id: 1, cmd: "cmd", args: sent }]);
  });

  it("matches replies to calls by id, in any order", async () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const first = bridge.invoke("a");
    const second = bridge.invoke("b");
    channel.deliver({ kind: "reply", id: 2, ok: true, value: "second" });
    channel.deliver({ kind: "reply", id: 1, ok: false, error: "host-command-denied" });
    expect(await settled(first)).toEqual({ state: "rejected", value: "host-command-denied" });
    expect(await settled(second)).toEqual({ state: "resolved", value: "second" });
  });

  it.each([
    ["a value", { ok: true, value: { phase: "connected" } }, "resolved", { phase: "connected" }],
    ["no value", { ok: true }, "resolved", null],
    ["an error object", { ok: false, error: { code: "tun_not_ready" } }, "rejected", { code: "tun_not_ready" }],
    ["no error", { ok: false }, "rejected", null],
  ])("settles a reply with %s", async (_label, reply, state, value) => {
    const channel = new FakeChannel();
    const call = createBridge(channel).invoke("x");
    channel.deliver({ kind: "reply", id: channel.lastId(), ...reply });
    expect(await settled(call)).toEqual({ state, value });
  });

  it("answers each call once: a repeated or foreign id settles nothing else", async () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const first = bridge.invoke("a");
    channel.deliver({ kind: "reply", id: 1, ok: true, value: 1 });
    const second = bridge.invoke("b");
    channel.deliver({ kind: "reply", id: 1, ok: true, value: "again" });
    channel.deliver({ kind: "reply", id: 99, ok: true, value: "stranger" });
    expect(await settled(first)).toEqual({ state: "resolved", value: 1 });
    expect(await settled(second)).toEqual({ state: "pending" });
    channel.deliver({ kind: "reply", id: 2, ok: true, value: 2 });
    expect(await settled(second)).toEqual({ state: "resolved", value: 2 });
  });

  it("takes a host message given as JSON text", async () => {
    const channel = new FakeChannel();
    const call = createBridge(channel).invoke("x");
    channel.deliver(JSON.stringify({ kind: "reply", id: 1, ok: true, value: [1, "二"] }));
    expect(await settled(call)).toEqual({ state: "resolved", value: [1, "二"] });
  });

  it("rejects with the failure text when the channel cannot take the message", async () => {
    const channel = new FakeChannel();
    channel.failPost = true;
    const call = createBridge(channel).invoke("x");
    expect(await settled(call)).toEqual({ state: "rejected", value: "Error: channel closed" });
  });

  it("rejects every call outside the client", async () => {
    const bridge = createBridge(undefined);
    expect(await settled(bridge.invoke("runtime_snapshot"))).toEqual({
      state: "rejected",
      value: BRIDGE_UNAVAILABLE,
    });
    expect(() => bridge.listen("update-phase", () => {})()).not.toThrow();
  });
});

describe("listen", () => {
  it("hands every event of the name to each of its handlers until unlistened", () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stopFirst = bridge.listen("update-phase", first);
    bridge.listen("update-phase", second);
    bridge.listen("desktop-open-settings", other);

    channel.deliver({ kind: "event", name: "update-phase", payload: { phase: "checking" } });
    stopFirst();
    stopFirst();
    channel.deliver({ kind: "event", name: "update-phase" });

    expect(first.mock.calls).toEqual([[{ phase: "checking" }]]);
    expect(second.mock.calls).toEqual([[{ phase: "checking" }], [null]]);
    expect(other).not.toHaveBeenCalled();
  });

  it("counts a handler listened twice twice, and unlistens each on its own", () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const handler = vi.fn();
    const stop = bridge.listen("e", handler);
    bridge.listen("e", handler);
    channel.deliver({ kind: "event", name: "e", payload: 1 });
    stop();
    channel.deliver({ kind: "event", name: "e", payload: 2 });
    expect(handler.mock.calls).toEqual([[1], [1], [2]]);
  });

  it("keeps delivering to the other handlers when one throws", () => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    bridge.listen("e", () => {
      throw new Error("boom");
    });
    bridge.listen("e", after);
    channel.deliver({ kind: "event", name: "e", payload: "x" });
    expect(after).toHaveBeenCalledWith("x");
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});

describe("malformed host messages", () => {
  it.each([
    ["nothing", undefined],
    ["null", null],
    ["a number", 5],
    ["text that is not JSON", "{kind:"],
    ["a JSON array", "[]"],
    ["an array", [{ kind: "reply", id: 1, ok: true }]],
    ["an unknown kind", { kind: "invoke", id: 1, cmd: "x", args: {} }],
    ["a reply without id", { kind: "reply", ok: true, value: 1 }],
    ["a reply with a text id", { kind: "reply", id: "1", ok: true, value: 1 }],
    ["a reply with a fractional id", { kind: "reply", id: 1.5, ok: true, value: 1 }],
    ["a reply without ok", { kind: "reply", id: 1, value: 1 }],
    ["a reply with a text ok", { kind: "reply", id: 1, ok: "true", value: 1 }],
    ["an event without name", { kind: "event", payload: 1 }],
    ["an event with a numeric name", { kind: "event", name: 1, payload: 1 }],
  ])("ignores %s", async (_label, data) => {
    const channel = new FakeChannel();
    const bridge = createBridge(channel);
    const handler = vi.fn();
    bridge.listen("1", handler);
    const call = bridge.invoke("x");

    channel.deliver(data);
    expect(await settled(call)).toEqual({ state: "pending" });
    expect(handler).not.toHaveBeenCalled();

    channel.deliver({ kind: "reply", id: 1, ok: true, value: "still works" });
    expect(await settled(call)).toEqual({ state: "resolved", value: "still works" });
  });
});
