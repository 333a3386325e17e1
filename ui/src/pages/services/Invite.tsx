// Invitation codes, commission figures, transfer, withdrawal and records.
import { useState } from "react";
import { call } from "../../commands";
import { accountErrorMessage } from "../../errors";
import { panelDateText } from "../../panel/checks";
import { centsText, yuanText, yuanToCents } from "../../panel/money";
import { inviteTexts as t } from "../../texts/services";

interface InviteInfo { codes?: { id: number; code: string; status?: number; pv?: number }[]; stat?: unknown[] }
interface CommissionRecord { id: number; getAmount?: number; orderAmount?: number; tradeNo?: string | null; createdAt?: number }

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function Records() {
  const [rows, setRows] = useState<CommissionRecord[] | null>(null);
  const [page, setPage] = useState(1);
  const [done, setDone] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const more = async () => {
    if (loading || done) return;
    setLoading(true);
    setError(null);
    try {
      const answer = await call<CommissionRecord[]>("service_commission_records", { request: { page } });
      const list = Array.isArray(answer) ? answer : [];
      setRows((old) => {
        const seen = new Set((old ?? []).map((r) => r.id));
        return [...(old ?? []), ...list.filter((r) => !seen.has(r.id))];
      });
      setPage(page + 1);
      if (list.length < 20) setDone(true);
    } catch (failure) {
      setError(accountErrorMessage(failure, t.recordsFailed));
    } finally {
      setLoading(false);
    }
  };
  const label = loading ? t.reading : rows === null ? t.viewRecords : done ? (rows.length ? t.allLoaded : t.noRecords) : t.more;
  return (
    <section aria-labelledby="records-title">
      <h3 id="records-title">{t.records}</h3>
      <ul>
        {(rows ?? []).map((r) => (
          <li key={r.id}>
            <strong>{"+" + centsText(r.getAmount)}</strong>{" "}
            <span>{t.orderAmountPrefix + centsText(r.orderAmount) + t.orderPrefix + (r.tradeNo || "—")}</span>{" "}
            <span className="muted">{r.createdAt ? panelDateText(r.createdAt) : t.noTime}</span>
          </li>
        ))}
      </ul>
      {error && <p role="alert">{error}</p>}
      <button type="button" disabled={loading || done} onClick={() => void more()}>{label}</button>
    </section>
  );
}

function CommissionActions({ available, onChanged }: { available: number; onChanged: () => void }) {
  const [amount, setAmount] = useState("");
  const [method, setMethod] = useState(t.withdrawMethods[0]);
  const [account, setAccount] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const run = async (work: () => Promise<unknown>, ok: string, failed: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
      setMessage(ok);
      onChanged();
    } catch (error) {
      setMessage(accountErrorMessage(error, failed));
    } finally {
      setBusy(false);
    }
  };
  const transfer = () => {
    if (available <= 0) return setMessage(t.nothingToTransfer);
    const parsed = yuanToCents(amount, available);
    if (!parsed.ok) return setMessage(t.transferRangePrefix + yuanText(available) + t.transferRangeSuffix);
    void run(() => call("service_commission_transfer", { request: { transferAmount: parsed.cents } }), t.transferred, t.transferFailed);
  };
  const withdraw = () => {
    if (account.trim() === "") return setMessage(t.noAccount);
    void run(() => call("service_commission_withdraw", { request: { withdrawMethod: method, withdrawAccount: account.trim() } }),
      t.withdrawn, t.withdrawFailed);
  };
  return (
    <fieldset disabled={available <= 0 || busy} className="commission">
      <legend>{t.operations}</legend>
      <label className="field">{t.transferAmount}<input inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value)} /></label>
      <button type="button" onClick={transfer}>{t.transfer}</button>
      <label className="field">{t.withdrawMethod}
        <select value={method} onChange={(e) => setMethod(e.target.value as never)}>
          {t.withdrawMethods.map((m) => <option key={m}>{m}</option>)}
        </select>
      </label>
      <label className="field">{t.withdrawAccount}<input maxLength={128} value={account} onChange={(e) => setAccount(e.target.value)} /></label>
      <button type="button" onClick={withdraw}>{t.withdraw}</button>
      {message && <p role="status">{message}</p>}
    </fieldset>
  );
}

export function InviteTab({ value, onReload }: { value: unknown; onReload: () => Promise<unknown> }) {
  const info = (value ?? {}) as InviteInfo;
  const stat = Array.isArray(info.stat) ? info.stat : [];
  const [generating, setGenerating] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const generate = async () => {
    setGenerating(true);
    try {
      await call("service_invite_generate");
      setMessage(t.generated);
      if ((await onReload()) === undefined) setMessage(t.generated + t.statsLater);
    } catch (error) {
      setMessage(accountErrorMessage(error, t.generateFailed));
    } finally {
      setGenerating(false);
    }
  };
  const copy = (code: string) => navigator.clipboard.writeText(code).then(() => setMessage(t.copied), () => setMessage(t.copyFailed));
  const figures: [string, string][] = [
    [t.figures[0], String(num(stat[0]))], [t.figures[3], `${num(stat[3])}%`], [t.figures[1], centsText(num(stat[1]))],
    [t.figures[2], centsText(num(stat[2]))], [t.figures[4], centsText(num(stat[4]))],
  ];
  return (
    <div className="invite">
      <h3>{t.title}</h3>
      <p className="muted">{t.body}</p>
      <button type="button" disabled={generating} onClick={() => void generate()}>{generating ? t.generating : t.generate}</button>
      {message && <p role="status">{message}</p>}
      {(info.codes ?? []).length === 0 ? <p>{t.none}</p> : (
        <ul>
          {(info.codes ?? []).map((c) => (
            <li key={c.id}>
              <code>{c.code}</code> {c.status === 0 || c.status === undefined ? t.usable : t.disabled}
              {t.visitsPrefix + num(c.pv) + t.visitsSuffix}{" "}
              <button type="button" onClick={() => void copy(c.code)}>{t.copy}</button>
            </li>
          ))}
        </ul>
      )}
      <dl className="figures">{figures.map(([label, text]) => <div key={label}><dt>{label}</dt><dd>{text}</dd></div>)}</dl>
      <CommissionActions available={num(stat[4])} onChanged={() => void onReload()} />
      <Records />
    </div>
  );
}
