// The subscription sources: the account's own subscription first, then the
// imported ones; add, switch, rename, delete and refresh, one at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { newRequestId, isHttpsLink } from "../signin/rules";
import type { Connection } from "../state/connection";
import { applySourceChange, refreshSubscription } from "../state/subscription";
import { barTone, expiryDateText, relativeTime, usagePercent, usageText, type UsageLike } from "../subs/figures";
import { profilesTexts as t } from "../texts/profiles";
import type { Session } from "../types";
import { ConfirmDialog } from "./ConfirmDialog";

export interface Source {
  id: string;
  name: string;
  active?: boolean;
  home?: boolean;
  host?: string | null;
  stats?: { usage?: UsageLike | null; updatedAtMs?: number | null } | null;
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function Sources({ connection, proxyOnly, refreshing, onPlans }: {
  connection: Connection; proxyOnly: boolean; refreshing: boolean; onPlans: () => void;
}) {
  const [list, setList] = useState<Source[] | null>(null);
  const [listFailed, setListFailed] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const busyRef = useRef(false);
  const [message, setMessage] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [link, setLink] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<Source | null>(null);
  const now = useNow();

  const load = useCallback(async () => {
    try {
      const answer = await call<Source[]>("source_list");
      setList(Array.isArray(answer) ? answer : []);
      setListFailed(false);
    } catch {
      setListFailed(true);
    }
  }, []);
  useEffect(() => void load(), [load]);
  const wasRefreshing = useRef(refreshing);
  useEffect(() => {
    if (wasRefreshing.current && !refreshing) void load();
    wasRefreshing.current = refreshing;
  }, [refreshing, load]);

  const recover = async () => {
    setMessage(t.operationFailed);
    try {
      const session = await call<Session>("session_snapshot");
      if (session?.authenticated && session.profile) await applySourceChange(connection, { session });
    } catch {
      // the list below still shows what the client has
    }
  };

  /** Runs one source operation; others are refused while it runs. */
  const operate = async (label: string, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(label);
    setMessage(null);
    try {
      await work();
    } catch {
      await recover();
    } finally {
      await load();
      busyRef.current = false;
      setBusy(null);
    }
  };

  const switchTo = (id: string) => call("source_switch", { request: { requestId: newRequestId(), id } })
    .then((answer) => applySourceChange(connection, answer));

  const add = () => {
    if (!isHttpsLink(link)) return setMessage(t.badLink);
    void operate("add", async () => {
      const answer = await call("source_add", { request: { requestId: newRequestId(), sourceInput: link.trim() } });
      setLink("");
      await applySourceChange(connection, answer);
    });
  };

  const rename = (source: Source, name: string) => operate(`rename:${source.id}`, async () => {
    setRenaming(null);
    await call("source_rename", { request: { id: source.id, name } });
    if (source.active) await applySourceChange(connection, { session: await call<Session>("session_snapshot") });
  });

  const remove = (source: Source) => operate(`remove:${source.id}`, async () => {
    setDeleting(null);
    if (source.active) {
      const others = (list ?? []).filter((s) => s.id !== source.id);
      const target = others.find((s) => s.home) ?? others[0];
      if (!target) return;
      await switchTo(target.id);
    }
    await call("source_remove", { request: { id: source.id } });
  });

  const refreshOne = async (source: Source): Promise<void> => {
    if (source.active) {
      await refreshSubscription(connection);
      return;
    }
    try {
      await call("source_refresh", { request: { id: source.id } });
    } catch {
      setMessage(t.refreshFailedPrefix + source.name + t.refreshFailedSuffix);
    }
  };

  const refreshAll = () => operate("all", async () => {
    for (const source of list ?? []) await refreshOne(source);
  });

  const sorted = [...(list ?? [])].sort((a, b) => Number(!!b.home) - Number(!!a.home));
  const imported = sorted.filter((s) => !s.home);
  const term = search.trim().toLowerCase();
  const shown = sorted.filter((s) => !term || s.name.toLowerCase().includes(term) || (s.host ?? "").toLowerCase().includes(term));
  const nameOf = (s: Source) => (s.home ? s.name + t.homeSuffix : s.name);

  return (
    <section className="panel" aria-labelledby="sources-title">
      <div className="panel-head">
        <h2 id="sources-title">{t.sourcesTitle}</h2>
        {sorted.length > 1 && (
          <button type="button" disabled={busy !== null} onClick={() => void refreshAll()}>{t.refreshAll}</button>
        )}
      </div>
      {listFailed && (
        <p role="alert">{t.listFailed} <button type="button" onClick={() => void load()}>{t.retryList}</button></p>
      )}
      {imported.length >= 8 && (
        <input type="search" aria-label={t.searchPrefix + imported.length + t.searchSuffix}
          placeholder={t.searchPrefix + imported.length + t.searchSuffix} value={search} onChange={(e) => setSearch(e.target.value)} />
      )}
      {list !== null && sorted.length === 0 && <p className="muted">{t.empty}</p>}
      {sorted.length > 0 && shown.length === 0 && <p className="muted">{t.noMatch}</p>}
      <ul className="source-list">
        {shown.map((source) => {
          const percent = usagePercent(source.stats?.usage);
          const updated = source.stats?.updatedAtMs;
          return (
            <li key={source.id} className="source-card" data-active={source.active ? "true" : undefined}>
              <div className="source-main">
                {renaming?.id === source.id ? (
                  <input aria-label={t.renameLabel} maxLength={80} value={renaming.name} autoFocus
                    onChange={(e) => setRenaming({ id: source.id, name: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") void rename(source, renaming.name.trim());
                      if (e.key === "Escape") setRenaming(null);
                    }} />
                ) : (
                  <button type="button" className="source-name" disabled={busy !== null || source.active}
                    aria-current={source.active ? "true" : undefined}
                    onClick={() => void operate(`switch:${source.id}`, () => switchTo(source.id))}>
                    {nameOf(source)}{source.active && <span className="badge">{t.active}</span>}
                  </button>
                )}
                <span className="muted">{source.host || t.noHost}</span>
                {typeof updated === "number" && updated > 0 && <span className="muted">{relativeTime(updated, now)}</span>}
              </div>
              <div className="source-figures">
                <span>{usageText(source.stats?.usage)}</span>
                <span>{expiryDateText(source.stats?.usage?.expiresAt, now)}</span>
              </div>
              {percent !== null && (
                <div className="bar" data-tone={barTone(percent)} role="progressbar" aria-label={nameOf(source)}
                  aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
                  <span style={{ width: `${percent}%` }} />
                </div>
              )}
              <div className="actions">
                <button type="button" disabled={busy !== null}
                  onClick={() => void operate(`refresh:${source.id}`, () => refreshOne(source))}>{t.refreshOne}</button>
                {source.home && !proxyOnly && <button type="button" onClick={onPlans}>{t.renew}</button>}
                {!source.home && (
                  <>
                    <button type="button" disabled={busy !== null} onClick={() => setRenaming({ id: source.id, name: source.name })}>
                      {t.rename}
                    </button>
                    <button type="button" disabled={busy !== null || (source.active && sorted.length < 2)}
                      onClick={() => setDeleting(source)}>{t.remove}</button>
                  </>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      <div className="add-source">
        <input aria-label={t.addLabel} placeholder={t.addPlaceholder} value={link} onChange={(e) => setLink(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && add()} />
        <button type="button" disabled={busy !== null} onClick={add}>{busy === "add" ? t.adding : t.add}</button>
      </div>
      {message && <p role="alert">{message}</p>}
      {deleting && (
        <ConfirmDialog confirmLabel={t.confirmDelete} onCancel={() => setDeleting(null)} onConfirm={() => void remove(deleting)}>
          <p>{t.deletePrefix + deleting.name + t.deleteSuffix}</p>
          {deleting.active && <p>{t.deleteActive}</p>}
        </ConfirmDialog>
      )}
    </section>
  );
}
