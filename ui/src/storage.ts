// The page's settings in local storage: "<prefix>.<name>". A value that
// cannot be read or is not allowed gives the default; failed writes are
// dropped.
import { brand } from "./brand";

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): StorageLike | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export const storageKey = (name: string) => `${brand.storagePrefix}.${name}`;

export function readText(name: string, storage: StorageLike | null = pageStorage()): string | null {
  try {
    return storage?.getItem(storageKey(name)) ?? null;
  } catch {
    return null;
  }
}

export function writeText(name: string, value: string, storage: StorageLike | null = pageStorage()): void {
  try {
    storage?.setItem(storageKey(name), value);
  } catch {
    // Full or blocked storage: the setting lasts for this page only.
  }
}

/** A setting with a fixed set of values. */
export interface Choice<T extends string> {
  read(storage?: StorageLike | null): T;
  write(value: T, storage?: StorageLike | null): void;
}

function choice<T extends string>(name: string, values: readonly T[], fallback: T): Choice<T> {
  return {
    read: (storage) => {
      const text = readText(name, storage === undefined ? pageStorage() : storage);
      return values.includes(text as T) ? (text as T) : fallback;
    },
    write: (value, storage) => writeText(name, value, storage === undefined ? pageStorage() : storage),
  };
}

const density = ["loose", "standard", "tight"] as const;
export type Density = (typeof density)[number];
export type NodeSort = "default" | "delay" | "name";

export const settings = {
  proxyMode: choice("proxyMode.v1", ["tun", "local_proxy", "system_proxy"] as const, "system_proxy"),
  routeMode: choice("routeMode.v1", ["rule", "global"] as const, "rule"),
  nodeSort: choice<NodeSort>("nodeSort.v1", ["default", "delay", "name"], "default"),
  nodesSize: choice<Density>("nodesSize.v1", density, "loose"),
  nodesLayout: choice<Density>("nodesLayout.v1", density, "standard"),
  nodesStyle: choice("nodesStyle.v1", ["tab", "list"] as const, "tab"),
  nodesHideBad: choice("nodesHideBad.v1", ["1", "0"] as const, "0"),
};
