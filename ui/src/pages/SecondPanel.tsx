// The second panel back end's sections of the account page: its
// subscriptions, gift cards and signed-in devices. Hidden for the rest of
// the page's life once the back end answered that it is absent.
import { useEffect, useState } from "react";
import { call } from "../commands";
import { accountErrorMessage, panelErrorMessage } from "../errors";
import { newRequestId } from "../signin/rules";
import { panelDateText } from "../panel/checks";
import type { Connection } from "../state/connection";
import { secondPanel, subscriptionLabel, useSecondPanel, type KxSubscription } from "../state/secondPanel";
import { applySourceChange } from "../state/subscription";
import { kxTexts as t } from "../texts/account";
import { ConfirmDialog } from "./ConfirmDialog";
import { bytesText } from "../subs/figures";

interface Device { id: string; ua?: string | null; ip?: string | null; login_at?: number; current?: boolean }
type Confirm = { text: string; label: string; run: () => Promise<void> } | null;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function SubscriptionCard({ sub, busy, act, ask }: {
  sub: KxSubscription; busy: boolean;
  act: (work: () => Promise<unknown>, ok: string, fallback: string, source?: boolean) => Promise<void>;
  ask: (confirm: Confirm) => void;
}) {
  const [name, setName] = useState(sub.name ?? "");
  const settings = { id: sub.id, name: sub.name ?? "", autoRenewal: !!sub.auto_renewal, remindExpire: !!sub.remind_expire, remindTraffic: !!sub.remind_traffic };
  const update = (change: Partial<typeof settings>, ok: string) =>
    act(() => call("kx_subscription_update", { request: { ...settings, ...change } }), ok, t.saveFailed);
  const total = num(sub.transfer_enable);
  const used = num(sub.upload) + num(sub.download);
  const expiry = sub.expired_at === null || sub.expired_at === undefined ? t.unlimited : t.expiresPrefix + panelDateText(sub.expired_at);
  const devices = typeof sub.device_limit === "number" ? ` · ${sub.device_limit}${t.devicesSuffix}` : "";
  const toggles: [keyof typeof settings, string, string, boolean, string][] = [
    ["autoRenewal", t.autoRenewal, t.autoRenewalHint, settings.autoRenewal, settings.autoRenewal ? t.autoOff : t.autoOn],
    ["remindExpire", t.remindExpire, t.remindExpireHint, settings.remindExpire, t.remindSaved],
    ["remindTraffic", t.remindTraffic, t.remindTrafficHint, settings.remindTraffic, t.remindSaved],
  ];
  return (
    <li className="card">
      <h4>{subscriptionLabel(sub)}</h4>
      <p>{(sub.plan_name || t.noPlan) + (sub.banned ? t.banned : "")}</p>
      <p>{total > 0 ? `${t.usedPrefix}${bytesText(used)} / ${bytesText(total)}` : t.noQuota}</p>
      <p className="muted">{expiry + devices}</p>
      {total > 0 && <div className="bar" role="progressbar" aria-label={subscriptionLabel(sub)} aria-valuenow={Math.round(Math.min(100, (used / total) * 100))}
        aria-valuemin={0} aria-valuemax={100}><span style={{ width: `${Math.min(100, (used / total) * 100)}%` }} /></div>}
      <div className="with-button">
        <label className="field">{t.nameLabel}<input maxLength={32} value={name} onChange={(e) => setName(e.target.value)} /></label>
        <button type="button" disabled={busy} onClick={() => void update({ name: name.trim() }, t.nameSaved)}>{t.save}</button>
      </div>
      {toggles.map(([field, label, hint, on, ok]) => (
        <div key={field} className="switch-row">
          <button type="button" role="switch" aria-checked={on} disabled={busy} onClick={() => void update({ [field]: !on }, ok)}>{label}</button>
          <small className="muted">{hint}</small>
        </div>
      ))}
      <div className="actions">
        {!sub.banned && <button type="button" disabled={busy} onClick={() => void act(
          () => call("kx_subscription_use", { request: { requestId: newRequestId(), id: sub.id } }), t.used, t.useFailed, true)}>{t.use}</button>}
        <button type="button" disabled={busy} onClick={() => ask({ text: t.resetConfirm, label: t.reset, run: () => act(
          () => call("kx_subscription_reset", { request: { requestId: newRequestId(), id: sub.id } }), t.resetDone, t.resetFailed, true) })}>{t.reset}</button>
        {sub.allow_new_period && <button type="button" disabled={busy} onClick={() => ask({ text: t.newPeriodConfirm, label: t.newPeriod, run: () => act(
          () => call("kx_subscription_new_period", { request: { id: sub.id } }), t.newPeriodDone, t.newPeriodFailed) })}>{t.newPeriod}</button>}
      </div>
    </li>
  );
}

function GiftCard({ subs, busy, act }: { subs: KxSubscription[]; busy: boolean; act: (w: () => Promise<unknown>, ok: string, f: string) => Promise<void> }) {
  const [code, setCode] = useState("");
  const [target, setTarget] = useState<number | null>(null);
  const usable = subs.filter((s) => !s.banned);
  return (
    <section className="panel" aria-labelledby="gift-title">
      <h3 id="gift-title">{t.giftTitle}</h3>
      <label className="field">{t.giftCode}<input maxLength={64} value={code} onChange={(e) => setCode(e.target.value)} /></label>
      {usable.length > 1 && (
        <label className="field">{t.giftTarget}
          <select value={target ?? ""} onChange={(e) => setTarget(e.target.value === "" ? null : Number(e.target.value))}>
            <option value="">{t.giftServer}</option>
            {usable.map((s) => <option key={s.id} value={s.id}>{subscriptionLabel(s)}</option>)}
          </select>
        </label>
      )}
      <button type="button" disabled={busy || code.trim() === ""} onClick={() => void act(
        () => call("kx_giftcard_redeem", { request: { code: code.trim(), subscriptionId: target } }).then(() => setCode("")),
        t.redeemed, t.redeemFailed)}>{t.redeem}</button>
    </section>
  );
}

function Devices({ onSignOut }: { onSignOut: () => Promise<boolean> }) {
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Device | null>(null);
  const load = () => call<Device[]>("kx_sessions").then(
    (answer) => setDevices(Array.isArray(answer) ? answer : []),
    (error: unknown) => { secondPanel.noteFailure(error); setMessage(accountErrorMessage(error, t.devicesFailed)); });
  useEffect(() => void load(), []);
  const kick = async (device: Device) => {
    setConfirm(null);
    try {
      await call("kx_session_delete", { request: { id: device.id } });
      if (device.current) return void onSignOut();
      setMessage(t.kicked);
      await load();
    } catch (error) {
      setMessage(panelErrorMessage(error, t.kickFailed, false));
    }
  };
  return (
    <section className="panel" aria-labelledby="devices-title">
      <h3 id="devices-title">{t.devicesTitle}</h3>
      <p className="muted">{t.devicesNote}</p>
      {message && <p role="status">{message}</p>}
      {devices?.length === 0 && <p>{t.noDevices}</p>}
      <ul>
        {(devices ?? []).map((d) => (
          <li key={d.id}>
            {(d.ua || t.unknownDevice) + (d.current ? t.thisDevice : "")}{" "}
            <span className="muted">{(d.ip || t.noIp) + t.loginAtPrefix + panelDateText(d.login_at)}</span>{" "}
            <button type="button" onClick={() => setConfirm(d)}>{t.kick}</button>
          </li>
        ))}
      </ul>
      {confirm && (
        <ConfirmDialog confirmLabel={confirm.current ? t.confirmKickSelf : t.confirmKick} onCancel={() => setConfirm(null)}
          onConfirm={() => void kick(confirm)}>{(confirm.ua || t.unknownDevice) + (confirm.current ? t.thisDevice : "")}</ConfirmDialog>
      )}
    </section>
  );
}

export function SecondPanelSections({ connection, onSignOut }: { connection: Connection; onSignOut: () => Promise<boolean> }) {
  const panel = useSecondPanel();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  useEffect(() => void secondPanel.load(), []);

  /** One action at a time; a source-changing answer of null means nothing was switched. */
  const act = async (work: () => Promise<unknown>, ok: string, fallback: string, source = false) => {
    if (busy) return;
    setBusy(true);
    try {
      const answer = await work();
      if (source && answer !== null && answer !== undefined) await applySourceChange(connection, answer);
      setMessage(ok);
      await secondPanel.load();
    } catch (error) {
      secondPanel.noteFailure(error);
      setMessage(panelErrorMessage(error, fallback, false));
    } finally {
      setBusy(false);
    }
  };

  if (panel.presence === "absent") return null;
  const subs = panel.subscriptions ?? [];
  return (
    <>
      <section className="panel" aria-labelledby="kx-title">
        <div className="panel-head">
          <h3 id="kx-title">{t.title}</h3>
          <button type="button" onClick={() => void secondPanel.load()}>{t.refresh}</button>
        </div>
        {panel.failed && panel.presence === "present" && <p role="alert">{t.failed}</p>}
        {message && <p role="status">{message}</p>}
        {panel.presence === "present" && subs.length === 0 && <p>{t.empty}</p>}
        <ul className="cards">
          {subs.map((sub) => <SubscriptionCard key={sub.id} sub={sub} busy={busy} act={act} ask={setConfirm} />)}
        </ul>
      </section>
      {panel.presence === "present" && <GiftCard subs={subs} busy={busy} act={act} />}
      {panel.presence === "present" && <Devices onSignOut={onSignOut} />}
      {confirm && (
        <ConfirmDialog confirmLabel={confirm.label} onCancel={() => setConfirm(null)}
          onConfirm={() => { const c = confirm; setConfirm(null); void c.run(); }}>{confirm.text}</ConfirmDialog>
      )}
    </>
  );
}
