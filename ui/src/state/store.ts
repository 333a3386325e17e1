// A small observable state holder the pages read with useStore.
import { useSyncExternalStore } from "react";

export class Store<S extends object> {
  private listeners = new Set<() => void>();
  constructor(protected state: S) {}

  get(): S {
    return this.state;
  }

  set(change: Partial<S>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useStore<S extends object>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, () => store.get());
}
