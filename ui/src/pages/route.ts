// Changing the route mode from any page.
import { call } from "../commands";
import { settings } from "../storage";
import { proxiesTexts as t } from "../texts/proxies";
import { dashboardTexts } from "../texts/dashboard";
import type { Connection } from "../state/connection";
import { transitional } from "../state/connection";
import type { RouteMode } from "../types";

export async function setRoute(connection: Connection, mode: RouteMode): Promise<void> {
  const s = connection.get();
  const phase = s.snapshot.phase;
  const connected = phase === "connected";
  if (s.busy || transitional(phase)) return;
  if (mode === s.route && !(connected && !s.routeConfirmed)) return;
  const release = connection.takeGate("route");
  if (!release) return;
  try {
    if (!connected) {
      if (phase === "disconnected" || phase === "failed") {
        await call("runtime_set_route_mode", { request: { mode } }).catch(() => {});
      }
      settings.routeMode.write(mode);
      connection.set({ route: mode });
      return;
    }
    await call("runtime_set_route_mode", { request: { mode } }).catch(() => {});
    let read: unknown = null;
    try {
      read = await call<string>("runtime_route_mode");
    } catch {
      read = null;
    }
    const confirmed = read === "rule" || read === "global";
    if (confirmed) settings.routeMode.write(read as RouteMode);
    connection.set({ route: confirmed ? (read as RouteMode) : s.route, routeConfirmed: confirmed, selections: {} });
    if (read !== mode) {
      connection.setError(
        confirmed
          ? t.routeMismatchStart + (read === "rule" ? dashboardTexts.routeRule : dashboardTexts.routeGlobal) + t.routeMismatchEnd
          : t.routeUnreadable,
      );
    }
  } finally {
    release();
  }
}
