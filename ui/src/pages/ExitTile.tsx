// The exit-address tile: probes through the local proxy while connected.
import { useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { countryName } from "../labels";
import { isMaskedAddress, shortClockText } from "../format";
import { Icon } from "../icons";
import { Connection } from "../state/connection";
import { useStore } from "../state/store";
import { dashboardTexts as d, exitTexts as t } from "../texts/dashboard";
import type { EgressProbe } from "../types";

interface ProbeRecord {
  phase: "idle" | "testing" | "success" | "error";
  maskedIp?: string;
  country?: string | null;
  updatedAt?: number;
}

const TTL = 300000;
const records = new Map<string, ProbeRecord>();

export function ExitTile({ connection }: { connection: Connection }) {
  const s = useStore(connection);
  const connected = s.snapshot.phase === "connected";
  const sorted = Object.keys(s.selections).sort().map((k) => [k, s.selections[k]]);
  const key = connected
    ? JSON.stringify([s.connectedAt, s.snapshot.activeProfile, s.snapshot.activeNode, s.route, sorted])
    : "";
  const [record, setRecord] = useState<ProbeRecord>({ phase: "idle" });
  const running = useRef(false);

  const probe = async (force: boolean) => {
    if (!key || running.current) return;
    const known = records.get(key);
    if (!force && known?.updatedAt && Date.now() - known.updatedAt < TTL) return;
    running.current = true;
    const update = (r: ProbeRecord) => {
      records.set(key, r);
      setRecord(r);
    };
    update({ ...(known ?? { phase: "idle" }), phase: "testing" });
    try {
      const answer = await call<EgressProbe>("runtime_network_probe");
      if (answer?.source !== "explicit_local_proxy" || !isMaskedAddress(answer.maskedIp)) throw new Error("bad");
      const country = typeof answer.country === "string" && /^[A-Z]{2}$/.test(answer.country) ? answer.country : null;
      update({ phase: "success", maskedIp: answer.maskedIp, country, updatedAt: Date.now() });
    } catch {
      update({ ...(known ?? {}), phase: "error" });
    } finally {
      running.current = false;
    }
  };

  useEffect(() => {
    setRecord(records.get(key) ?? { phase: "idle" });
    if (connected && s.routeConfirmed && s.busy === null) void probe(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, s.routeConfirmed, s.busy]);

  let caption: string;
  if (!connected) caption = t.notConnected;
  else if (record.phase === "testing") caption = record.maskedIp ? t.updating : t.testing;
  else if (record.phase === "error") caption = record.maskedIp ? t.failedKeep : t.failed;
  else if (record.maskedIp && record.country)
    caption = `${countryName(record.country)} · ${record.updatedAt ? shortClockText(record.updatedAt) : t.lastCheck}`;
  else if (record.maskedIp) caption = t.checked;
  else caption = t.waiting;

  return (
    <div className="tile">
      <span className="tile-title">{d.exitTile}</span>
      <button type="button" className="tile-value link" disabled={!connected} onClick={() => void probe(true)}>
        {connected && record.maskedIp ? record.maskedIp : "—"}
      </button>
      <span className="tile-note" role={record.phase === "error" ? "alert" : undefined}>{caption}</span>
      <button type="button" className="icon-button" aria-label={d.exitRefresh} disabled={!connected}
        onClick={() => void probe(true)}>
        <Icon name="refresh" />
      </button>
    </div>
  );
}
