// The session gate and the main shell: sidebar, top bar, banners and pages.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { brand } from "./brand";
import { call } from "./commands";
import { listen } from "./bridge";
import { connectionErrorText } from "./errors";
import { BrandMark, Icon } from "./icons";
import { Connection, phaseLabel } from "./state/connection";
import { useStore } from "./state/store";
import { navItems, shellTexts as t, type PageId } from "./texts/shell";
import type { Session } from "./types";
import { Dashboard } from "./pages/Dashboard";
import { LogsPage } from "./pages/Logs";
import { ProxiesPage } from "./pages/Proxies";
import { UnlockPage } from "./pages/Unlock";
import { testDelay, testMany } from "./state/nodes";
import { SignInPage } from "./pages/SignIn";
import { ProfilesPage } from "./pages/Profiles";
import { ServicesPage } from "./pages/services/Services";
import { AccountPage } from "./pages/Account";
import { TrafficPage } from "./pages/Traffic";
import { useAutoRefreshCheck } from "./state/autoRefresh";
import { refreshSubscription } from "./state/subscription";
import { clearOnSignOut } from "./ttlCache";

/** Once per connection: on the node page every node is tested, elsewhere the active one. */
function useAfterConnectTests(connection: Connection, page: PageId) {
  const s = useStore(connection);
  const done = useRef<number | null>(null);
  useEffect(() => {
    const profile = s.runningProfile ?? s.profile;
    if (s.connectedAt === null || done.current === s.connectedAt) return;
    if (!s.routeConfirmed || s.busy !== null || s.stale || !profile?.nodes.length) return;
    done.current = s.connectedAt;
    if (page === "proxies") void testMany(connection, profile.nodes.map((node) => node.name));
    else if (s.snapshot.activeNode) void testDelay(connection, s.snapshot.activeNode);
  }, [connection, page, s.connectedAt, s.routeConfirmed, s.busy, s.stale, s.profile, s.runningProfile, s.snapshot.activeNode]);
}

/** A ready helper with a newer version that is not in use is updated once, quietly. */
function useHelperAutoUpdate(connection: Connection) {
  const { helper } = useStore(connection);
  const tried = useRef(false);
  useEffect(() => {
    if (tried.current || helper?.availability !== "ready" || !helper.updatable || helper.inUse) return;
    tried.current = true;
    connection.updateHelper().then((status) => connection.set({ helper: status }), () => {});
  }, [connection, helper]);
}

export function App() {
  const [session, setSession] = useState<Session | null>(null);
  useEffect(() => {
    call<Session>("session_snapshot").then(
      (answer) => setSession(answer ?? { authenticated: false }),
      () => setSession({ authenticated: false }),
    );
  }, []);
  if (session === null) {
    return (
      <main className="gate" aria-busy="true">
        <div className="spinner" aria-hidden="true" />
        <p role="status">{t.checkingSession}</p>
      </main>
    );
  }
  if (!session.authenticated) return <SignInPage onEntered={setSession} />;
  return <Shell session={session} onSignedOut={setSession} />;
}

function firstPage(session: Session): PageId {
  return !session.profile && !session.proxyOnly ? "services" : "dashboard";
}

function Shell({ session, onSignedOut }: { session: Session; onSignedOut: (s: Session) => void }) {
  const connection = useMemo(() => new Connection(), []);
  const state = useStore(connection);
  const refresh = useCallback(() => refreshSubscription(connection), [connection]);
  const refreshing = useCallback(() => connection.get().refreshing, [connection]);
  useAutoRefreshCheck(refresh, refreshing);
  const signedOut = useCallback((next: Session) => {
    clearOnSignOut(connection.caches);
    onSignedOut(next);
  }, [connection, onSignedOut]);
  const [servicesTab, setServicesTab] = useState<"plans" | "notices">(() => (session.profile ? "notices" : "plans"));
  const openPage = useCallback((id: PageId) => {
    if (id === "services") setServicesTab(connection.get().profile ?? session.profile ? "notices" : "plans");
    setPage(id);
  }, [connection, session]);
  const [page, setPage] = useState<PageId>(() => firstPage(session));
  const [veto, setVeto] = useState<string | null>(null);
  const content = useRef<HTMLElement>(null);

  useEffect(() => {
    connection.start(session);
    connection.onNavigate = (id) => setPage(id as PageId);
    const stops = [
      listen("desktop-open-settings", () => setPage("settings")),
      listen("runtime-shutdown-veto", (payload) =>
        setVeto(t.shutdownVeto + (typeof payload === "object" && payload !== null ? connectionErrorText(payload) : String(payload))),
      ),
    ];
    return () => {
      connection.stop();
      stops.forEach((stop) => stop());
    };
  }, [connection, session]);

  const visible = navItems.filter((item) => !(session.proxyOnly && item.id === "services"));
  const current: PageId = session.proxyOnly && page === "services" ? "dashboard" : page;
  useEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [current]);

  useAfterConnectTests(connection, current);
  useHelperAutoUpdate(connection);

  const title = navItems.find((item) => item.id === current)?.label ?? "";
  const phase = state.snapshot.phase;
  return (
    <div className="shell">
      <aside className="sidebar">
        <div className="brand">
          <BrandMark />
          <div>
            <div className="brand-name">{brand.name}</div>
            <div className="brand-platform">{t.platform + t.platformSuffix}</div>
          </div>
        </div>
        <nav aria-label={t.navigation}>
          <ul>
            {visible.map((item) => (
              <li key={item.id} className={"breakBefore" in item ? "break" : undefined}>
                <button type="button" className="nav-item" aria-current={item.id === current ? "page" : undefined}
                  onClick={() => openPage(item.id)}>
                  <Icon name={item.icon} />
                  <span>{item.label}</span>
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div className="sidebar-foot">
          <div className="phase" data-phase={phase}>
            <span className="dot" aria-hidden="true" />
            <span id="sidebar-phase">{phaseLabel(phase)}</span>
          </div>
          <button type="button" className="account-button" onClick={() => setPage("account")}>
            <span>{session.displayName || brand.name + t.accountFallbackSuffix}</span>
            <small>{t.myAccount}</small>
          </button>
          <small className="footnote">{t.footnote + t.footnoteSuffix}</small>
        </div>
      </aside>
      <main className="content" ref={content}>
        <header className="topbar">
          <div>
            <div className="eyebrow">{`${brand.name} / WINDOWS`}</div>
            <h1>{title}</h1>
          </div>
          <button type="button" className="icon-button" aria-label={t.settingsButton} onClick={() => setPage("settings")}>
            <Icon name="settings" />
          </button>
        </header>
        <Banners connection={connection} page={current} veto={veto} onPage={setPage} />
        <PageView page={current} connection={connection} session={connection.session ?? session} onPage={openPage}
          servicesTab={servicesTab} onPlans={() => { setServicesTab("plans"); setPage("services"); }} onSignedOut={signedOut} />
      </main>
    </div>
  );
}

function Banners({ connection, page, veto, onPage }: {
  connection: Connection; page: PageId; veto: string | null; onPage: (p: PageId) => void;
}) {
  const s = useStore(connection);
  const env = s.environment;
  return (
    <div className="banners">
      {veto && <div className="banner error" role="alert">{veto}</div>}
      {s.snapshot.phase === "recovery_required" && (
        <div className="banner warn" role="alert">
          <strong>{t.recoveryTitle}</strong>
          <span>{t.recoveryBodyStart + t.recoveryBodyMiddle + brand.name + t.recoveryBodyEnd}</span>
          <button type="button" disabled={s.busy !== null} onClick={() => void connection.connectionAction()}>
            {s.recovering ? t.recovering : t.recover}
          </button>
          <button type="button" onClick={() => onPage("logs")}>{t.viewLogs}</button>
        </div>
      )}
      {s.stale && s.snapshot.phase === "connected" && (
        <div className="banner warn" role="alert">
          <span>{t.stale}</span>
          <button type="button" disabled={s.busy !== null} onClick={() => void connection.connectionAction("restart")}>
            {t.retryApply}
          </button>
        </div>
      )}
      {env?.isolatedValidation && (
        <div className="banner info" role="status">
          <strong>{t.isolatedTitle}</strong>
          <span>{t.isolatedPortPrefix + env.mixedPort + t.isolatedPortSuffix}</span>
        </div>
      )}
      {s.environmentFailed && <div className="banner error" role="alert">{t.environmentFailed}</div>}
      {page !== "dashboard" && s.errorText && <div className="banner error" role="alert">{s.errorText}</div>}
      {s.noticeText && <div className="banner info" role="status">{s.noticeText}</div>}
    </div>
  );
}

function PageView({ page, connection, session, onPage, servicesTab, onPlans, onSignedOut }: {
  page: PageId; connection: Connection; session: Session; onPage: (p: PageId) => void;
  servicesTab: "plans" | "notices"; onPlans: () => void; onSignedOut: (s: Session) => void;
}) {
  switch (page) {
    case "dashboard":
      return <Dashboard connection={connection} session={session} onPage={onPage} />;
    case "proxies":
      return <ProxiesPage connection={connection} />;
    case "unlock":
      return <UnlockPage connection={connection} />;
    case "logs":
      return <LogsPage connection={connection} />;
    case "profiles":
      return <ProfilesPage connection={connection} session={session} onPlans={onPlans} />;
    case "services":
      return <ServicesPage key={servicesTab} connection={connection} initialTab={servicesTab} />;
    case "account":
      return <AccountPage connection={connection} session={session} onSignedOut={onSignedOut} />;
    case "traffic":
      return <TrafficPage connection={connection} session={session} />;
    default:
      return (
        <section className="placeholder-page" aria-label={navItems.find((i) => i.id === page)?.label}>
          <p>{t.placeholderNote}</p>
        </section>
      );
  }
}
