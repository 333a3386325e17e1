// Buying a plan: period, coupon, order target, the order and its payment.
import { useEffect, useRef, useState } from "react";
import { call } from "../../commands";
import { panelErrorMessage } from "../../errors";
import { centsText, offeredPeriods } from "../../panel/money";
import { cleanPaymentMethods, type PaymentMethod } from "../../panel/checks";
import type { Connection } from "../../state/connection";
import { secondPanel, subscriptionLabel, useSecondPanel } from "../../state/secondPanel";
import { planTexts as t } from "../../texts/services";
import { Checkout } from "./Checkout";

export interface Plan {
  id: number;
  name: string;
  description?: string;
  content?: string;
  transfer_enable?: number | null;
  device_limit?: number | null;
  [price: string]: unknown;
}

interface Preview { price?: number; coupon?: number; user_discount?: number; surplus?: number; balance?: number; total?: number }

function PreviewLines({ preview }: { preview: Preview }) {
  const lines: [string, number | undefined][] = [
    [t.couponLine, preview.coupon], [t.discount, preview.user_discount], [t.surplus, preview.surplus], [t.balance, preview.balance],
  ];
  return (
    <dl className="preview">
      <dt>{t.price}</dt><dd>{centsText(preview.price)}</dd>
      {lines.filter(([, v]) => typeof v === "number" && v > 0).map(([label, v]) => (
        <div key={label}><dt>{label}</dt><dd>{centsText(v)}</dd></div>
      ))}
      <dt>{t.total}</dt><dd>{centsText(preview.total)}</dd>
    </dl>
  );
}

export function Purchase({ connection, plan, onBack }: { connection: Connection; plan: Plan; onBack: () => void }) {
  const periods = offeredPeriods(plan as Record<string, unknown>);
  const panel = useSecondPanel();
  const [period, setPeriod] = useState(periods[0]?.key ?? "");
  const [coupon, setCoupon] = useState("");
  const [verified, setVerified] = useState<string | null>(null);
  const [action, setAction] = useState<string | null>(null);
  const actionRef = useRef<string | null>(null);
  const selection = useRef(0);
  const previewGeneration = useRef(0);
  const [message, setMessage] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [order, setOrder] = useState<{ tradeNo: string; methods: PaymentMethod[] | null } | null>(null);
  const present = panel.presence === "present";
  const targets = present ? (panel.subscriptions ?? []).filter((s) => !s.banned) : [];
  const [target, setTarget] = useState<number | null>(null);
  const chosenTarget = target ?? (targets.find((s) => s.is_primary)?.id ?? 0);
  const [immediate, setImmediate] = useState(false);

  useEffect(() => {
    if (panel.presence === "unknown") void secondPanel.load();
  }, [panel.presence]);

  const targetSub = targets.find((s) => s.id === chosenTarget);
  const offerImmediate = !!targetSub && targetSub.plan_id === plan.id && typeof targetSub.expired_at === "number"
    && targetSub.expired_at * (targetSub.expired_at < 1e10 ? 1000 : 1) > Date.now() && period !== "onetime";

  /** Runs one action; a late answer after a selection change is dropped. */
  const act = async (name: string, work: (live: () => boolean) => Promise<void>) => {
    if (actionRef.current) return;
    actionRef.current = name;
    setAction(name);
    const at = selection.current;
    try {
      await work(() => selection.current === at);
    } finally {
      actionRef.current = null;
      setAction(null);
    }
  };
  const select = (change: () => void) => {
    if (actionRef.current) return;
    selection.current += 1;
    change();
  };

  useEffect(() => {
    if (!present || order) return;
    const at = ++previewGeneration.current;
    setPreview(null);
    call<Preview>("kx_order_preview", {
      request: { planId: plan.id, period: `${period}_price`, couponCode: verified, subscriptionId: chosenTarget, immediate: offerImmediate && immediate },
    }).then(
      (answer) => at === previewGeneration.current && setPreview(answer),
      (error: unknown) => secondPanel.noteFailure(error),
    );
  }, [present, plan.id, period, verified, chosenTarget, immediate, offerImmediate, order]);

  const checkCoupon = () => act("coupon", async (live) => {
    const code = coupon.trim();
    try {
      await call("service_coupon_check", { request: { plan_id: plan.id, code } });
      if (!live()) return;
      setVerified(code);
      setMessage(t.couponOk);
    } catch (error) {
      if (live()) setMessage(panelErrorMessage(error, t.couponBad, true));
    }
  });

  const create = () => act("create", async (live) => {
    if (coupon.trim() !== "" && verified !== coupon.trim()) return;
    let tradeNo: string;
    try {
      const request = { planId: plan.id, period: `${period}_price`, couponCode: verified };
      const answer = present
        ? await call<{ trade_no?: unknown }>("kx_order_create", { request: { ...request, subscriptionId: chosenTarget, immediate: offerImmediate && immediate } })
        : await call<{ trade_no?: unknown }>("service_order_save", { request: { plan_id: plan.id, period: request.period, coupon_code: verified } });
      if (typeof answer?.trade_no !== "string" || answer.trade_no === "") throw "invalid_response";
      tradeNo = answer.trade_no;
    } catch (error) {
      if (present) secondPanel.noteFailure(error);
      if (live()) setMessage(panelErrorMessage(error, t.createFailed, false));
      return;
    }
    connection.caches.service.invalidate("orders");
    try {
      const methods = cleanPaymentMethods(await call("service_payment_methods"));
      setOrder({ tradeNo, methods });
      setMessage(methods.length ? t.created : t.createdNoMethods);
    } catch {
      setOrder({ tradeNo, methods: [] });
      setMessage(t.createdMethodsFailed);
    }
  });

  const locked = order !== null || action !== null;
  return (
    <div className="purchase">
      <button type="button" onClick={onBack}>{t.back}</button>
      <h3>{plan.name}</h3>
      <ol className="steps"><li>{t.step1}</li><li>{t.step2}</li></ol>
      <label className="field">{t.period}
        <select value={period} disabled={locked} onChange={(e) => select(() => setPeriod(e.target.value as never))}>
          {periods.map((p) => <option key={p.key} value={p.key}>{`${p.label} · ${centsText(p.cents)}`}</option>)}
        </select>
      </label>
      <div className="field">
        <label htmlFor="coupon-code">{t.coupon}</label>
        <div className="with-button">
          <input id="coupon-code" value={coupon} disabled={locked}
            onChange={(e) => select(() => { setCoupon(e.target.value); setVerified(null); })} />
          <button type="button" disabled={locked || coupon.trim() === "" || verified === coupon.trim()} onClick={() => void checkCoupon()}>
            {action === "coupon" ? t.checking : verified !== null && verified === coupon.trim() ? t.checked : t.check}
          </button>
        </div>
      </div>
      {present && (
        <label className="field">{t.target}
          <select value={chosenTarget} disabled={locked} onChange={(e) => select(() => setTarget(Number(e.target.value)))}>
            {targets.map((s) => <option key={s.id} value={s.id}>{subscriptionLabel(s)}</option>)}
            <option value={0}>{t.newSubscription}</option>
          </select>
        </label>
      )}
      {present && offerImmediate && (
        <label className="switch-row">
          <input type="checkbox" role="switch" checked={immediate} disabled={locked}
            onChange={(e) => select(() => setImmediate(e.target.checked))} />
          {t.immediate}<small className="muted">{t.immediateHint}</small>
        </label>
      )}
      {present && preview && <PreviewLines preview={preview} />}
      {!order && (
        <button type="button" className="primary" disabled={action !== null || (coupon.trim() !== "" && verified !== coupon.trim())}
          onClick={() => void create()}>{action === "create" ? t.creating : t.create}</button>
      )}
      {message && <p role="status">{message}</p>}
      {order && <Checkout connection={connection} tradeNo={order.tradeNo} initialMethods={order.methods ?? []} />}
    </div>
  );
}
