// The subscription page: refresh, the profile in use, the sources and the
// automatic refresh setting.
import { useCallback } from "react";
import { isTime, autoStatusText, type AutoMode } from "../subs/autoRefresh";
import { expiryMs } from "../subs/figures";
import { autoRefresh, useAutoRecord } from "../state/autoRefresh";
import type { Connection } from "../state/connection";
import { useStore } from "../state/store";
import { refreshSubscription } from "../state/subscription";
import { profilesTexts as t } from "../texts/profiles";
import type { ProfileSummary, Session } from "../types";
import { Sources } from "./Sources";

function badgeOf(profile: ProfileSummary, session: Session | null, stale: boolean): string {
  const expires = expiryMs(session?.subscription?.usage?.expiresAt);
  if (expires !== null && expires <= Date.now()) return t.badgeExpired;
  if (stale) return t.badgeStale;
  if (profile.nodes.length === 0) return t.badgeNoNodes;
  return t.badgeInUse;
}

function ProfileSummaryCard({ profile, session, stale, notice }: {
  profile: ProfileSummary; session: Session | null; stale: boolean; notice: string | null;
}) {
  const protocols = [...new Set(profile.nodes.map((n) => n.protocol).filter((p): p is string => !!p))].slice(0, 4);
  return (
    <section className="panel" aria-label={t.title}>
      <p><span className="badge">{badgeOf(profile, session, stale)}</span></p>
      <p>
        {(profile.nodeCount ?? profile.nodes.length) + t.nodesSuffix} · {(profile.groupCount ?? profile.groups.length) + t.groupsSuffix}
        {" · "}{protocols.length ? protocols.join(" · ") : t.noProtocol}
      </p>
      <details>
        <summary>{t.details}</summary>
        {profile.groups.length === 0 ? <p>{t.noGroups}</p> : (
          <ul>{profile.groups.map((g) => (
            <li key={g.name}>{g.name} · {g.type || t.noType} · {g.selectedNode || t.noSelection}</li>
          ))}</ul>
        )}
        {profile.nodes.length === 0 ? <p>{t.noNodes}</p> : (
          <ul>{profile.nodes.map((n) => (
            <li key={n.name}>{n.name} · {n.protocol || t.unknownProtocol} · {n.groupNames?.length ? n.groupNames.join("、") : t.noGroupMembership}</li>
          ))}</ul>
        )}
      </details>
      <p className="muted">{notice ?? t.footnote}</p>
    </section>
  );
}

function AutoRefreshRow() {
  const record = useAutoRecord();
  return (
    <section className="panel auto-row" aria-labelledby="auto-title">
      <h2 id="auto-title">{t.autoTitle}</h2>
      <select aria-labelledby="auto-title" value={record.mode}
        onChange={(e) => autoRefresh().setRecord({ mode: e.target.value as AutoMode })}>
        {t.autoModes.map(([mode, label]) => <option key={mode} value={mode}>{label}</option>)}
      </select>
      {record.mode === "daily-fixed" && (
        <input type="time" aria-label={t.autoTime} defaultValue={record.time}
          onChange={(e) => isTime(e.target.value) && autoRefresh().setRecord({ time: e.target.value })} />
      )}
      <span className="muted" aria-live="polite">{autoStatusText(record, Date.now())}</span>
    </section>
  );
}

export function ProfilesPage({ connection, session, onPlans }: {
  connection: Connection; session: Session; onPlans: () => void;
}) {
  const s = useStore(connection);
  const current = connection.session ?? session;
  const refresh = useCallback(() => void refreshSubscription(connection), [connection]);
  return (
    <div className="page">
      <div className="page-head">
        <div><h2>{t.title}</h2><p className="muted">{t.description}</p></div>
        <button type="button" disabled={!s.profile || s.refreshing} onClick={refresh}>
          {s.refreshing ? t.refreshing : t.refresh}
        </button>
      </div>
      <Sources connection={connection} proxyOnly={!!current.proxyOnly} refreshing={s.refreshing} onPlans={onPlans} />
      {s.profile ? (
        <ProfileSummaryCard profile={s.profile} session={current} stale={s.stale} notice={s.noticeText} />
      ) : (
        <section className="panel"><h2>{t.noProfileTitle}</h2><p>{t.noProfileBody}</p><p><span className="badge">{t.badgeUnsynced}</span></p></section>
      )}
      <AutoRefreshRow />
    </div>
  );
}
