// The dashboard's notices: rule sets that failed to load, and a downloaded update.
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { call } from "../commands";
import { Connection } from "../state/connection";
import { useStore } from "../state/store";
import { dashboardTexts as t } from "../texts/dashboard";
import type { PageId } from "../texts/shell";
import type { DiagnosticsReport, UpdateStatus } from "../types";

const RULE_SET_DELAY = 20000;

function failingRuleSets(report: DiagnosticsReport | null): string | null {
  const item = report?.items?.find((entry) => entry.id === "ruleSets");
  return item && item.status === "fail" && item.retryable ? (item.detail ?? "") : null;
}

export function RuleSetNotice({ connection }: { connection: Connection }) {
  const { connectedAt } = useStore(connection);
  const [detail, setDetail] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  useEffect(() => {
    setDetail(null);
    if (connectedAt === null) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout>;
    const check = (failures: number) => {
      timer = setTimeout(async () => {
        let failing: string | null = null;
        try {
          failing = failingRuleSets(await call<DiagnosticsReport>("runtime_diagnostics"));
        } catch {
          failing = null;
        }
        if (!alive) return;
        if (failing === null) return setDetail(null);
        if (failures + 1 >= 2) setDetail(failing);
        else check(failures + 1);
      }, RULE_SET_DELAY);
    };
    check(0);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [connectedAt]);
  if (detail === null) return null;
  const retry = async () => {
    setRetrying(true);
    try {
      setDetail(failingRuleSets(await call<DiagnosticsReport>("runtime_retry_rule_providers")));
    } catch {
      // keep the notice
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div className="banner warn" role="alert">
      <span>{detail}</span>
      <button type="button" disabled={retrying} onClick={() => void retry()}>{retrying ? t.retrying : t.retry}</button>
    </div>
  );
}

export function UpdateNotice({ onPage }: { onPage: (page: PageId) => void }) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    call<UpdateStatus>("update_status").then(setStatus, () => {});
    return listen<UpdateStatus>("update-phase", (payload) => setStatus(payload));
  }, []);
  if (status?.phase !== "ready") return null;
  return (
    <div className="banner info" role="status">
      <span>
        {t.updateReadyStart + (status.version ?? "") + t.updateReadyMiddle +
          (status.autoInstall ? t.updateAuto : t.updateManual) + t.updateReadyEnd}
      </span>
      <button type="button" onClick={() => onPage("settings")}>{t.updateView}</button>
    </div>
  );
}
