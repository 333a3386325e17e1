import { describe, expect, it } from "vitest";
import { settings, storageKey, type StorageLike } from "./storage";
import { CommandGate } from "./commandGate";

class MapStorage implements StorageLike {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

const throwing: StorageLike = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
};

describe("settings in local storage", () => {
  it.each([
    ["proxyMode", "system_proxy"],
    ["routeMode", "rule"],
    ["nodeSort", "default"],
    ["nodesSize", "loose"],
    ["nodesLayout", "standard"],
    ["nodesStyle", "tab"],
    ["nodesHideBad", "0"],
  ] as const)("%s defaults to %s when missing, invalid or unreadable", (name, fallback) => {
    const storage = new MapStorage();
    expect(settings[name].read(storage)).toBe(fallback);
    storage.values.set(storageKey(`${name}.v1`), "bogus");
    expect(settings[name].read(storage)).toBe(fallback);
    expect(settings[name].read(throwing)).toBe(fallback);
    expect(settings[name].read(null)).toBe(fallback);
  });

  it("keeps a valid value under the prefixed key", () => {
    const storage = new MapStorage();
    settings.proxyMode.write("tun", storage);
    expect(storage.values.get("quendara.proxyMode.v1")).toBe("tun");
    expect(settings.proxyMode.read(storage)).toBe("tun");
  });

  it("ignores a failed write", () => {
    expect(() => settings.routeMode.write("global", throwing)).not.toThrow();
  });
});

describe("CommandGate", () => {
  it("lets one command run at a time and voids tickets taken before a command", () => {
    const gate = new CommandGate();
    const before = gate.ticket();
    const release = gate.take("connection");
    expect(release).not.toBeNull();
    expect(gate.take("node")).toBeNull();
    expect(before.valid()).toBe(false);
    const during = gate.ticket();
    release!();
    release!();
    expect(gate.busy).toBe(false);
    expect(during.valid()).toBe(true);
    const again = gate.take("route");
    expect(again).not.toBeNull();
    expect(during.valid()).toBe(false);
  });
});
