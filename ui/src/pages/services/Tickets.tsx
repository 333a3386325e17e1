// Tickets: the list, a new ticket, replies, closing and each thread.
import { useState } from "react";
import { call } from "../../commands";
import { accountErrorMessage, panelErrorMessage } from "../../errors";
import { panelDateText } from "../../panel/checks";
import type { Connection } from "../../state/connection";
import { usePanelLoad } from "../../state/usePanelLoad";
import { ticketTexts as t } from "../../texts/services";
import { ConfirmDialog } from "../ConfirmDialog";

interface Ticket { id: number; subject?: string; status?: number; updated_at?: number; created_at?: number }
interface Thread { messages?: { id: number; isStaff?: boolean; createdAt?: number; message?: string }[] }

function ThreadView({ connection, id }: { connection: Connection; id: number }) {
  const load = usePanelLoad<Thread>(connection.caches.ticketThread, String(id),
    () => call<Thread>("service_ticket_detail", { request: { id } }));
  if (load.phase === "failed" && !load.value) {
    return <p role="alert">{accountErrorMessage(load.error, t.threadFailed)}
      <button type="button" onClick={() => void load.reload(true)}>{t.retryThread}</button></p>;
  }
  if (!load.value) return <p role="status">{t.reading}</p>;
  const messages = load.value.messages ?? [];
  if (messages.length === 0) return <p>{t.noMessages}</p>;
  return (
    <ol className="thread">
      {messages.map((m) => (
        <li key={m.id}><strong>{m.isStaff ? t.staff : t.me}</strong>{" · " + panelDateText(m.createdAt)}
          <div className="body-text">{m.message || t.emptyMessage}</div></li>
      ))}
    </ol>
  );
}

export function TicketsTab({ connection, tickets, onReload }: {
  connection: Connection; tickets: Ticket[]; onReload: () => Promise<unknown>;
}) {
  const [form, setForm] = useState(false);
  const [subject, setSubject] = useState("");
  const [text, setText] = useState("");
  const [level, setLevel] = useState(1);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [open, setOpen] = useState<number | null>(null);
  const [replyTo, setReplyTo] = useState<number | null>(null);
  const [reply, setReply] = useState("");
  const [closing, setClosing] = useState<number | null>(null);

  const act = async (work: () => Promise<unknown>, ok: string, ticketId?: number) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
      setMessage(ok);
      if (ticketId !== undefined) connection.caches.ticketThread.invalidate(String(ticketId));
      await onReload();
      return true;
    } catch (error) {
      setMessage(panelErrorMessage(error, t.failed, false));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const create = async () => {
    if (subject.trim() === "" || text.trim() === "") return setMessage(t.incomplete);
    const ok = await act(() => call("service_ticket_create", { request: { subject: subject.trim(), message: text.trim(), level } }), t.created);
    if (ok) { setSubject(""); setText(""); setForm(false); }
  };

  return (
    <div className="tickets">
      <h3>{t.title}</h3>
      <p className="muted">{t.body}</p>
      <button type="button" aria-expanded={form} onClick={() => setForm(!form)}>{form ? t.collapse : t.create}</button>
      {form && (
        <div className="ticket-form">
          <label className="field">{t.subject}<input maxLength={120} value={subject} onChange={(e) => setSubject(e.target.value)} /></label>
          <label className="field">{t.message}<textarea maxLength={2000} value={text} onChange={(e) => setText(e.target.value)} /></label>
          <details><summary>{t.advanced}</summary>
            <label className="field">{t.priority}
              <select value={level} onChange={(e) => setLevel(Number(e.target.value))}>
                {t.levels.map(([label, value]) => <option key={value} value={value}>{label}</option>)}
              </select>
            </label>
          </details>
          <button type="button" className="primary" disabled={busy} onClick={() => void create()}>{t.submit}</button>
        </div>
      )}
      {message && <p role="status">{message}</p>}
      <ul className="cards">
        {tickets.map((ticket) => (
          <li key={ticket.id} className="card">
            <h4>{ticket.subject}</h4>
            <p className="muted">{(ticket.status === 0 ? t.open : t.closed) + " · " + panelDateText(ticket.updated_at ?? ticket.created_at)}</p>
            <div className="actions">
              <button type="button" aria-expanded={open === ticket.id} onClick={() => setOpen(open === ticket.id ? null : ticket.id)}>{t.view}</button>
              {ticket.status === 0 && <>
                <button type="button" onClick={() => setReplyTo(ticket.id)}>{t.reply}</button>
                <button type="button" disabled={busy} onClick={() => setClosing(ticket.id)}>{t.close}</button>
              </>}
            </div>
            {replyTo === ticket.id && (
              <div className="reply">
                <label className="field">{t.replyLabel}<textarea maxLength={2000} value={reply} onChange={(e) => setReply(e.target.value)} /></label>
                <button type="button" disabled={busy || reply.trim() === ""} onClick={() => void act(
                  () => call("service_ticket_reply", { request: { ticketId: ticket.id, message: reply.trim() } }), t.replied, ticket.id,
                ).then((ok) => ok && (setReply(""), setReplyTo(null)))}>{t.send}</button>
              </div>
            )}
            {open === ticket.id && <ThreadView connection={connection} id={ticket.id} />}
          </li>
        ))}
      </ul>
      {closing !== null && (
        <ConfirmDialog confirmLabel={t.close} busy={busy} onCancel={() => setClosing(null)}
          onConfirm={() => { const id = closing; setClosing(null); void act(() => call("service_ticket_close", { request: { ticketId: id } }), t.closedDone, id); }}>
          {t.confirmClose}
        </ConfirmDialog>
      )}
    </div>
  );
}
