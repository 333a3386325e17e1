// The account page: identity, balance and plan figures, e-mail reminders,
// password change, sign-out, and the second panel's sections.
import { useState } from "react";
import { brand } from "../brand";
import { call } from "../commands";
import { accountErrorMessage, isSignedOut } from "../errors";
import { panelDateText, panelTime, resetDayText } from "../panel/checks";
import { centsText } from "../panel/money";
import { sizeParts } from "../format";
import type { Connection } from "../state/connection";
import { usePanelLoad } from "../state/usePanelLoad";
import { accountTexts as t } from "../texts/account";
import { clearOnSignOut } from "../ttlCache";
import type { Session } from "../types";
import { ConfirmDialog } from "./ConfirmDialog";
import { SecondPanelSections } from "./SecondPanel";

export interface User { email?: string; balance?: number; commissionBalance?: number; expiredAt?: number | null; remindExpire?: boolean | number; remindTraffic?: boolean | number }
export interface PlanSummary { planId?: number; planName?: string; expiredAt?: number | null; upload?: number; download?: number; transferEnable?: number; resetDay?: number }

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const bytes = (v: number) => { const p = sizeParts(v); return `${p.value} ${p.unit}`; };

function Identity({ user, session }: { user?: User; session: Session }) {
  const shown = user?.email || session.displayName || brand.name + t.userSuffix;
  const letter = (user?.email || session.displayName || brand.symbol).charAt(0).toUpperCase();
  return (
    <div className="identity">
      <span className="avatar" aria-hidden="true">{letter}</span>
      <div><strong>{shown}</strong><p className="muted">{t.identityNote}</p></div>
    </div>
  );
}

export function expiryFigure(value: unknown, now = Date.now()): string {
  const date = panelTime(value);
  if (!date) return "—";
  const left = Math.ceil((date.getTime() - now) / 86400000);
  return `${panelDateText(value)} ${left <= 0 ? t.expired : t.daysLeftPrefix + left + t.daysLeftSuffix}`;
}

function Reminder({ label, hint, field, on, onSaved }: {
  label: string; hint: string; field: "remindExpire" | "remindTraffic"; on: boolean; onSaved: (v: boolean, text: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const toggle = async () => {
    setBusy(true);
    try {
      await call("service_update_reminders", { request: { [field]: on ? 0 : 1 } });
      onSaved(!on, on ? t.remindOff : t.remindOn);
    } catch (error) {
      onSaved(on, accountErrorMessage(error, t.remindFailed));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="switch-row">
      <button type="button" role="switch" aria-checked={on} disabled={busy} onClick={() => void toggle()}>{label}</button>
      <small className="muted">{hint}</small>
    </div>
  );
}

function PasswordForm({ onSignOut }: { onSignOut: () => Promise<boolean> }) {
  const [old, setOld] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const submit = async () => {
    if (old === "" || next === "") return setMessage(t.passwordMissing);
    if ([...next].length < 8 || [...next].length > 64) return setMessage(t.passwordLength);
    if (next !== again) return setMessage(t.passwordMismatch);
    setBusy(true);
    try {
      await call("service_change_password", { request: { oldPassword: old, newPassword: next } });
      setOld(""); setNext(""); setAgain("");
      setMessage(t.passwordChanged);
      if (!(await onSignOut())) setMessage(t.passwordChangedLogoutFailed);
    } catch (error) {
      setMessage(accountErrorMessage(error, t.passwordFailed));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="panel" aria-labelledby="password-title">
      <h3 id="password-title">{t.changePassword}</h3>
      <label className="field">{t.currentPassword}<input type="password" autoComplete="current-password" value={old} onChange={(e) => setOld(e.target.value)} /></label>
      <label className="field">{t.newPassword}<input type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} /></label>
      <label className="field">{t.repeatPassword}<input type="password" autoComplete="new-password" value={again} onChange={(e) => setAgain(e.target.value)} /></label>
      <button type="button" disabled={busy} onClick={() => void submit()}>{t.changePassword}</button>
      {message && <p role="status">{message}</p>}
    </section>
  );
}

export function AccountPage({ connection, session, onSignedOut }: {
  connection: Connection; session: Session; onSignedOut: (session: Session) => void;
}) {
  const proxyOnly = !!session.proxyOnly;
  const user = usePanelLoad<User>(connection.caches.account, "user", () => call<User>("service_user_info"), !proxyOnly);
  const plan = usePanelLoad<PlanSummary>(connection.caches.account, "plan", () => call<PlanSummary>("service_subscribe_detail"), !proxyOnly);
  const [userPatch, setUserPatch] = useState<Partial<User>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [leaving, setLeaving] = useState(false);

  const signOut = async (): Promise<boolean> => {
    setLeaving(true);
    try {
      const answer = await call<Session>("account_logout");
      clearOnSignOut(connection.caches);
      onSignedOut(answer && typeof answer === "object" ? { ...answer, authenticated: false } : { authenticated: false });
      return true;
    } catch (error) {
      setMessage(accountErrorMessage(error, t.logoutFailed));
      return false;
    } finally {
      setLeaving(false);
    }
  };

  const signedOut = user.phase === "failed" && isSignedOut(user.error);
  const head = <div className="page-head"><div><h2>{t.title}</h2><p className="muted">{t.description}</p></div></div>;
  if (proxyOnly || signedOut) {
    return <div className="page">{head}<section className="panel"><Identity session={session} /><p>{t.proxyOnly}</p></section></div>;
  }
  const u = user.value ? { ...user.value, ...userPatch } : undefined;
  const p = plan.value;
  const hasPlan = num(p?.planId) > 0 || num(p?.transferEnable) > 0;
  const planText = plan.phase === "failed" || (!p && plan.phase !== "ok") ? t.unconfirmed : hasPlan ? p?.planName || t.subscribed : t.noPlan;
  const used = num(p?.upload) + num(p?.download);
  const total = num(p?.transferEnable);
  const retry = () => { void user.reload(true); void plan.reload(true); };
  return (
    <div className="page">
      {head}
      {user.phase === "failed" && <p role="alert">{t.userFailed} <button type="button" onClick={retry}>{t.retry}</button></p>}
      {plan.phase === "failed" && <p role="alert">{t.planFailed} <button type="button" onClick={retry}>{t.retry}</button></p>}
      <section className="panel">
        <Identity user={u} session={session} />
        <dl className="figures">
          <div><dt>{t.balance}</dt><dd>{centsText(num(u?.balance))}</dd></div>
          <div><dt>{t.commission}</dt><dd>{centsText(num(u?.commissionBalance))}<small className="muted hint-line">{t.commissionHint}</small></dd></div>
          <div><dt>{t.plan}</dt><dd>{planText}</dd></div>
          <div><dt>{t.expiry}</dt><dd>{expiryFigure(p?.expiredAt ?? u?.expiredAt)}</dd></div>
        </dl>
        {hasPlan && (
          <div className="plan-traffic">
            <h3>{t.traffic}</h3>
            <p>{total > 0 ? `${t.usedPrefix}${bytes(used)} / ${bytes(total)}` : t.noQuota}</p>
            {total > 0 && <div className="bar" role="progressbar" aria-label={t.traffic} aria-valuenow={Math.round(Math.min(100, (used / total) * 100))}
              aria-valuemin={0} aria-valuemax={100}><span style={{ width: `${Math.min(100, (used / total) * 100)}%` }} /></div>}
            <dl className="figures">
              <div><dt>{t.upload}</dt><dd>{bytes(num(p?.upload))}</dd></div>
              <div><dt>{t.download}</dt><dd>{bytes(num(p?.download))}</dd></div>
              <div><dt>{t.remaining}</dt><dd>{total > 0 ? bytes(Math.max(0, total - used)) : "—"}</dd></div>
              <div><dt>{t.nextReset}</dt><dd>{resetDayText(p?.resetDay)}</dd></div>
            </dl>
          </div>
        )}
      </section>
      {u && (
        <section className="panel">
          <Reminder label={t.remindExpire} hint={t.remindExpireHint} field="remindExpire" on={!!u.remindExpire}
            onSaved={(v, text) => { setUserPatch((x) => ({ ...x, remindExpire: v })); connection.caches.account.invalidate("user"); setMessage(text); }} />
          <Reminder label={t.remindTraffic} hint={t.remindTrafficHint} field="remindTraffic" on={!!u.remindTraffic}
            onSaved={(v, text) => { setUserPatch((x) => ({ ...x, remindTraffic: v })); connection.caches.account.invalidate("user"); setMessage(text); }} />
          {message && <p role="status">{message}</p>}
        </section>
      )}
      {u && <SecondPanelSections connection={connection} onSignOut={signOut} />}
      <PasswordForm onSignOut={signOut} />
      <section className="panel">
        <button type="button" onClick={() => setConfirming(true)}>{t.logout}</button>
      </section>
      {confirming && (
        <ConfirmDialog confirmLabel={leaving ? t.loggingOut : t.confirmLogout} cancelLabel={t.cancel} busy={leaving}
          onCancel={() => setConfirming(false)} onConfirm={() => void signOut().then(() => setConfirming(false))}>
          {t.logoutNote}
        </ConfirmDialog>
      )}
    </div>
  );
}
