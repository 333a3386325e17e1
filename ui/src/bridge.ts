// The page's side of the bridge to the desktop client: named commands with
// JSON arguments (`invoke`) and named events (`listen`), carried as messages
// over the web view's message channel (`window.chrome.webview`).
//
// Page to host:  {kind: "invoke", id, cmd, args}
// Host to page:  {kind: "reply", id, ok, value | error}
//                {kind: "event", name, payload}
//
// The page makes no network request of its own; everything it needs goes
// through this channel.

/** The web view's message channel as the page sees it. */
export interface MessageChannel {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    chrome?: { webview?: MessageChannel };
  }
}

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface Bridge {
  /** Calls a command; resolves with its value or rejects with its error (a JSON value). */
  invoke<T = unknown>(cmd: string, args?: unknown): Promise<T>;
  /** Calls `handler` with the payload of every event `name` until the returned function is called. */
  listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten;
}

/** The rejection of every call when the page runs outside the client. */
export const BRIDGE_UNAVAILABLE = "bridge-unavailable";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

type HostMessage =
  | { kind: "reply"; id: number; ok: true; value: unknown }
  | { kind: "reply"; id: number; ok: false; error: unknown }
  | { kind: "event"; name: string; payload: unknown };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The host message in `data` (an object, or its JSON text), or null when it is none. */
export function parseHostMessage(data: unknown): HostMessage | null {
  let message = data;
  if (typeof message === "string") {
    try {
      message = JSON.parse(message);
    } catch {
      return null;
    }
  }
  if (!isRecord(message)) return null;
  if (message.kind === "reply") {
    const { id, ok } = message;
    if (typeof id !== "number" || !Number.isSafeInteger(id) || typeof ok !== "boolean") return null;
    return ok
      ? { kind: "reply", id, ok, value: message.value ?? null }
      : { kind: "reply", id, ok, error: message.error ?? null };
  }
  if (message.kind === "event") {
    if (typeof message.name !== "string") return null;
    return { kind: "event", name: message.name, payload: message.payload ?? null };
  }
  return null;
}

/** A bridge over `channel`; without a channel every call rejects with BRIDGE_UNAVAILABLE. */
export function createBridge(channel: MessageChannel | undefined): Bridge {
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<{ handler: EventHandler<never> }>>();
  let nextId = 1;

  const deliverEvent = (name: string, payload: unknown) => {
    for (const entry of [...(listeners.get(name) ?? [])]) {
      try {
        entry.handler(payload as never);
      } catch (error) {
        console.error(`handler of event "${name}" failed`, error);
      }
    }
  };

  channel?.addEventListener("message", (event) => {
    const message = parseHostMessage(event?.data);
    if (message === null) return;
    if (message.kind === "event") {
      deliverEvent(message.name, message.payload);
      return;
    }
    const call = pending.get(message.id);
    if (call === undefined) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  });

  const invoke = <T,>(cmd: string, args?: unknown): Promise<T> => {
    if (channel === undefined) return Promise.reject(BRIDGE_UNAVAILABLE);
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        channel.postMessage({ kind: "invoke", id, cmd, args: args === undefined ? {} : args });
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  };

  const listen = <T,>(name: string, handler: EventHandler<T>): Unlisten => {
    const entry = { handler: handler as EventHandler<never> };
    let set = listeners.get(name);
    if (set === undefined) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(entry);
    return () => {
      const current = listeners.get(name);
      if (current === undefined) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(name);
    };
  };

  return { invoke, listen };
}

let pageBridge: Bridge | undefined;

function bridge(): Bridge {
  pageBridge ??= createBridge(typeof window === "undefined" ? undefined : window.chrome?.webview);
  return pageBridge;
}

/** Calls a command of the client. */
export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Listens to an event of the client; call the result to stop. */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  return bridge().listen<T>(name, handler);
}
