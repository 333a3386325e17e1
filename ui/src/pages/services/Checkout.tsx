// Paying an order: the method, the checkout answer (paid, QR code or an
// https page in the system browser) and the wait for the panel's
// confirmation. Every way out closes the payment window.
import { useEffect, useRef, useState } from "react";
import { listen } from "../../bridge";
import { call } from "../../commands";
import { panelErrorMessage } from "../../errors";
import { checkoutRequestValid, cleanPaymentMethods, safeRedirect, strictCheckout, type PaymentMethod } from "../../panel/checks";
import { closePayWindow, waitForPayment, type WaitOutcome } from "../../panel/waiter";
import type { Connection } from "../../state/connection";
import { refreshSubscription } from "../../state/subscription";
import { orderTexts as o, planTexts as t } from "../../texts/services";
import { QrCode, qrModules } from "../Qr";

type Shown = { kind: "none" } | { kind: "qr"; content: string } | { kind: "redirect"; url: string };

/** The purchase view's reading of a checkout answer: anything but paid, QR or an https page is refused. */
function looseCheckout(answer: unknown): { kind: "paid" } | Exclude<Shown, { kind: "none" }> | null {
  const record = (answer ?? {}) as Record<string, unknown>;
  if (record.status === "paid") return { kind: "paid" };
  if (record.status === "qr" && typeof record.qr_content === "string" && record.qr_content !== "") {
    return { kind: "qr", content: record.qr_content };
  }
  if (record.status === "redirect") {
    const url = safeRedirect(record.redirect_url);
    if (url !== null) return { kind: "redirect", url };
  }
  return null;
}

export function Checkout({ connection, tradeNo, initialMethods, strict = false, onSettled }: {
  connection: Connection; tradeNo: string; initialMethods: PaymentMethod[] | null; strict?: boolean; onSettled?: () => void;
}) {
  const [methods, setMethods] = useState<PaymentMethod[]>(initialMethods ?? []);
  const [method, setMethod] = useState<number | null>(initialMethods?.[0]?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<Shown>({ kind: "none" });
  const [message, setMessage] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const stopWait = useRef<(() => void) | null>(null);
  const stopListen = useRef<(() => void) | null>(null);

  const endPayment = () => {
    stopWait.current?.();
    stopWait.current = null;
    stopListen.current?.();
    stopListen.current = null;
    closePayWindow();
  };
  useEffect(() => () => endPayment(), []);

  const readMethods = async () => {
    try {
      const list = cleanPaymentMethods(await call("service_payment_methods"));
      setMethods(list);
      setMethod(list[0]?.id ?? null);
      setMessage(list.length ? t.methodsUpdated : strict ? o.methodsNone : t.methodsNone);
    } catch (error) {
      setMessage(panelErrorMessage(error, t.methodsFailed, true));
    }
  };
  useEffect(() => {
    if (initialMethods === null) void readMethods();
  }, []);

  const afterPaid = async (text: string, failedText: string) => {
    setMessage(text);
    connection.caches.service.invalidate("orders");
    onSettled?.();
    if (!(await refreshSubscription(connection))) setMessage(failedText);
  };

  const onOutcome = (outcome: WaitOutcome) => {
    endPayment();
    if (outcome === "paid") void afterPaid(strict ? o.confirmed : t.paid, strict ? o.confirmedRefreshFailed : t.paidRefreshFailed);
    else if (outcome === "cancelled") setMessage(strict ? o.orderCancelled : t.cancelledOrder);
    else setMessage(strict ? o.unconfirmed : t.unconfirmed);
  };

  const startWait = () => {
    stopWait.current?.();
    stopWait.current = waitForPayment(tradeNo, { maxFailures: strict ? Infinity : 20, maxPolls: 60 }, onOutcome);
    stopListen.current ??= listen("pay-window-returned", () => setNote(t.returned));
  };

  const pay = async () => {
    if (busy || method === null) return;
    endPayment();
    setShown({ kind: "none" });
    setNote(null);
    setBusy(true);
    try {
      if (strict && !checkoutRequestValid(tradeNo, method)) throw "invalid_input:checkout";
      const answer = await call("service_order_checkout", { request: { tradeNo, method } });
      const result = strict ? strictCheckout(answer) : looseCheckout(answer);
      if (result === null) return setMessage(t.unsafe);
      if (result.kind === "paid") return void afterPaid(strict ? o.paid : t.paid, strict ? o.paidRefreshFailed : t.paidRefreshFailed);
      setShown(result);
      if (result.kind === "qr") {
        setMessage(strict ? o.qr : t.qrHint);
        if (strict) startWait();
        return;
      }
      startWait();
      try {
        await call("pay_window_open", { url: result.url });
        setMessage(strict ? o.opened : t.opened);
      } catch {
        setMessage(strict ? o.openFailed : t.openFailed);
      }
    } catch (error) {
      setMessage(panelErrorMessage(error, strict ? o.failed : t.checkoutFailed, false));
    } finally {
      setBusy(false);
    }
  };

  const copy = (url: string) => navigator.clipboard.writeText(url).then(
    () => setMessage(t.copied), () => setMessage(strict ? o.copyFailed : t.copyFailed));
  const reopen = (url: string) => call("pay_window_open", { url }).catch(() => setMessage(t.reopenFailed));

  return (
    <div className="checkout">
      {methods.length > 0 ? (
        <label className="field">{t.method}
          <select value={method ?? ""} disabled={busy}
            onChange={(e) => { endPayment(); setShown({ kind: "none" }); setMethod(Number(e.target.value)); }}>
            {methods.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}
          </select>
        </label>
      ) : (
        <button type="button" onClick={() => void readMethods()}>{t.retryMethods}</button>
      )}
      <button type="button" className="primary" disabled={busy || method === null} onClick={() => void pay()}>
        {busy ? t.paying : t.pay}
      </button>
      {shown.kind === "qr" && (
        <figure className="qr">
          {qrModules(shown.content) ? <QrCode content={shown.content} label={t.qrCaption} /> : <p role="alert">{t.qrUnencodable}</p>}
          <figcaption><strong>{t.qrCaption}</strong><span>{t.qrNote}</span></figcaption>
        </figure>
      )}
      {shown.kind === "redirect" && <PayLink url={shown.url} onOpen={reopen} onCopy={copy} />}
      {message && <p role="status">{message}</p>}
      {note && <p role="status">{note}</p>}
    </div>
  );
}

function PayLink({ url, onOpen, onCopy }: { url: string; onOpen: (url: string) => unknown; onCopy: (url: string) => unknown }) {
  return (
    <div className="pay-link">
      <label className="field">{t.payLink}<input readOnly value={url} /></label>
      <button type="button" onClick={() => void onOpen(url)}>{t.openBrowser}</button>
      <button type="button" onClick={() => void onCopy(url)}>{t.copyLink}</button>
    </div>
  );
}
