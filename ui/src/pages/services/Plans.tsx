// Plan cards and the purchase view.
import { useState } from "react";
import { centsText, offeredPeriods } from "../../panel/money";
import { summaryText } from "../../panel/text";
import type { Connection } from "../../state/connection";
import { planTexts as t } from "../../texts/services";
import { Purchase, type Plan } from "./Purchase";

function trafficText(plan: Plan): string {
  const gb = plan.transfer_enable;
  const traffic = typeof gb === "number" && Number.isFinite(gb) ? `${gb} GB` : t.noTraffic;
  const devices = typeof plan.device_limit === "number" ? plan.device_limit + t.devicesSuffix : t.noDeviceLimit;
  return `${traffic} · ${devices}`;
}

function PlanCard({ plan, onChoose }: { plan: Plan; onChoose: () => void }) {
  const periods = offeredPeriods(plan as Record<string, unknown>);
  const lowest = periods.length ? Math.min(...periods.map((p) => p.cents)) : null;
  return (
    <li className="card plan-card">
      <h3>{plan.name}</h3>
      <p>{summaryText(plan.description ?? plan.content)}</p>
      <p className="price">{lowest === null ? t.noPeriods : centsText(lowest) + t.from}</p>
      <p className="muted">{periods.map((p) => p.label).join(" / ")}</p>
      <p className="muted">{trafficText(plan)}</p>
      <button type="button" disabled={periods.length === 0} onClick={onChoose}>
        {periods.length ? t.choose : t.noPeriodButton}
      </button>
    </li>
  );
}

export function PlansTab({ connection, plans }: { connection: Connection; plans: Plan[] }) {
  const [chosen, setChosen] = useState<Plan | null>(null);
  if (chosen) return <Purchase connection={connection} plan={chosen} onBack={() => setChosen(null)} />;
  return <ul className="cards">{plans.map((plan) => <PlanCard key={plan.id} plan={plan} onChoose={() => setChosen(plan)} />)}</ul>;
}
