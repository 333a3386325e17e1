// A two-way switch: a radio group whose options move with arrows, Home and End.
import { useRef, type KeyboardEvent } from "react";

export function Switch({ label, value, options, disabled, onChange }: {
  label: string;
  value: string;
  options: [string, string][];
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const focusAt = (index: number) => {
    const target = (index + options.length) % options.length;
    refs.current[target]?.focus();
    onChange(options[target][0]);
  };
  const onKey = (event: KeyboardEvent, index: number) => {
    const moves: Record<string, number> = {
      ArrowRight: index + 1, ArrowDown: index + 1, ArrowLeft: index - 1, ArrowUp: index - 1,
      Home: 0, End: options.length - 1,
    };
    if (event.key in moves) {
      event.preventDefault();
      focusAt(moves[event.key]);
    }
  };
  const selectedIndex = Math.max(0, options.findIndex(([id]) => id === value));
  return (
    <div className="switch" role="radiogroup" aria-label={label}>
      {options.map(([id, text], index) => (
        <button key={id} type="button" role="radio" aria-checked={id === value} disabled={disabled}
          tabIndex={index === selectedIndex ? 0 : -1} ref={(el) => { refs.current[index] = el; }}
          onKeyDown={(event) => onKey(event, index)} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}
