// The logs page: this page life's state events, newest first.
import { useState } from "react";
import { Connection, phaseLabel, type LogEntry } from "../state/connection";
import { useStore } from "../state/store";
import { logsTexts as t } from "../texts/logs";

const ADDRESS = /https?:\/\/\S+/g;

/** The entries as copied: oldest first, one line each, addresses hidden. */
export function redactedLog(entries: LogEntry[]): string {
  return entries
    .map((entry) => `${entry.time} ${phaseLabel(entry.phase)} ${entry.message}`.replace(ADDRESS, t.hiddenLink))
    .join("\n");
}

export function LogsPage({ connection }: { connection: Connection }) {
  const { log } = useStore(connection);
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void navigator.clipboard?.writeText(redactedLog(log)).then(() => setCopied(true), () => {});
  };
  return (
    <section className="page logs" aria-labelledby="logs-title">
      <div className="page-head">
        <div>
          <h2 id="logs-title">{t.title}</h2>
          <p>{t.description}</p>
        </div>
        <button type="button" onClick={copy} data-copied={copied}>{t.copy}</button>
      </div>
      {log.length === 0 ? (
        <div className="empty">
          <strong>{t.emptyTitle}</strong>
          <p>{t.emptyBody}</p>
        </div>
      ) : (
        <ol className="log-list">
          {[...log].reverse().map((entry, index) => (
            <li key={log.length - index}>
              <time>{entry.time}</time>
              <span className="log-phase">{phaseLabel(entry.phase)}</span>
              <span>{entry.message}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
