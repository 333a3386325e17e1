// The order list: pending orders can be paid again or cancelled.
import { useState } from "react";
import { brand } from "../../brand";
import { call } from "../../commands";
import { panelErrorMessage } from "../../errors";
import { orderStatusText, panelDateText } from "../../panel/checks";
import { centsText, periodLabel } from "../../panel/money";
import type { Connection } from "../../state/connection";
import { orderTexts as t } from "../../texts/services";
import { ConfirmDialog } from "../ConfirmDialog";
import { Checkout } from "./Checkout";

interface Order {
  id: number; trade_no: string; plan?: { name?: string } | null; total_amount?: number; status?: number;
  period?: string | null; created_at?: number; expired_at?: number;
}

export function OrdersTab({ connection, orders, onReload }: {
  connection: Connection; orders: Order[]; onReload: () => Promise<unknown>;
}) {
  const [paying, setPaying] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Order | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const cancel = async (order: Order) => {
    setCancelling(true);
    try {
      await call("service_order_cancel", { request: { tradeNo: order.trade_no } });
      setMessage(t.cancelled);
      setConfirming(null);
      await onReload();
    } catch (error) {
      setMessage(panelErrorMessage(error, t.cancelFailed, false));
      setConfirming(null);
    } finally {
      setCancelling(false);
    }
  };

  return (
    <>
      {message && <p role="status">{message}</p>}
      <ul className="cards">
        {orders.map((order) => (
          <li key={order.trade_no ?? order.id} className="card">
            <h3>{order.plan?.name || brand.name + t.orderSuffix}</h3>
            <p>{centsText(order.total_amount)} · {orderStatusText(order.status)} · {periodLabel(order.period) ?? (order.period || t.noPeriod)}</p>
            <p className="muted">{t.tradePrefix + order.trade_no}</p>
            <p className="muted">{t.createdPrefix + panelDateText(order.created_at) + t.expiresPrefix + panelDateText(order.expired_at)}</p>
            {order.status === 0 && (
              <div className="actions">
                <button type="button" onClick={() => setPaying(order.trade_no)}>{t.resume}</button>
                <button type="button" disabled={cancelling} onClick={() => setConfirming(order)}>
                  {cancelling && confirming === order ? t.cancelling : t.cancel}
                </button>
              </div>
            )}
            {paying === order.trade_no && (
              <section className="pay-panel" aria-label={t.resume}>
                <h4>{t.resume}</h4>
                <p>{t.tradePrefix + order.trade_no}</p>
                <Checkout connection={connection} tradeNo={order.trade_no} initialMethods={null} strict
                  onSettled={() => void onReload()} />
                <button type="button" onClick={() => setPaying(null)}>{t.close}</button>
              </section>
            )}
          </li>
        ))}
      </ul>
      {confirming && (
        <ConfirmDialog confirmLabel={cancelling ? t.cancelling : t.cancel} busy={cancelling}
          onCancel={() => setConfirming(null)} onConfirm={() => void cancel(confirming)}>
          {t.confirmPrefix + confirming.trade_no + t.confirmSuffix}
        </ConfirmDialog>
      )}
    </>
  );
}
