// A confirmation as a modal dialog: Esc or the cancel button closes it and
// focus goes back to where it was.
import { useEffect, useId, useRef, type ReactNode } from "react";

export function ConfirmDialog({ children, confirmLabel, cancelLabel = "取消", busy = false, onConfirm, onCancel }: {
  children: ReactNode; confirmLabel: string; cancelLabel?: string; busy?: boolean;
  onConfirm: () => void; onCancel: () => void;
}) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    cancel.current?.focus();
    return () => previous?.focus?.();
  }, []);
  return (
    <div className="dialog-backdrop">
      <div role="dialog" aria-modal="true" aria-labelledby={id} className="dialog"
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.stopPropagation();
            onCancel();
          }
        }}>
        <div id={id} className="dialog-text">{children}</div>
        <div className="actions">
          <button type="button" ref={cancel} onClick={onCancel}>{cancelLabel}</button>
          <button type="button" className="primary" disabled={busy} onClick={onConfirm}>{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}
