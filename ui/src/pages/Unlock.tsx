// Service availability through the current line.
import { useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { failureText } from "../errors";
import { Connection } from "../state/connection";
import { useStore } from "../state/store";
import { unlockServices, unlockTexts as t } from "../texts/unlock";
import type { UnlockTestResult } from "../types";

interface UnlockState {
  status: string;
  message: string;
  statusCode?: number | null;
  elapsedMs: number;
}

const initial = (): Record<string, UnlockState> =>
  Object.fromEntries(unlockServices.map((s) => [s.id, { status: "idle", message: t.initial, elapsedMs: 0 }]));

export function UnlockPage({ connection }: { connection: Connection }) {
  const s = useStore(connection);
  const key = JSON.stringify([s.snapshot.phase, s.snapshot.activeProfile, s.snapshot.activeNode, s.selections, s.stale]);
  return <UnlockBody key={key} connection={connection} />;
}

function UnlockBody({ connection }: { connection: Connection }) {
  const s = useStore(connection);
  const usable = s.snapshot.phase === "connected" && s.routeConfirmed && !s.stale;
  const [states, setStates] = useState(initial);
  const run = useRef(0);
  useEffect(() => () => void (run.current += 1), []);

  const testOne = async (id: string, runId: number) => {
    setStates((all) => ({ ...all, [id]: { status: "testing", message: t.requesting, elapsedMs: 0 } }));
    let next: UnlockState;
    try {
      const answer = await call<UnlockTestResult>("runtime_test_unlock", { request: { serviceId: id } });
      next = { status: answer.status, message: answer.message ?? "", statusCode: answer.statusCode, elapsedMs: answer.elapsedMs ?? 0 };
    } catch (error) {
      const text = failureText(error);
      next = { status: "failed", message: text ? [...text].slice(0, 120).join("") : t.failed, elapsedMs: 0 };
    }
    if (run.current === runId) setStates((all) => ({ ...all, [id]: next }));
  };

  const testAll = async () => {
    const runId = ++run.current;
    if (!usable) {
      setStates(Object.fromEntries(unlockServices.map((sv) => [sv.id, { status: "failed", message: t.notConnected, elapsedMs: 0 }])));
      return;
    }
    for (let at = 0; at < unlockServices.length && run.current === runId; at += 4) {
      await Promise.all(unlockServices.slice(at, at + 4).map((sv) => testOne(sv.id, runId)));
    }
  };

  return (
    <section className="page unlock" aria-labelledby="unlock-title">
      <div className="page-head">
        <div>
          <h2 id="unlock-title">{t.title}</h2>
          <p>{t.note}</p>
        </div>
        <button type="button" onClick={() => void testAll()}>{t.testAll}</button>
      </div>
      {!usable && <div className="banner warn" role="alert">{t.connectFirst}</div>}
      <ul className="service-grid">
        {unlockServices.map((service) => {
          const state = states[service.id];
          const detail = state.status === "idle" ? t.detailIdle : state.status === "testing" ? t.detailTesting : `${state.elapsedMs}${t.msSuffix}`;
          return (
            <li key={service.id} className="service" data-status={state.status} data-service={service.id}>
              <div className="service-head">
                <strong>{service.name}</strong>
                <small>{service.region}</small>
              </div>
              <span className="service-status">{t.status[state.status] ?? state.status}</span>
              <small>{state.message}</small>
              <small>{detail}</small>
              <button type="button" disabled={!usable || state.status === "testing"}
                aria-label={`${t.testOne} ${service.name}`} onClick={() => void testOne(service.id, run.current)}>
                {t.testOne}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
