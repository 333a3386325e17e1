// Which groups the node page shows, which nodes a group reaches, and which
// members a group shows under the current search, filter and sort.
import { sortNodes, type DelayStatus } from "./delay";
import type { ProfileGroup, ProfileSummary } from "./types";

/** How deep a group may reach through sub-groups. */
const MAX_DEPTH = 6;

/**
 * The page's groups: the rule groups in the profile's order when it names any,
 * else the groups no other group holds (the first group when every group is held).
 */
export function shownGroups(profile: ProfileSummary): ProfileGroup[] {
  const ruleNames = new Set(profile.ruleGroups ?? []);
  const rule = profile.groups.filter((g) => ruleNames.has(g.name));
  if (rule.length > 0) return rule;
  const held = new Set(profile.groups.flatMap((g) => g.members));
  const top = profile.groups.filter((g) => !held.has(g.name));
  return top.length > 0 ? top : profile.groups.slice(0, 1);
}

/** The group shown first: the first when it is a rule group, else the first "select" group, else the first. */
export function firstGroup(profile: ProfileSummary, groups: ProfileGroup[]): ProfileGroup | undefined {
  if (groups.length === 0) return undefined;
  if (profile.ruleGroups?.includes(groups[0].name)) return groups[0];
  return groups.find((g) => g.type === "select") ?? groups[0];
}

/** The groups of the profile the page does not show by default (offered behind the sub-group toggle). */
export function otherGroups(profile: ProfileSummary, groups: ProfileGroup[]): ProfileGroup[] {
  const shown = new Set(groups.map((g) => g.name));
  return profile.groups.filter((g) => !shown.has(g.name));
}

/** Every node a group reaches through its sub-groups, each once, in the order met. */
export function reachableNodes(profile: ProfileSummary, group: ProfileGroup): string[] {
  const nodes = new Set(profile.nodes.map((n) => n.name));
  const byName = new Map(profile.groups.map((g) => [g.name, g]));
  const seen = new Set<string>();
  const out = new Set<string>();
  const walk = (g: ProfileGroup, depth: number) => {
    if (depth > MAX_DEPTH || seen.has(g.name)) return;
    seen.add(g.name);
    for (const member of g.members) {
      const sub = byName.get(member);
      if (sub) walk(sub, depth + 1);
      else if (nodes.has(member)) out.add(member);
    }
  };
  walk(group, 0);
  return [...out];
}

export interface MemberView {
  query: string;
  hideBad: boolean;
  sort: "default" | "delay" | "name";
  delays: Record<string, DelayStatus | undefined>;
}

/** A group's members that match the search (name or protocol, any case) and the filter, sorted. */
export function visibleMembers(profile: ProfileSummary, group: ProfileGroup, view: MemberView): string[] {
  const lower = view.query.toLowerCase();
  const protocols = new Map(profile.nodes.map((n) => [n.name, (n.protocol ?? "").toLowerCase()]));
  const kept = group.members
    .filter((name) => !lower || name.toLowerCase().includes(lower) || (protocols.get(name) ?? "").includes(lower))
    .filter((name) => !view.hideBad || view.delays[name]?.phase !== "error")
    .map((name) => ({ name }));
  return sortNodes(kept, view.sort, view.delays).map((m) => m.name);
}

export interface GroupSection {
  group: ProfileGroup;
  members: string[];
}

/**
 * The list style: the groups one after another with their visible members.
 * While searching, groups without a hit are left out.
 */
export function listSections(profile: ProfileSummary, groups: ProfileGroup[], view: MemberView): GroupSection[] {
  const sections = groups.map((group) => ({ group, members: visibleMembers(profile, group, view) }));
  return view.query ? sections.filter((s) => s.members.length > 0) : sections;
}
