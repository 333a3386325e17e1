// Waiting for the panel to confirm a payment: `service_order_status` every
// 3 s, one call at a time, until paid (3 or 4), cancelled (2), too many
// failures in a row or too many polls.
import { call } from "../commands";

export type WaitOutcome = "paid" | "cancelled" | "unconfirmed";

export interface WaitOptions {
  /** Consecutive failures that end the wait (Infinity: failures are ignored). */
  maxFailures: number;
  maxPolls: number;
  intervalMs?: number;
}

/** Starts waiting; `done` is called once unless the returned stop function is called first. */
export function waitForPayment(tradeNo: string, options: WaitOptions, done: (outcome: WaitOutcome) => void): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let polls = 0;
  let failures = 0;
  const finish = (outcome: WaitOutcome) => {
    if (stopped) return;
    stopped = true;
    done(outcome);
  };
  const tick = async () => {
    if (stopped) return;
    polls += 1;
    try {
      const status = await call<number>("service_order_status", { tradeNo });
      failures = 0;
      if (status === 3 || status === 4) return finish("paid");
      if (status === 2) return finish("cancelled");
    } catch {
      failures += 1;
      if (failures >= options.maxFailures) return finish("unconfirmed");
    }
    if (polls >= options.maxPolls) return finish("unconfirmed");
    if (!stopped) timer = setTimeout(() => void tick(), options.intervalMs ?? 3000);
  };
  timer = setTimeout(() => void tick(), options.intervalMs ?? 3000);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

/** Asks the client to close its payment window; a failure changes nothing. */
export function closePayWindow(): void {
  call("pay_window_close").catch(() => {});
}
