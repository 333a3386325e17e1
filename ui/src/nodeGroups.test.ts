import { describe, expect, it } from "vitest";
import type { DelayStatus } from "./delay";
import { firstGroup, listSections, otherGroups, reachableNodes, shownGroups, visibleMembers, type MemberView } from "./nodeGroups";
import type { ProfileGroup, ProfileSummary } from "./types";

const grp = (name: string, type: string, members: string[]): ProfileGroup => ({ name, type, members });
const nodesOf = (...names: [string, string?][]) => names.map(([name, protocol]) => ({ name, protocol }));
const profileOf = (groups: ProfileGroup[], ruleGroups?: string[], nodes = nodesOf(["a"], ["b"], ["c"], ["d"])): ProfileSummary =>
  ({ nodes, groups, ruleGroups });
const names = (groups: ProfileGroup[] | undefined) => (groups ?? []).map((g) => g.name);

describe("groups the node page shows", () => {
  const auto = grp("auto", "url-test", ["a", "b"]);
  const pick = grp("pick", "select", ["auto", "c"]);
  const media = grp("media", "select", ["pick", "d"]);
  const fallback = grp("backup", "fallback", ["a"]);

  it.each<[string, ProfileSummary, string[], string, string[]]>([
    ["rule groups in the profile's order, not the rule order",
      profileOf([auto, pick, media], ["media", "pick"]), ["pick", "media"], "pick", ["auto"]],
    ["rule groups named but missing from the profile fall back to the top level",
      profileOf([auto, pick, media], ["gone"]), ["media"], "media", ["auto", "pick"]],
    ["top-level groups when no rule group is named",
      profileOf([fallback, auto, pick]), ["backup", "pick"], "pick", ["auto"]],
    ["the first select group among them is shown first",
      profileOf([fallback, grp("other", "select", ["b"])]), ["backup", "other"], "other", []],
    ["without a select group the first is shown first",
      profileOf([fallback, auto]), ["backup", "auto"], "backup", []],
    ["a rule group is shown first even when it is not a select group",
      profileOf([fallback, pick], ["backup", "pick"]), ["backup", "pick"], "backup", []],
    ["the first group when every group is held by another",
      profileOf([grp("x", "select", ["y"]), grp("y", "select", ["x"])]), ["x"], "x", ["y"]],
    ["nothing for a profile without groups", profileOf([]), [], "", []],
  ])("%s", (_label, profile, shown, first, others) => {
    const groups = shownGroups(profile);
    expect(names(groups)).toEqual(shown);
    expect(firstGroup(profile, groups)?.name ?? "").toBe(first);
    expect(names(otherGroups(profile, groups))).toEqual(others);
  });
});

describe("nodes a group reaches", () => {
  const chain = Array.from({ length: 9 }, (_, i) => grp(`g${i}`, "select", i < 8 ? [`g${i + 1}`, `n${i}`] : ["n8"]));
  const deepNodes = nodesOf(...Array.from({ length: 9 }, (_, i): [string] => [`n${i}`]));

  it.each<[string, ProfileSummary, string, string[]]>([
    ["nodes through sub-groups, each once, without built-ins",
      profileOf([grp("top", "select", ["a", "sub", "DIRECT", "b"]), grp("sub", "url-test", ["b", "c", "a"])]), "top", ["a", "b", "c"]],
    ["a cycle of groups ends",
      profileOf([grp("x", "select", ["y", "a"]), grp("y", "select", ["x", "b"])]), "x", ["b", "a"]],
    ["at most six levels below the group",
      profileOf(chain, undefined, deepNodes), "g0", ["n6", "n5", "n4", "n3", "n2", "n1", "n0"]],
    ["an empty group reaches nothing", profileOf([grp("e", "select", [])]), "e", []],
  ])("%s", (_label, profile, start, reached) => {
    expect(reachableNodes(profile, profile.groups.find((g) => g.name === start)!)).toEqual(reached);
  });
});

describe("members a group shows", () => {
  const profile = profileOf([grp("g", "select", ["HK 01", "jp 02", "SG 03", "sub"]), grp("sub", "select", ["HK 01"])], undefined,
    nodesOf(["HK 01", "vmess"], ["jp 02", "Trojan"], ["SG 03", "ss"]));
  const failed: DelayStatus = { phase: "error", updatedAt: 0, message: "timeout" };
  const fast: DelayStatus = { phase: "success", updatedAt: 0, delayMs: 40 };
  const view = (change: Partial<MemberView>): MemberView => ({ query: "", hideBad: false, sort: "default", delays: {}, ...change });

  it.each<[string, Partial<MemberView>, string[]]>([
    ["all in the profile's order", {}, ["HK 01", "jp 02", "SG 03", "sub"]],
    ["search by name in any case", { query: "JP" }, ["jp 02"]],
    ["search by protocol in any case", { query: "trojan" }, ["jp 02"]],
    ["no hit", { query: "xyz" }, []],
    ["failed nodes hidden", { hideBad: true, delays: { "SG 03": failed } }, ["HK 01", "jp 02", "sub"]],
    ["failed nodes kept without the filter", { delays: { "SG 03": failed } }, ["HK 01", "jp 02", "SG 03", "sub"]],
    ["sorted by delay", { sort: "delay", delays: { "SG 03": fast, "HK 01": failed } }, ["SG 03", "jp 02", "sub", "HK 01"]],
  ])("%s", (_label, change, shown) => {
    expect(visibleMembers(profile, profile.groups[0], view(change))).toEqual(shown);
  });
});

describe("the list style's sections", () => {
  const profile = profileOf([grp("one", "select", ["a", "b"]), grp("two", "select", ["c"]), grp("empty", "select", [])]);
  const view = (query: string): MemberView => ({ query, hideBad: false, sort: "default", delays: {} });

  it.each<[string, string, [string, string[]][]]>([
    ["every group in turn, empty ones too", "", [["one", ["a", "b"]], ["two", ["c"]], ["empty", []]]],
    ["while searching, only groups with a hit", "c", [["two", ["c"]]]],
    ["nothing when no group has a hit", "zz", []],
  ])("%s", (_label, query, sections) => {
    const got = listSections(profile, profile.groups, view(query)).map((s) => [s.group.name, s.members]);
    expect(got).toEqual(sections);
  });
});
