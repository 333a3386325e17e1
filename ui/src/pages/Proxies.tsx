// The node page: groups, members, delay tests and node selection.
import { useEffect, useMemo, useRef, useState } from "react";
import { delayText, delayTone, sortNodes } from "../delay";
import { Flag } from "../Flag";
import { Icon } from "../icons";
import { parseNodeLabel } from "../labels";
import { settings, type Density, type NodeSort } from "../storage";
import { Connection } from "../state/connection";
import { refusal, selectNode, testMany } from "../state/nodes";
import { useStore } from "../state/store";
import { builtinMembers, groupTypeLabels, groupTypeOther, proxiesTexts as t } from "../texts/proxies";
import type { ProfileGroup, ProfileSummary } from "../types";

function shownGroups(profile: ProfileSummary): ProfileGroup[] {
  const byName = new Map(profile.groups.map((g) => [g.name, g]));
  const rule = (profile.ruleGroups ?? []).map((n) => byName.get(n)).filter((g): g is ProfileGroup => !!g);
  if (rule.length > 0) return rule;
  const members = new Set(profile.groups.flatMap((g) => g.members));
  const top = profile.groups.filter((g) => !members.has(g.name));
  return top.length > 0 ? top : profile.groups.slice(0, 1);
}

function reachableNodes(profile: ProfileSummary, group: ProfileGroup): string[] {
  const nodes = new Set(profile.nodes.map((n) => n.name));
  const seen = new Set<string>();
  const out: string[] = [];
  const walk = (g: ProfileGroup, depth: number) => {
    if (depth > 6 || seen.has(g.name)) return;
    seen.add(g.name);
    for (const m of g.members) {
      const sub = profile.groups.find((x) => x.name === m);
      if (sub) walk(sub, depth + 1);
      else if (nodes.has(m) && !out.includes(m)) out.push(m);
    }
  };
  walk(group, 0);
  return out;
}

export function ProxiesPage({ connection }: { connection: Connection }) {
  const s = useStore(connection);
  const profile = s.runningProfile ?? s.profile;
  const [sort, setSort] = useState<NodeSort>(() => settings.nodeSort.read());
  const [query, setQuery] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const groups = useMemo(() => (profile ? shownGroups(profile) : []), [profile]);
  const firstIndex = Math.max(0, groups.findIndex((g) => g.type === "select"));
  const initialGroup = groups.length > 0 && profile?.ruleGroups?.includes(groups[0].name) ? 0 : firstIndex;
  const [groupName, setGroupName] = useState<string | null>(null);
  const [showSub, setShowSub] = useState(false);
  const [style, setStyle] = useState(() => settings.nodesStyle.read());
  const [layout, setLayout] = useState<Density>(() => settings.nodesLayout.read());
  const [size, setSize] = useState<Density>(() => settings.nodesSize.read());
  const [hideBad, setHideBad] = useState(() => settings.nodesHideBad.read() === "1");
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const global = s.route === "global";
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const typing = target?.closest("input, textarea, select, [contenteditable=true]") !== null;
      if ((event.ctrlKey && event.key.toLowerCase() === "f") || (event.key === "/" && !typing)) {
        event.preventDefault();
        search.current?.focus();
      } else if (event.key === "Escape" && menuOpen) {
        setMenuOpen(false);
        menuButton.current?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [menuOpen]);

  if (!profile) return <section className="page"><p className="empty">{t.noProfile}</p></section>;
  if (groups.length === 0 && !global) return <section className="page"><p className="empty">{t.noGroups}</p></section>;

  const group: ProfileGroup = global
    ? { name: "GLOBAL", type: "select", members: profile.nodes.map((n) => n.name), selectedNode: s.selections.GLOBAL }
    : groups.find((g) => g.name === groupName) ??
      (showSub ? profile.groups.find((g) => g.name === groupName) : undefined) ?? groups[initialGroup];
  const otherGroups = global ? [] : profile.groups.filter((g) => !groups.includes(g));
  const tabGroups = showSub ? [...groups, ...otherGroups] : groups;
  const lower = query.toLowerCase();
  const protocols = new Map(profile.nodes.map((n) => [n.name, n.protocol ?? ""]));
  const members = sortNodes(
    group.members.map((name) => ({ name })).filter(
      ({ name }) => !lower || name.toLowerCase().includes(lower) || (protocols.get(name) ?? "").toLowerCase().includes(lower),
    ).filter(({ name }) => !hideBad || s.delays[name]?.phase !== "error"),
    sort,
    s.delays,
  );
  const selected = s.selections[group.name] ?? group.selectedNode ?? null;
  const why = refusal(connection);
  const testTargets = global ? members.map((m) => m.name) : reachableNodes(profile, group);

  return (
    <section className="page proxies" aria-labelledby="proxies-title">
      <h2 id="proxies-title" className="visually-hidden">{t.title}</h2>
      {global && <p className="note">{t.globalHint}</p>}
      {!global && (
        <div className="group-tabs" role="tablist" aria-label={t.title} onKeyDown={(event) => {
          const tabs = [...event.currentTarget.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
          const at = tabs.indexOf(document.activeElement as HTMLButtonElement);
          const moves: Record<string, number> = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 };
          if (at < 0 || !(event.key in moves)) return;
          event.preventDefault();
          const next = tabs[(moves[event.key] + tabs.length) % tabs.length];
          next.focus();
          next.click();
        }}>
          {tabGroups.map((g) => (
            <button key={g.name} type="button" role="tab" aria-selected={g.name === group.name}
              tabIndex={g.name === group.name ? 0 : -1}
              onClick={() => setGroupName(g.name)}>
              {g.name} <small>{groupTypeLabels[g.type] ?? (g.type || groupTypeOther)}</small>
            </button>
          ))}
        </div>
      )}
      {otherGroups.length > 0 && (
        <button type="button" className="sub-toggle" aria-expanded={showSub} onClick={() => setShowSub(!showSub)}>
          {showSub ? t.fold : t.subGroups + otherGroups.length}
        </button>
      )}
      <div className="toolbar">
        <label>
          <span className="visually-hidden">{t.search}</span>
          <input ref={search} type="search" placeholder={t.search} value={query} onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              if (query) setQuery("");
              else search.current?.blur();
            }} />
        </label>
        <label>
          {t.sort}
          <select value={sort} onChange={(e) => { const v = e.target.value as NodeSort; settings.nodeSort.write(v); setSort(v); }}>
            <option value="default">{t.sortDefault}</option>
            <option value="delay">{t.sortDelay}</option>
            <option value="name">{t.sortName}</option>
          </select>
        </label>
        <button ref={menuButton} type="button" className="icon-button" aria-label={t.menu} aria-expanded={menuOpen}
          aria-controls="node-options" onClick={() => setMenuOpen(!menuOpen)}>
          <Icon name="menu" />
        </button>
        <button type="button" className="icon-button" aria-label={global ? t.testAll : t.testGroup}
          disabled={s.busy === "connection"} onClick={() => void testMany(connection, testTargets)}>
          <Icon name="bolt" />
        </button>
        <button type="button" disabled={s.busy === "connection"}
          onClick={() => void testMany(connection, ((s.snapshot.phase === "connected" ? s.runningProfile : null) ?? profile).nodes.map((n) => n.name))}>
          {t.testAll}
        </button>
      </div>
      {menuOpen && (
        <div id="node-options" className="options" role="group" aria-label={t.menu}>
          <Choice label={t.style} value={style} options={[["tab", t.styleTab], ["list", t.styleList]]}
            onChange={(v) => { settings.nodesStyle.write(v as "tab" | "list"); setStyle(v as "tab" | "list"); }} />
          <Choice label={t.layout} value={layout} options={[["loose", t.layoutLoose], ["standard", t.layoutStandard], ["tight", t.layoutTight]]}
            onChange={(v) => { settings.nodesLayout.write(v as Density); setLayout(v as Density); }} />
          <Choice label={t.size} value={size} options={[["loose", t.sizeLoose], ["standard", t.sizeStandard], ["tight", t.sizeTight]]}
            onChange={(v) => { settings.nodesSize.write(v as Density); setSize(v as Density); }} />
          <label>
            <input type="checkbox" checked={hideBad}
              onChange={(e) => { settings.nodesHideBad.write(e.target.checked ? "1" : "0"); setHideBad(e.target.checked); }} />
            {t.hideBad}
          </label>
          <button type="button" onClick={() => list.current?.querySelector('[aria-pressed="true"]')?.scrollIntoView({ block: "center" })}>
            {t.scrollToSelected}
          </button>
        </div>
      )}
      {group.type !== "select" && (
        <p className="note">{group.type === "url-test" || group.type === "fallback" ? t.autoGroupDelay : t.autoGroup}</p>
      )}
      {why && <p className="note" role="status">{why}</p>}
      {message && <p className="message" role="status">{message}</p>}
      {group.members.length === 0 ? <p className="empty">{t.noMembers}</p> : members.length === 0 ? (
        <p className="empty">{t.noMatch}</p>
      ) : (
        <div ref={list} id="node-list" role="tabpanel" aria-label={group.name}>
        <ul className="node-grid" data-layout={layout} data-size={size} data-style={style}>
          {members.map(({ name }) => {
            const sub = profile.groups.find((g) => g.name === name);
            const label = builtinMembers[name] ? { country: null, label: builtinMembers[name] } : parseNodeLabel(name);
            const status = s.delays[name];
            return (
              <li key={name}>
                <button type="button" className="node" aria-pressed={name === selected} data-node={name}
                  disabled={group.type !== "select" || why !== null}
                  onClick={() => void selectNode(connection, group.name, name).then((m) => m && setMessage(m))}>
                  <Flag code={label.country} />
                  <span className="node-label">{label.label}</span>
                  <small className="node-delay" data-tone={delayTone(status)}>
                    {sub ? (s.selections[name] ?? sub.selectedNode ?? t.unselected) : delayText(status, true)}
                  </small>
                </button>
              </li>
            );
          })}
        </ul>
        </div>
      )}
    </section>
  );
}

function Choice({ label, value, options, onChange }: {
  label: string; value: string; options: [string, string][]; onChange: (value: string) => void;
}) {
  return (
    <label>
      {label}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([id, text]) => <option key={id} value={id}>{text}</option>)}
      </select>
    </label>
  );
}
