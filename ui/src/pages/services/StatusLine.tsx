// The load status of a panel list and its failure line with "重试".
import { shortClockText } from "../../format";
import type { PanelLoad } from "../../state/usePanelLoad";
import { servicesTexts as t } from "../../texts/services";

export function statusText(load: PanelLoad<unknown>): string {
  const has = load.value !== undefined;
  if (load.phase === "loading") return has ? t.updating : t.syncing;
  if (load.phase === "failed") return has ? t.refreshFailed : t.syncFailed;
  if (load.updatedAt !== null) return t.updatedPrefix + shortClockText(load.updatedAt);
  return t.notRead;
}

export function LoadStatus({ load, label }: { load: PanelLoad<unknown>; label: string }) {
  const has = load.value !== undefined;
  return (
    <>
      <p className="muted" role="status">{statusText(load)}</p>
      {load.phase === "loading" && !has && <p role="status">{t.loadingPrefix + label + t.loadingSuffix}</p>}
      {load.phase === "failed" && (
        <p role="alert">
          {t.loadFailed}{has && t.keptData}
          <button type="button" onClick={() => void load.reload(true)}>{t.retry}</button>
        </p>
      )}
    </>
  );
}
