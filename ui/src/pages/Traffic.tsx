// The traffic records page: the current period's summary and the panel's
// traffic log grouped by local day and month.
import { useState } from "react";
import { call } from "../commands";
import { failureText } from "../errors";
import { shortClockText } from "../format";
import { panelDateText, panelTime, resetDayText } from "../panel/checks";
import { groupByDay, monthTotals, monthsOf, rateOf, type TrafficLog } from "../panel/traffic";
import type { Connection } from "../state/connection";
import { usePanelLoad } from "../state/usePanelLoad";
import { bytesText } from "../subs/figures";
import { trafficTexts as t } from "../texts/account";
import type { Session } from "../types";
import type { PlanSummary } from "./Account";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function logsFailureText(error: unknown): string {
  const text = failureText(error).toLowerCase();
  return /404|405|unsupported|not_found/.test(text) ? t.logsMissing : t.logsFailed;
}

function History({ logs }: { logs: TrafficLog[] }) {
  const days = groupByDay(logs);
  const months = monthsOf(days);
  const [month, setMonth] = useState(months[0] ?? "");
  const [open, setOpen] = useState<string | null>(null);
  const totals = monthTotals(days, month);
  return (
    <section className="panel" aria-labelledby="by-month">
      <h3 id="by-month">{t.byMonth}</h3>
      <p className="muted">{t.byMonthNote}</p>
      <label className="field">{t.month}
        <select value={month} onChange={(e) => setMonth(e.target.value)}>{months.map((m) => <option key={m}>{m}</option>)}</select>
      </label>
      <dl className="figures">
        <div><dt>{t.monthUpload}</dt><dd>{bytesText(totals.upload)}</dd></div>
        <div><dt>{t.monthDownload}</dt><dd>{bytesText(totals.download)}</dd></div>
        <div><dt>{t.monthBilled}</dt><dd>{bytesText(totals.billed)}</dd></div>
      </dl>
      <p className="muted">{t.billedNote}</p>
      <ul className="days">
        {days.filter((d) => d.month === month).map((d) => (
          <li key={d.day}>
            <button type="button" aria-expanded={open === d.day} onClick={() => setOpen(open === d.day ? null : d.day)}>
              {`${d.day} ${t.uploadPrefix}${bytesText(d.upload)} ${t.downloadPrefix}${bytesText(d.download)} ${bytesText(d.billed)} ${t.details}`}
            </button>
            {open === d.day && (
              <ul>{d.records.map((r, i) => {
                const at = panelTime(r.recordAt);
                return <li key={i}>{`${at ? shortClockText(at.getTime()) : ""} ${r.nodeName || t.noNode} ${t.uploadPrefix}${bytesText(num(r.uploadBytes))} · ${t.downloadPrefix}${bytesText(num(r.downloadBytes))} ${rateOf(r)}${t.rateSuffix}`}</li>;
              })}</ul>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function TrafficPage({ connection, session }: { connection: Connection; session: Session }) {
  const proxyOnly = !!session.proxyOnly;
  const plan = usePanelLoad<PlanSummary>(connection.caches.account, "plan", () => call<PlanSummary>("service_subscribe_detail"), !proxyOnly);
  const logs = usePanelLoad<TrafficLog[]>(connection.caches.trafficHistory, "history", () => call<TrafficLog[]>("service_traffic_logs"), !proxyOnly);
  if (proxyOnly) {
    return (
      <div className="page">
        <div className="page-head"><div><h2>{t.title}</h2><span className="badge">{t.proxyOnlyBadge}</span></div></div>
        <section className="panel"><h3>{t.proxyOnlyTitle}</h3><p>{t.proxyOnlyBody}</p></section>
      </div>
    );
  }
  const p = plan.value;
  const loading = plan.phase === "loading" || logs.phase === "loading";
  const updated = Math.max(plan.updatedAt ?? 0, logs.updatedAt ?? 0);
  const list = Array.isArray(logs.value) ? logs.value : null;
  const retry = () => { void plan.reload(true); void logs.reload(true); };
  const planName = p?.planName || (num(p?.planId) > 0 ? t.subscribed : t.noPlan);
  return (
    <div className="page">
      <div className="page-head">
        <div><h2>{t.title}</h2><p className="muted">{t.note}</p>
          <p className="muted" role="status">{loading ? t.reading : updated ? t.updatedPrefix + shortClockText(updated) : ""}</p></div>
        <button type="button" onClick={retry}>{t.retry}</button>
      </div>
      {plan.phase === "failed" && <p role="alert">{t.planFailed}</p>}
      {logs.phase === "failed" && <p role="alert">{logsFailureText(logs.error)}</p>}
      <section className="panel">
        <dl className="figures">
          <div><dt>{t.plan}</dt><dd>{planName}<small className="muted hint-line">{t.expiresPrefix + (num(p?.expiredAt) === 0 ? t.unlimited : panelDateText(p?.expiredAt))}</small></dd></div>
          <div><dt>{t.used}</dt><dd>{bytesText(num(p?.upload) + num(p?.download))}</dd></div>
          <div><dt>{t.quota}</dt><dd>{num(p?.transferEnable) > 0 ? bytesText(num(p?.transferEnable)) : t.noQuota}</dd></div>
          <div><dt>{t.reset}</dt><dd>{resetDayText(p?.resetDay)}</dd></div>
        </dl>
      </section>
      {list && groupByDay(list).length > 0 ? <History logs={list} /> : (
        <section className="panel">
          <h3>{logs.phase === "loading" ? t.loadingLogs : logs.phase === "failed" ? t.logsUnavailable : t.noLogs}</h3>
          <p className="muted">{t.noLogsNote}</p>
        </section>
      )}
    </div>
  );
}
