// The node page: groups as tabs or one after another, members, delay tests
// and node selection.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Icon } from "../icons";
import { firstGroup, listSections, otherGroups, reachableNodes, shownGroups, visibleMembers, type MemberView } from "../nodeGroups";
import { settings, type Density, type NodeSort } from "../storage";
import { Connection } from "../state/connection";
import { refusal, selectNode, testMany } from "../state/nodes";
import { useStore } from "../state/store";
import { groupTypeLabels, groupTypeOther, proxiesTexts as t } from "../texts/proxies";
import type { ProfileGroup, ProfileSummary } from "../types";
import { GroupBody, type GroupCardsProps } from "./NodeGroup";

type Style = "tab" | "list";
const typeLabel = (g: ProfileGroup) => groupTypeLabels[g.type] ?? (g.type || groupTypeOther);

/** Ctrl+F or "/" (outside text fields) opens the search; Esc closes the options menu. */
function usePageKeys(search: RefObject<HTMLInputElement | null>, menuOpen: boolean, closeMenu: () => void) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      const typing = target?.closest("input, textarea, select, [contenteditable=true]") !== null;
      if ((event.ctrlKey && event.key.toLowerCase() === "f") || (event.key === "/" && !typing)) {
        event.preventDefault();
        search.current?.focus();
      } else if (event.key === "Escape" && menuOpen) {
        closeMenu();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [search, menuOpen, closeMenu]);
}

export function ProxiesPage({ connection }: { connection: Connection }) {
  const s = useStore(connection);
  const profile = s.runningProfile ?? s.profile;
  const [sort, setSort] = useState<NodeSort>(() => settings.nodeSort.read());
  const [query, setQuery] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const groups = useMemo(() => (profile ? shownGroups(profile) : []), [profile]);
  const [groupName, setGroupName] = useState<string | null>(null);
  const [showSub, setShowSub] = useState(false);
  const [style, setStyle] = useState<Style>(() => settings.nodesStyle.read());
  const [layout, setLayout] = useState<Density>(() => settings.nodesLayout.read());
  const [size, setSize] = useState<Density>(() => settings.nodesSize.read());
  const [hideBad, setHideBad] = useState(() => settings.nodesHideBad.read() === "1");
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const global = s.route === "global";
  const closeMenu = useCallback(() => {
    setMenuOpen(false);
    menuButton.current?.focus();
  }, []);
  usePageKeys(search, menuOpen, closeMenu);

  if (!profile) return <section className="page"><p className="empty">{t.noProfile}</p></section>;
  if (groups.length === 0 && !global) return <section className="page"><p className="empty">{t.noGroups}</p></section>;

  const others = global ? [] : otherGroups(profile, groups);
  const offered = showSub ? [...groups, ...others] : groups;
  const group: ProfileGroup = global
    ? { name: "GLOBAL", type: "select", members: profile.nodes.map((n) => n.name), selectedNode: s.selections.GLOBAL }
    : offered.find((g) => g.name === groupName) ?? firstGroup(profile, groups)!;
  const view: MemberView = { query, hideBad, sort, delays: s.delays };
  const why = refusal(connection);
  const cards = {
    profile, selections: s.selections, delays: s.delays, layout, size, refused: why !== null,
    onChoose: (g: string, node: string) => void selectNode(connection, g, node).then((m) => m && setMessage(m)),
  };
  const listed = style === "list" && !global;
  const testGroup = (g: ProfileGroup) => void testMany(connection, reachableNodes(profile, g));

  return (
    <section className="page proxies" aria-labelledby="proxies-title">
      <h2 id="proxies-title" className="visually-hidden">{t.title}</h2>
      {global && <p className="note">{t.globalHint}</p>}
      {!global && !listed && <GroupTabs groups={offered} current={group.name} onPick={setGroupName} />}
      {others.length > 0 && (
        <button type="button" className="sub-toggle" aria-expanded={showSub} onClick={() => setShowSub(!showSub)}>
          {showSub ? t.fold : t.subGroups + others.length}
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
        {!listed && (
          <button type="button" className="icon-button" aria-label={global ? t.testAll : t.testGroup}
            disabled={s.busy === "connection"}
            onClick={() => void testMany(connection, global ? visibleMembers(profile, group, view) : reachableNodes(profile, group))}>
            <Icon name="bolt" />
          </button>
        )}
        <button type="button" disabled={s.busy === "connection"}
          onClick={() => void testMany(connection, ((s.snapshot.phase === "connected" ? s.runningProfile : null) ?? profile).nodes.map((n) => n.name))}>
          {t.testAll}
        </button>
      </div>
      {menuOpen && (
        <NodeOptions style={style} layout={layout} size={size} hideBad={hideBad}
          onStyle={(v) => { settings.nodesStyle.write(v); setStyle(v); }}
          onLayout={(v) => { settings.nodesLayout.write(v); setLayout(v); }}
          onSize={(v) => { settings.nodesSize.write(v); setSize(v); }}
          onHideBad={(v) => { settings.nodesHideBad.write(v ? "1" : "0"); setHideBad(v); }}
          onScroll={() => list.current?.querySelector('[aria-pressed="true"]')?.scrollIntoView({ block: "center" })} />
      )}
      {why && <p className="note" role="status">{why}</p>}
      {message && <p className="message" role="status">{message}</p>}
      <div ref={list} id="node-list" {...(listed ? {} : { role: "tabpanel", "aria-label": group.name })}>
        {listed ? (
          <GroupList profile={profile} groups={offered} view={view} cards={cards} busy={s.busy === "connection"} onTest={testGroup} />
        ) : (
          <GroupBody {...cards} group={group} members={visibleMembers(profile, group, view)} />
        )}
      </div>
    </section>
  );
}

function GroupTabs({ groups, current, onPick }: { groups: ProfileGroup[]; current: string; onPick: (name: string) => void }) {
  return (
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
      {groups.map((g) => (
        <button key={g.name} type="button" role="tab" aria-selected={g.name === current}
          tabIndex={g.name === current ? 0 : -1} onClick={() => onPick(g.name)}>
          {g.name} <small>{typeLabel(g)}</small>
        </button>
      ))}
    </div>
  );
}

type Cards = Omit<GroupCardsProps, "group" | "members">;

/** The list style: every group in turn under its own heading, each with its own delay-test button. */
function GroupList({ profile, groups, view, cards, busy, onTest }: {
  profile: ProfileSummary; groups: ProfileGroup[]; view: MemberView; cards: Cards; busy: boolean;
  onTest: (group: ProfileGroup) => void;
}) {
  const sections = listSections(profile, groups, view);
  if (sections.length === 0) return <p className="empty">{t.noMatch}</p>;
  return (
    <>
      {sections.map(({ group, members }, index) => (
        <section key={group.name} className="node-group" aria-labelledby={`node-group-${index}`}>
          <div className="node-group-head">
            <h3 id={`node-group-${index}`}>{group.name} <small>{typeLabel(group)}</small></h3>
            <button type="button" className="icon-button" aria-label={t.testGroup}
              aria-describedby={`node-group-${index}`} disabled={busy} onClick={() => onTest(group)}>
              <Icon name="bolt" />
            </button>
          </div>
          <GroupBody {...cards} group={group} members={members} />
        </section>
      ))}
    </>
  );
}

function NodeOptions(props: {
  style: Style; layout: Density; size: Density; hideBad: boolean;
  onStyle: (v: Style) => void; onLayout: (v: Density) => void; onSize: (v: Density) => void;
  onHideBad: (v: boolean) => void; onScroll: () => void;
}) {
  return (
    <div id="node-options" className="options" role="group" aria-label={t.menu}>
      <Choice label={t.style} value={props.style} options={[["tab", t.styleTab], ["list", t.styleList]]}
        onChange={(v) => props.onStyle(v as Style)} />
      <Choice label={t.layout} value={props.layout} options={[["loose", t.layoutLoose], ["standard", t.layoutStandard], ["tight", t.layoutTight]]}
        onChange={(v) => props.onLayout(v as Density)} />
      <Choice label={t.size} value={props.size} options={[["loose", t.sizeLoose], ["standard", t.sizeStandard], ["tight", t.sizeTight]]}
        onChange={(v) => props.onSize(v as Density)} />
      <label>
        <input type="checkbox" checked={props.hideBad} onChange={(e) => props.onHideBad(e.target.checked)} />
        {t.hideBad}
      </label>
      <button type="button" onClick={props.onScroll}>{t.scrollToSelected}</button>
    </div>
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
