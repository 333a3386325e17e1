// One group on the node page: why it takes no manual choice, its empty
// states, and its members as cards.
import { delayText, delayTone, type DelayStatus } from "../delay";
import { Flag } from "../Flag";
import { parseNodeLabel } from "../labels";
import type { Density } from "../storage";
import { builtinMembers, proxiesTexts as t } from "../texts/proxies";
import type { ProfileGroup, ProfileSummary } from "../types";

export interface GroupCardsProps {
  profile: ProfileSummary;
  group: ProfileGroup;
  members: string[];
  selections: Record<string, string>;
  delays: Record<string, DelayStatus | undefined>;
  layout: Density;
  size: Density;
  refused: boolean;
  onChoose: (group: string, node: string) => void;
}

export function GroupBody(props: GroupCardsProps) {
  const { group, members } = props;
  return (
    <>
      {group.type !== "select" && (
        <p className="note">{group.type === "url-test" || group.type === "fallback" ? t.autoGroupDelay : t.autoGroup}</p>
      )}
      {group.members.length === 0 ? (
        <p className="empty">{t.noMembers}</p>
      ) : members.length === 0 ? (
        <p className="empty">{t.noMatch}</p>
      ) : (
        <GroupCards {...props} />
      )}
    </>
  );
}

function GroupCards({ profile, group, members, selections, delays, layout, size, refused, onChoose }: GroupCardsProps) {
  const selected = selections[group.name] ?? group.selectedNode ?? null;
  return (
    <ul className="node-grid" data-layout={layout} data-size={size}>
      {members.map((name) => {
        const sub = profile.groups.find((g) => g.name === name);
        const label = builtinMembers[name] ? { country: null, label: builtinMembers[name] } : parseNodeLabel(name);
        const status = delays[name];
        return (
          <li key={name}>
            <button type="button" className="node" aria-pressed={name === selected} data-node={name}
              disabled={group.type !== "select" || refused}
              onClick={() => onChoose(group.name, name)}>
              <Flag code={label.country} />
              <span className="node-label">{label.label}</span>
              <small className="node-delay" data-tone={delayTone(status)}>
                {sub ? (selections[name] ?? sub.selectedNode ?? t.unselected) : delayText(status, true)}
              </small>
            </button>
          </li>
        );
      })}
    </ul>
  );
}
