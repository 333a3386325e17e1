// The services page: notices, plans, orders, invite and tickets as tabs over
// the shell's services cache.
import { useRef, useState, type KeyboardEvent } from "react";
import { call } from "../../commands";
import type { Connection } from "../../state/connection";
import { usePanelLoad } from "../../state/usePanelLoad";
import { serviceTabs, servicesTexts as t, type ServiceTab } from "../../texts/services";
import { panelDateText } from "../../panel/checks";
import { bodyText, summaryText } from "../../panel/text";
import { LoadStatus } from "./StatusLine";
import { PlansTab } from "./Plans";
import { OrdersTab } from "./Orders";
import { InviteTab } from "./Invite";
import { TicketsTab } from "./Tickets";

const COMMANDS = {
  notices: "service_notices", plans: "service_plans", orders: "service_orders", invite: "service_invite", tickets: "service_tickets",
} as const;

function TabList({ tab, onTab }: { tab: ServiceTab; onTab: (tab: ServiceTab) => void }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (event: KeyboardEvent, index: number) => {
    const last = serviceTabs.length - 1;
    const next = { ArrowRight: index + 1, ArrowDown: index + 1, ArrowLeft: index - 1, ArrowUp: index - 1, Home: 0, End: last }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const target = (next + serviceTabs.length) % serviceTabs.length;
    onTab(serviceTabs[target].id);
    refs.current[target]?.focus();
  };
  return (
    <div role="tablist" aria-label={t.title} className="tabs">
      {serviceTabs.map((item, index) => (
        <button key={item.id} type="button" role="tab" id={`tab-${item.id}`} aria-controls={`panel-${item.id}`}
          aria-selected={item.id === tab} tabIndex={item.id === tab ? 0 : -1}
          ref={(el) => { refs.current[index] = el; }} onClick={() => onTab(item.id)} onKeyDown={(e) => onKey(e, index)}>
          {item.label}
        </button>
      ))}
    </div>
  );
}

interface Notice { id: number; title?: string; content?: string; tags?: string[] | string | null; created_at?: number }

function NoticesList({ notices }: { notices: Notice[] }) {
  return (
    <ul className="cards">
      {notices.map((notice) => {
        const tags = Array.isArray(notice.tags) ? notice.tags.join(" · ") : notice.tags || t.noticeTag;
        return (
          <li key={notice.id} className="card">
            <details>
              <summary>
                <strong>{notice.title || t.untitledNotice}</strong>
                <span className="muted">{` ${tags} · ${panelDateText(notice.created_at)}`}</span>
                <p>{summaryText(notice.content)}</p>
              </summary>
              <div className="body-text">{bodyText(notice.content)}</div>
            </details>
          </li>
        );
      })}
    </ul>
  );
}

function Empty({ tab, onPlans }: { tab: ServiceTab; onPlans: () => void }) {
  if (tab === "orders") {
    return <div className="empty"><strong>{t.noOrdersTitle}</strong><p>{t.noOrdersBody}</p>
      <button type="button" onClick={onPlans}>{t.viewPlans}</button></div>;
  }
  const label = serviceTabs.find((x) => x.id === tab)!.label;
  return <div className="empty"><strong>{t.emptyPrefix + label + t.emptySuffix}</strong><p>{t.emptyBody}</p></div>;
}

function TabPanel({ connection, tab, onTab }: { connection: Connection; tab: ServiceTab; onTab: (tab: ServiceTab) => void }) {
  const load = usePanelLoad<unknown>(connection.caches.service, tab, () => call(COMMANDS[tab]));
  const item = serviceTabs.find((x) => x.id === tab)!;
  const value = load.value;
  const list = Array.isArray(value) ? value : null;
  const reload = () => {
    connection.caches.service.invalidate(tab);
    return load.reload(true);
  };
  let body = null;
  if (value !== undefined) {
    if (list !== null && list.length === 0) body = <Empty tab={tab} onPlans={() => onTab("plans")} />;
    else if (tab === "notices") body = <NoticesList notices={(list ?? []) as Notice[]} />;
    else if (tab === "plans") body = <PlansTab connection={connection} plans={(list ?? []) as never[]} />;
    else if (tab === "orders") body = <OrdersTab connection={connection} orders={(list ?? []) as never[]} onReload={reload} />;
    else if (tab === "invite") body = <InviteTab value={value} onReload={reload} />;
    else body = <TicketsTab connection={connection} tickets={(list ?? []) as never[]} onReload={reload} />;
  }
  return (
    <section role="tabpanel" id={`panel-${tab}`} aria-labelledby={`tab-${tab}`} className="tab-panel">
      <p className="muted">{item.description}</p>
      <LoadStatus load={load} label={item.label} />
      {body}
    </section>
  );
}

export function ServicesPage({ connection, initialTab }: { connection: Connection; initialTab: ServiceTab }) {
  const [tab, setTab] = useState<ServiceTab>(initialTab);
  return (
    <div className="page">
      <div className="page-head"><div><h2>{t.title}</h2><p className="muted">{t.description}</p></div></div>
      <TabList tab={tab} onTab={setTab} />
      <TabPanel key={tab} connection={connection} tab={tab} onTab={setTab} />
    </div>
  );
}
