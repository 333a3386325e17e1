// The dashboard: power button, connection mode, traffic and the tiles.
import { useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { delayText } from "../delay";
import { takeoverText } from "../errors";
import { Flag } from "../Flag";
import { durationText, expiryText, quotaOf, rateText } from "../format";
import { Icon } from "../icons";
import { parseNodeLabel } from "../labels";
import { Connection, phaseLabel, transitional } from "../state/connection";
import { useStore } from "../state/store";
import { dashboardTexts as t, modeLabels } from "../texts/dashboard";
import { shellTexts } from "../texts/shell";
import type { PageId } from "../texts/shell";
import type { RouteMode, Session, TrafficSnapshot } from "../types";
import { Switch } from "./Switch";
import { ExitTile } from "./ExitTile";
import { setRoute } from "./route";
import { RuleSetNotice, UpdateNotice } from "./DashboardNotices";
import { refreshSubscription } from "../state/subscription";

export function Dashboard({ connection, session, onPage }: {
  connection: Connection; session: Session; onPage: (page: PageId) => void;
}) {
  const s = useStore(connection);
  const phase = s.snapshot.phase;
  const connected = phase === "connected";
  const hasNodes = (s.profile?.nodes.length ?? session.profile?.nodes.length ?? 0) > 0;
  const controlsDown = s.bridgeError || s.busy !== null || transitional(phase);
  const powerDisabled = controlsDown || (!hasNodes && !connected && phase !== "recovery_required");
  const mode = s.snapshot.mode && connected ? s.snapshot.mode : s.chosenMode;

  let stateText = phaseLabel(phase);
  if (s.busy === "connection") stateText = connected || phase === "recovery_required" ? t.disconnecting : t.connecting;
  else if (connected && mode === "local_proxy") stateText = t.proxyReady;
  let hint: string = t.hintConnect;
  if (transitional(phase) || s.busy) hint = t.hintWait;
  else if (s.bridgeError) hint = t.hintBridgeDown;
  else if (!hasNodes && !connected) hint = t.hintNoNodes;
  else if (phase === "recovery_required") hint = t.hintRecover;
  const clock = useClock(s.connectedAt);

  const errorText = s.errorText ?? takeoverText(s.snapshot);
  const activeLabel = parseNodeLabel(s.snapshot.activeNode ?? "");
  const routeValue = !connected || s.routeConfirmed
    ? (s.route === "global" ? t.routeGlobalValue : t.routeRuleValue)
    : t.routeUnknownValue;

  return (
    <section className="page dashboard" aria-label={modeLabels[mode] ?? ""}>
      <div className="dash-head">
        <span className="mode-label">{modeLabels[mode]}</span>
        {mode !== "local_proxy" && (
          <Switch label={t.takeover} value={mode === "tun" ? "tun" : "system_proxy"} disabled={controlsDown}
            options={[["system_proxy", t.takeoverSystem], ["tun", t.takeoverTun]]}
            onChange={(value) => connection.changeMode(value as "tun" | "system_proxy")} />
        )}
        {connected && (
          <button type="button" disabled={controlsDown} onClick={() => void connection.connectionAction("restart")}>
            {t.restart}
          </button>
        )}
      </div>

      {s.tunPrompt !== "hidden" && (
        <div className="tun-prompt" role="dialog" aria-label={t.takeoverTun}>
          <p role="status">{s.tunPrompt === "waiting" ? shellTexts.tunWaiting : shellTexts.tunPrompt}</p>
          <button type="button" disabled={s.tunPrompt === "waiting"} onClick={() => void connection.confirmTun()}>
            {shellTexts.tunAuthorise}
          </button>
          <button type="button" disabled={s.tunPrompt === "waiting"} onClick={() => connection.cancelTun()}>
            {shellTexts.tunCancel}
          </button>
        </div>
      )}

      <div className="power-area">
        <button type="button" className="power" data-phase={phase} disabled={powerDisabled}
          aria-label={`${stateText}，${connected ? clock : hint}`} onClick={() => void connection.connectionAction()}>
          <Icon name="power" size={48} />
          <span className="power-state">{stateText}</span>
        </button>
        <div className="power-hint" aria-hidden="true">{connected ? clock : hint}</div>
      </div>

      {errorText && (
        <div className="error-line" role="alert">
          <span>{errorText}</span>
          {errorText.includes("管理员权限") && (
            <button type="button" onClick={() => void connection.relaunchAsAdmin()}>{t.relaunchAdmin}</button>
          )}
        </div>
      )}

      <RuleSetNotice connection={connection} />
      <UpdateNotice onPage={onPage} />

      {connected && <Traffic />}

      <div className="tiles">
        <button type="button" className="tile" onClick={() => onPage("proxies")}>
          <span className="tile-title">{t.nodeTile}</span>
          <span className="tile-value">
            <Flag code={activeLabel.country} />
            {s.snapshot.activeNode ? activeLabel.label : "—"}
          </span>
          <span className="tile-note">
            {s.snapshot.activeNode ? delayText(s.delays[s.snapshot.activeNode]) + " · " : ""}
            {connected ? t.nodeConnected : t.nodeIdle}
          </span>
        </button>
        <div className="tile">
          <span className="tile-title">{t.routeTile}</span>
          <span className="tile-value">{routeValue}</span>
          <Switch label={t.routeTile} value={connected && !s.routeConfirmed ? "" : s.route}
            disabled={s.busy !== null || transitional(phase)}
            options={[["rule", t.routeRule], ["global", t.routeGlobal]]}
            onChange={(value) => void setRoute(connection, value as RouteMode)} />
        </div>
        <ExitTile connection={connection} />
        <QuotaTile session={connection.session ?? session} onPage={onPage}
          refreshing={s.refreshing} onRefresh={() => void refreshSubscription(connection)} />
      </div>
    </section>
  );
}

function useClock(since: number | null): string {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (since === null) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") setNow(Date.now());
    }, 1000);
    return () => clearInterval(timer);
  }, [since]);
  return since === null ? "" : durationText(now - since);
}

function Traffic() {
  const [figures, setFigures] = useState({ up: 0, down: 0, connections: 0 });
  const [history, setHistory] = useState<number[]>([]);
  const previous = useRef<{ at: number; up: number; down: number } | null>(null);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout>;
    const tick = async () => {
      if (document.visibilityState !== "visible") {
        previous.current = null;
      } else {
        try {
          const sample = await call<TrafficSnapshot>("runtime_traffic");
          if (!alive) return;
          const at = Date.now();
          const last = previous.current;
          if (last) {
            const seconds = Math.max((at - last.at) / 1000, 0.25);
            const up = Math.max(0, sample.uploadTotal - last.up) / seconds;
            const down = Math.max(0, sample.downloadTotal - last.down) / seconds;
            setFigures({ up, down, connections: sample.connectionCount });
            setHistory((h) => [...h, up + down].slice(-64));
          } else {
            setFigures((f) => ({ ...f, connections: sample.connectionCount }));
          }
          previous.current = { at, up: sample.uploadTotal, down: sample.downloadTotal };
        } catch {
          previous.current = null;
          if (alive) setFigures({ up: 0, down: 0, connections: 0 });
        }
      }
      if (alive) timer = setTimeout(tick, 1000);
    };
    void tick();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);
  const max = Math.max(1, ...history);
  const points = history.map((v, i) => `${(i / 63) * 100},${30 - (v / max) * 28}`).join(" ");
  return (
    <div className="traffic">
      <div className="traffic-head"><strong>{t.liveTraffic}</strong><small>{t.last60}</small></div>
      <dl>
        <dt>{t.upload}</dt><dd>{rateText(figures.up)}</dd>
        <dt>{t.download}</dt><dd>{rateText(figures.down)}</dd>
        <dt>{t.connections}</dt><dd>{figures.connections}</dd>
      </dl>
      <svg viewBox="0 0 100 30" preserveAspectRatio="none" aria-hidden="true" className="chart">
        <polyline points={points} fill="none" stroke="currentColor" strokeWidth="1" />
      </svg>
    </div>
  );
}

function QuotaTile({ session, onPage, refreshing, onRefresh }: {
  session: Session; onPage: (page: PageId) => void; refreshing: boolean; onRefresh: () => void;
}) {
  const usage = session.subscription?.usage;
  const quota = quotaOf(usage);
  const plan = session.proxyOnly ? t.importedPlan : session.subscription?.name || t.noPlan;
  return (
    <div className="tile">
      <span className="tile-title">{t.quotaTile}</span>
      <span className="tile-value">
        {quota.value} <small>{quota.unit}</small>
        {quota.percent !== null && quota.note === null ? <small> {quota.percent}%</small> : null}
      </span>
      <span className="tile-note">{quota.note ?? `${plan} · ${expiryText(usage?.expiresAt)}`}</span>
      <div className="tile-actions">
        <button type="button" disabled={refreshing} onClick={onRefresh}>{refreshing ? t.refreshing : t.refreshSubscription}</button>
        {!session.proxyOnly && (
          <>
            <button type="button" onClick={() => onPage("services")}>{session.subscription ? t.renew : t.buy}</button>
            <button type="button" onClick={() => onPage("services")}>{t.invite}</button>
          </>
        )}
      </div>
    </div>
  );
}
