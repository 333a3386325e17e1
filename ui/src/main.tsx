// Placeholder page of the desktop client, until the real interface lands: it
// shows the brand, says that it is a placeholder, and proves the bridge works
// both ways (one command round trip, the last event received).
import { useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke, listen } from "./bridge";
import "./style.css";

const brand = { name: "Halvera", id: "quendara", symbol: "H" };

// The events the client sends the page.
const clientEvents = ["desktop-open-settings", "runtime-shutdown-veto", "update-phase", "pay-window-returned"];

type CallState = { state: "pending" | "resolved" | "rejected"; text: string };
type ReceivedEvent = { name: string; payload: unknown };

function asText(value: unknown): string {
  return JSON.stringify(value) ?? String(value);
}

function useRoundTrip(): [CallState, () => void] {
  const [call, setCall] = useState<CallState>({ state: "pending", text: "正在调用…" });
  const run = useCallback(() => {
    setCall({ state: "pending", text: "正在调用…" });
    invoke("runtime_snapshot").then(
      (value) => setCall({ state: "resolved", text: asText(value) }),
      (error) => setCall({ state: "rejected", text: asText(error) }),
    );
  }, []);
  useEffect(run, [run]);
  return [call, run];
}

function useLastEvent(): ReceivedEvent | null {
  const [last, setLast] = useState<ReceivedEvent | null>(null);
  useEffect(() => {
    const stops = clientEvents.map((name) => listen(name, (payload) => setLast({ name, payload })));
    return () => stops.forEach((stop) => stop());
  }, []);
  return last;
}

function PlaceholderPage() {
  const [call, again] = useRoundTrip();
  const last = useLastEvent();
  return (
    <main className="placeholder">
      <div className="mark" aria-hidden="true">
        {brand.symbol}
      </div>
      <h1>{brand.name}</h1>
      <p className="note">界面占位页：正式界面尚未接入。</p>
      <dl>
        <dt>命令往返</dt>
        <dd id="invoke-status" data-state={call.state}>
          {call.text}
        </dd>
        <dt>最近事件</dt>
        <dd id="last-event" data-name={last?.name ?? ""}>
          {last === null ? "暂无" : `${last.name} ${asText(last.payload)}`}
        </dd>
      </dl>
      <button id="invoke-again" type="button" onClick={again}>
        再次调用
      </button>
    </main>
  );
}

document.title = brand.name;
document.documentElement.dataset.brand = brand.id;
createRoot(document.getElementById("root")!).render(<PlaceholderPage />);
