// The shared connection state: polling, the connection action, mode and
// route changes, TUN authorisation, resume, node selections and the phase log.
import { call } from "../commands";
import { CommandGate, type CommandKind } from "../commandGate";
import { connectionErrorText, failureText, takeoverText } from "../errors";
import { settings } from "../storage";
import { phaseLabels, shellTexts as t } from "../texts/shell";
import { clockText } from "../format";
import type {
  ConnectionMode,
  Environment,
  HelperStatus,
  ProfileSummary,
  RouteMode,
  RuntimeSnapshot,
  Session,
} from "../types";
import type { DelayStatus } from "../delay";
import { Store } from "./store";
import { createCaches } from "../ttlCache";

export interface LogEntry {
  time: string;
  phase: string;
  message: string;
}

export interface ConnectionState {
  snapshot: RuntimeSnapshot;
  bridgeError: boolean;
  environment: Environment | null;
  environmentFailed: boolean;
  chosenMode: ConnectionMode;
  busy: CommandKind | null;
  errorText: string | null;
  noticeText: string | null;
  stale: boolean;
  refreshing: boolean;
  profile: ProfileSummary | null;
  runningProfile: ProfileSummary | null;
  selections: Record<string, string>;
  route: RouteMode;
  routeConfirmed: boolean;
  connectedAt: number | null;
  delays: Record<string, DelayStatus>;
  helper: HelperStatus | null;
  tunPrompt: "hidden" | "shown" | "waiting";
  tunFailed: boolean;
  recovering: boolean;
  log: LogEntry[];
  epoch: number;
}

const SNAPSHOT_FIELDS = [
  "phase", "mode", "activeProfile", "activeNode", "message", "reason", "eventKind", "endpointPort",
] as const;

export const startingSnapshot: RuntimeSnapshot = { phase: "checking", message: t.startingMessage };
export const unreadableSnapshot: RuntimeSnapshot = { phase: "checking", message: t.unreadableMessage };

const transitional = (phase: string) => phase === "checking" || phase === "starting" || phase === "stopping";
const isRouteMode = (value: unknown): value is RouteMode => value === "rule" || value === "global";

export function statusText(snapshot: RuntimeSnapshot): string {
  return takeoverText(snapshot) ?? snapshot.message ?? "";
}

export class Connection extends Store<ConnectionState> {
  readonly gate = new CommandGate();
  private pollInFlight = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private resumed = false;
  private lastGoodPoll = false;
  private stops: (() => void)[] = [];
  session: Session | null = null;
  subscriptionEpoch = 0;
  readonly caches = createCaches();
  onNavigate: (page: string) => void = () => {};

  constructor() {
    super({
      snapshot: startingSnapshot,
      bridgeError: false,
      environment: null,
      environmentFailed: false,
      chosenMode: settings.proxyMode.read(),
      busy: null,
      errorText: null,
      noticeText: null,
      stale: false,
      refreshing: false,
      profile: null,
      runningProfile: null,
      selections: {},
      route: settings.routeMode.read(),
      routeConfirmed: false,
      connectedAt: null,
      delays: {},
      helper: null,
      tunPrompt: "hidden",
      tunFailed: false,
      recovering: false,
      log: [],
      epoch: 0,
    });
  }

  get phase(): string {
    return this.state.snapshot.phase;
  }

  start(session: Session): void {
    this.session = session;
    void this.readEnvironment();
    void this.readProfile();
    void this.readHelper();
    this.poll();
    const onVisible = () => {
      if (document.visibilityState === "visible") this.poll();
    };
    document.addEventListener("visibilitychange", onVisible);
    this.stops.push(() => document.removeEventListener("visibilitychange", onVisible));
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    for (const stop of this.stops.splice(0)) stop();
  }

  private async readEnvironment(): Promise<void> {
    try {
      const environment = await call<Environment>("runtime_environment");
      this.set({ environment, environmentFailed: false });
      if (environment.isolatedValidation) this.set({ chosenMode: "local_proxy" });
    } catch {
      this.set({ environmentFailed: true, bridgeError: true });
    }
    this.maybeResume();
  }

  private async readProfile(): Promise<void> {
    try {
      const profile = await call<ProfileSummary>("profile_snapshot");
      const selections: Record<string, string> = {};
      for (const group of profile?.groups ?? []) if (group.selectedNode) selections[group.name] = group.selectedNode;
      this.set({ profile, selections });
      this.afterChange();
    } catch {
      // no profile yet
    }
  }

  async readHelper(): Promise<void> {
    if (this.state.environment?.isolatedValidation) return;
    try {
      this.set({ helper: await call<HelperStatus>("helper_status") });
    } catch {
      this.set({ helper: { availability: "unavailable", inUse: false } });
    }
    this.maybeResume();
  }

  // --- polling ---------------------------------------------------------

  private arm(): void {
    if (this.stopped) return;
    if (this.timer !== null) clearTimeout(this.timer);
    const every = this.phase === "connected" ? 2000 : 1000;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.poll();
    }, every);
  }

  poll(): void {
    if (this.stopped) return;
    const skip = document.visibilityState === "hidden" || this.pollInFlight || this.gate.kind === "connection";
    if (skip) {
      this.arm();
      return;
    }
    this.pollInFlight = true;
    const ticket = this.gate.ticket();
    call<RuntimeSnapshot>("runtime_snapshot").then(
      (snapshot) => {
        this.pollInFlight = false;
        if (!ticket.valid()) return this.arm();
        this.lastGoodPoll = true;
        if (this.state.bridgeError && !this.state.environmentFailed) this.set({ bridgeError: false });
        this.apply(snapshot);
        this.arm();
        this.maybeResume();
      },
      () => {
        this.pollInFlight = false;
        if (!ticket.valid()) return this.arm();
        this.lastGoodPoll = false;
        this.apply(unreadableSnapshot);
        this.set({ bridgeError: true });
        this.arm();
      },
    );
  }

  /** Installs a snapshot when it differs; keeps the connection clock and the phase log. */
  apply(snapshot: RuntimeSnapshot): void {
    const before = this.state.snapshot;
    if (SNAPSHOT_FIELDS.every((field) => (before[field] ?? null) === (snapshot[field] ?? null))) return;
    const phaseChanged = before.phase !== snapshot.phase;
    const change: Partial<ConnectionState> = { snapshot };
    if (phaseChanged && snapshot.phase === "connected") change.connectedAt = Date.now();
    if (phaseChanged && before.phase === "connected") {
      Object.assign(change, { connectedAt: null, delays: {}, stale: false, runningProfile: null, epoch: this.state.epoch + 1 });
    }
    if (before.phase !== snapshot.phase || before.activeNode !== snapshot.activeNode || before.message !== snapshot.message) {
      const node = snapshot.activeNode ? ` · ${snapshot.activeNode}` : "";
      const entry = { time: clockText(Date.now()), phase: snapshot.phase, message: statusText(snapshot) + node };
      change.log = [...this.state.log, entry].slice(-100);
    }
    this.set(change);
    if (phaseChanged) {
      if (snapshot.phase === "disconnected" || snapshot.phase === "failed") void this.readRoute(false);
      void this.readHelper();
      if (phaseChanged && this.timer !== null) this.arm();
    }
    this.afterChange();
  }

  // --- profile, configuration and selections -----------------------------

  private afterChange(): void {
    const s = this.state;
    if (s.busy || s.refreshing) return;
    if (s.snapshot.phase === "connected") {
      if (s.profile && s.runningProfile !== s.profile && !s.stale) void this.checkConfiguration();
      if (!s.routeConfirmed) void this.readRoute(true);
    }
    if (["connected", "disconnected", "failed"].includes(s.snapshot.phase) && !s.stale) void this.readSelections();
  }

  private checkingConfiguration = false;
  private async checkConfiguration(): Promise<void> {
    if (this.checkingConfiguration) return;
    this.checkingConfiguration = true;
    const profile = this.state.profile;
    let matches = false;
    try {
      matches = (await call<boolean>("runtime_configuration_matches")) === true;
    } catch {
      matches = false;
    }
    this.checkingConfiguration = false;
    if (this.state.profile !== profile) return;
    this.set(matches ? { stale: false, runningProfile: profile } : { stale: true });
  }

  private selectionsRead: string | null = null;
  async readSelections(force = false): Promise<void> {
    const source = this.state.runningProfile ?? this.state.profile;
    const groupNames = (source?.groups ?? []).map((group) => group.name);
    if (groupNames.length === 0) return;
    const key = `${this.state.epoch}|${this.phase}|${groupNames.join("\n")}`;
    if (!force && key === this.selectionsRead) return;
    this.selectionsRead = key;
    const ticket = this.gate.ticket();
    try {
      const answer = await call<Record<string, string>>("runtime_group_selections", { groupNames });
      if (!ticket.valid() || typeof answer !== "object" || answer === null) return;
      this.set({ selections: { ...this.state.selections, ...answer } });
    } catch {
      // keep what is known
    }
  }

  private routeReading = false;
  async readRoute(confirming: boolean): Promise<void> {
    if (this.routeReading) return;
    this.routeReading = true;
    const ticket = this.gate.ticket();
    try {
      const mode = await call<string>("runtime_route_mode");
      if (!ticket.valid()) return;
      if (isRouteMode(mode)) {
        settings.routeMode.write(mode);
        this.set({ route: mode, routeConfirmed: this.phase === "connected" });
      } else if (confirming) {
        this.set({ routeConfirmed: false });
      }
    } catch {
      // the route stays unconfirmed
    } finally {
      this.routeReading = false;
    }
  }

  // --- the connection action ----------------------------------------------

  tunNeedsHelper(): boolean {
    return this.state.environment?.elevated !== true && this.state.helper?.availability !== "ready";
  }

  helperInstallable(): boolean {
    return ["not_installed", "incompatible", "unavailable"].includes(this.state.helper?.availability ?? "");
  }

  async connectionAction(action?: "restart" | "connect" | "disconnect", mode?: ConnectionMode, newSubscription = false): Promise<void> {
    const s = this.state;
    if (s.refreshing && !newSubscription) return;
    const phase = this.phase;
    const connected = phase === "connected";
    const target = mode ?? s.chosenMode;
    const starting = action === "restart" || action === "connect" || (!action && !connected && phase !== "recovery_required");
    if (
      starting && target === "tun" && this.tunNeedsHelper() && this.helperInstallable() &&
      s.tunPrompt !== "waiting" && !s.tunFailed
    ) {
      this.set({ tunPrompt: "shown" });
      return;
    }
    const release = this.gate.take("connection");
    if (!release) return;
    this.set({ busy: "connection", delays: {}, errorText: null, epoch: s.epoch + 1, recovering: phase === "recovery_required" && !action });
    try {
      const restart = action === "restart";
      if ((restart && connected) || newSubscription) {
        const stopped = await call<RuntimeSnapshot>("disconnect");
        this.apply(stopped);
        if (stopped.phase !== "disconnected") return;
      }
      this.setMode(target);
      let answer: RuntimeSnapshot;
      if (restart || action === "connect" || newSubscription || (!action && !connected && phase !== "recovery_required")) {
        answer = await call<RuntimeSnapshot>("connect", { request: { mode: target, nodeName: null } });
      } else {
        answer = await call<RuntimeSnapshot>("disconnect");
      }
      this.apply(answer);
      if (answer.phase === "connected" && (restart || action === "connect" || !connected || newSubscription)) {
        this.set({
          runningProfile: this.state.profile,
          stale: false,
          noticeText: newSubscription ? t.subscriptionApplied : this.state.noticeText,
        });
        try {
          const route = await call<string>("runtime_route_mode");
          if (isRouteMode(route)) {
            settings.routeMode.write(route);
            this.set({ route, routeConfirmed: true });
          }
        } catch {
          // confirmed later
        }
      }
    } catch (error) {
      this.set({ errorText: connectionErrorText(error) });
      try {
        this.apply(await call<RuntimeSnapshot>("runtime_snapshot"));
      } catch {
        this.apply(unreadableSnapshot);
        this.set({ bridgeError: true });
      }
    } finally {
      release();
      this.set({ busy: null, recovering: false });
      this.afterChange();
    }
  }

  private setMode(mode: ConnectionMode): void {
    settings.proxyMode.write(mode);
    this.set({ chosenMode: mode });
  }

  changeMode(mode: ConnectionMode): void {
    if (mode === "tun" && this.tunNeedsHelper()) {
      this.setMode(mode);
      if (!this.helperInstallable() || this.state.tunFailed) {
        void this.relaunchAsAdmin();
        return;
      }
      this.set({ tunPrompt: "shown" });
      return;
    }
    this.set({ errorText: null });
    if (this.phase === "connected" && this.state.snapshot.mode !== mode) void this.connectionAction("restart", mode);
    else this.setMode(mode);
  }

  cancelTun(): void {
    this.set({ tunPrompt: "hidden" });
  }

  async confirmTun(): Promise<void> {
    this.set({ tunPrompt: "waiting" });
    try {
      const status =
        this.state.helper?.availability === "not_installed"
          ? await call<HelperStatus>("helper_install")
          : await this.updateHelper();
      this.set({ helper: status });
      if (status?.availability !== "ready") throw t.helperNotReady;
      this.set({ tunPrompt: "hidden" });
      await this.connectionAction("restart", "tun");
    } catch (error) {
      this.set({ tunPrompt: "hidden", tunFailed: true });
      await this.readHelper();
      const detail = typeof error === "string" && error !== "" ? `（${error}）` : "";
      this.set({ errorText: `${t.tunFailedStart}${detail}${t.tunFailedEnd}${t.tunFailedHint}` });
    }
  }

  async updateHelper(): Promise<HelperStatus> {
    try {
      return await call<HelperStatus>("helper_self_update");
    } catch (error) {
      if (error === "needs_admin_update") return call<HelperStatus>("helper_install");
      throw error;
    }
  }

  async relaunchAsAdmin(): Promise<void> {
    try {
      await call("runtime_relaunch_as_admin");
    } catch (error) {
      this.set({ errorText: typeof error === "string" && error !== "" ? error : t.relaunchFailed });
    }
  }

  // --- resume after a restart -------------------------------------------

  private maybeResume(): void {
    const s = this.state;
    if (this.resumed || !s.environment || !this.lastGoodPoll || this.phase !== "disconnected") return;
    if (!this.session?.subscription) return;
    if (!s.environment.isolatedValidation && s.helper === null) return;
    this.resumed = true;
    call<string | null>("autostart_take_resume").then(
      (marker) => {
        if (marker === "system_proxy" || marker === "local_proxy") void this.connectionAction("restart", marker);
        else if (marker === "tun" && !this.tunNeedsHelper()) void this.connectionAction("restart", "tun");
      },
      () => {},
    );
  }

  // --- per-page helpers --------------------------------------------------

  setError(errorText: string | null): void {
    this.set({ errorText });
  }

  takeGate(kind: CommandKind): (() => void) | null {
    const release = this.gate.take(kind);
    if (!release) return null;
    this.set({ busy: kind });
    return () => {
      release();
      this.set({ busy: null });
    };
  }
}

export const phaseLabel = (phase: string) => phaseLabels[phase] ?? phase;
export { transitional, failureText };
