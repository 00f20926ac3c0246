// The "Menu" button and its drop-down: the engine's entries (features add theirs) and the page's
// own "Settings…". A press outside or Escape closes it; choosing an entry closes it and runs it.
import { useEffect, useRef, useState } from "preact/hooks";
import { engineState } from "../engine";
import type { Engine } from "../engine";
import { Icon } from "../icons";
import type { MenuEntry } from "../protocol";

export function MenuButton({ engine, onSettings }: { engine: Engine; onSettings: () => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    // Escape closes the menu and nothing else.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);

  const entries: MenuEntry[] = [...(engineState.value.menu ?? [])];
  // Settings sits in its group; the engine's list names where with an entry of id "settings".
  if (!entries.some((e) => e.id === "settings")) entries.push({ id: "settings", label: "Settings\u2026" });
  const shown = tidySeparators(entries);

  const choose = (entry: MenuEntry) => {
    setOpen(false);
    if (entry.id === "settings") onSettings();
    else void engine.action("menu", { id: entry.id });
  };

  return (
    <div class="menu-anchor floating" ref={root}>
      <button
        type="button"
        class="menu-button"
        aria-label="Menu"
        title="Menu"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="menu" />
      </button>
      {open && (
        <div class="menu-list" role="menu">
          {shown.map((entry, i) =>
            entry.separator ? (
              <div key={`sep-${i}`} class="menu-separator" role="separator" />
            ) : (
              <button
                key={entry.id}
                type="button"
                role="menuitem"
                class="menu-item"
                ref={i === 0 ? (el) => el?.focus() : undefined}
                onClick={() => choose(entry)}
              >
                <span>{entry.label}</span>
                {entry.shortcut && <span class="shortcut">{entry.shortcut}</span>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

/** No separator first, last or twice in a row. */
function tidySeparators(entries: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const e of entries) {
    if (e.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(e);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}
