// Loading one entry of a shell cache for a page: the value shown, the phase
// of its load and a reload that forces a request.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TtlCache } from "../ttlCache";

export type LoadPhase = "idle" | "loading" | "ok" | "failed";

export interface PanelLoad<T> {
  value: T | undefined;
  phase: LoadPhase;
  updatedAt: number | null;
  error: unknown;
  reload(force?: boolean): Promise<T | undefined>;
}

export function usePanelLoad<T>(cache: TtlCache<unknown>, key: string, request: () => Promise<T>, enabled = true): PanelLoad<T> {
  const [value, setValue] = useState<T | undefined>(() => cache.peek(key) as T | undefined);
  const [phase, setPhase] = useState<LoadPhase>("idle");
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const requestRef = useRef(request);
  requestRef.current = request;
  const generation = useRef(0);

  const reload = useCallback(async (force = false) => {
    const mine = ++generation.current;
    setPhase("loading");
    try {
      const answer = (await cache.load(key, () => requestRef.current(), force)) as T;
      if (mine !== generation.current) return answer;
      setValue(answer);
      setUpdatedAt(Date.now());
      setPhase("ok");
      setError(null);
      return answer;
    } catch (failure) {
      if (mine === generation.current) {
        setPhase("failed");
        setError(failure);
      }
      return undefined;
    }
  }, [cache, key]);

  useEffect(() => {
    setValue(cache.peek(key) as T | undefined);
    if (!enabled) return;
    void reload();
    const onVisible = () => document.visibilityState === "visible" && void reload();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      generation.current += 1;
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [cache, key, reload, enabled]);

  return { value, phase, updatedAt, error, reload };
}
