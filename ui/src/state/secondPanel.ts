// Whether the second panel back end is present, and its subscription list.
// Its absence ("http_status:404") holds for the rest of the page's life.
import { useSyncExternalStore } from "react";
import { call } from "../commands";
import { Store } from "./store";

export interface KxSubscription {
  id: number;
  name?: string | null;
  plan_name?: string | null;
  plan_id?: number | null;
  is_primary?: boolean;
  banned?: boolean;
  expired_at?: number | null;
  transfer_enable?: number | null;
  upload?: number | null;
  download?: number | null;
  device_limit?: number | null;
  auto_renewal?: boolean;
  remind_expire?: boolean;
  remind_traffic?: boolean;
  allow_new_period?: boolean;
}

interface SecondPanelState {
  presence: "unknown" | "present" | "absent";
  subscriptions: KxSubscription[] | null;
  failed: boolean;
}

export const ABSENT = "http_status:404";

class SecondPanel extends Store<SecondPanelState> {
  private loading: Promise<void> | null = null;

  constructor() {
    super({ presence: "unknown", subscriptions: null, failed: false });
  }

  /** Notes a failure of a second-panel command; "http_status:404" marks the back end absent. */
  noteFailure(error: unknown): void {
    if (error === ABSENT) this.set({ presence: "absent", subscriptions: null });
  }

  load(): Promise<void> {
    if (this.state.presence === "absent") return Promise.resolve();
    this.loading ??= call<KxSubscription[]>("kx_subscriptions").then(
      (answer) => {
        if (Array.isArray(answer)) this.set({ presence: "present", subscriptions: answer, failed: false });
        else this.set({ failed: true });
      },
      (error: unknown) => {
        this.noteFailure(error);
        if (this.state.presence !== "absent") this.set({ failed: true });
      },
    ).finally(() => (this.loading = null));
    return this.loading;
  }
}

export const secondPanel = new SecondPanel();

export function useSecondPanel(): SecondPanelState {
  return useSyncExternalStore(secondPanel.subscribe, () => secondPanel.get());
}

/** The label of a subscription in choosers and cards. */
export function subscriptionLabel(sub: KxSubscription): string {
  const base = sub.name || sub.plan_name || `订阅 ${sub.id}`;
  return sub.is_primary ? base + "（主订阅）" : base;
}
