// The command palette: a search field over commands, shape kinds and library entries. The rows
// come from the engine; Enter runs the highlighted one.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Engine } from "../engine";
import { Icon } from "../icons";
import type { PaletteRow } from "../protocol";

export function Palette({ engine }: { engine: Engine }) {
  const [query, setQuery] = useState("");
  const [rows, setRows] = useState<PaletteRow[]>([]);
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const asked = useRef(0);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const ticket = ++asked.current;
    void engine.action("paletteSearch", { query }).then((answer) => {
      if (ticket !== asked.current) return; // a newer query is on its way
      setRows(((answer as { rows?: PaletteRow[] })?.rows ?? []) as PaletteRow[]);
      setHighlight(0);
    });
  }, [query]);

  const close = () => void engine.action("setCmdkOpen", { value: false });
  const run = (row: PaletteRow | undefined) => {
    if (!row) return;
    engine.action("paletteRun", { kind: row.kind, id: row.id }).catch(() => console.error("[launcher] action failed"));
  };

  return (
    <div class="backdrop palette-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div class="palette" role="dialog" aria-modal="true" aria-label="Command palette">
        <div class="palette-search">
          <Icon name="search" />
          <input
            ref={field}
            type="text"
            aria-label="Search commands and shapes"
            placeholder="Search commands and shapes"
            value={query}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setHighlight((h) => Math.min(rows.length - 1, h + 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setHighlight((h) => Math.max(0, h - 1));
              } else if (e.key === "Enter") {
                e.preventDefault();
                run(rows[highlight]);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                close();
              }
            }}
          />
        </div>
        <ul class="palette-rows" role="listbox" aria-label="Results">
          {rows.length === 0 && <li class="palette-empty">{query.trim() ? "no matches" : "start typing\u2026"}</li>}
          {rows.map((row, i) => (
            <li
              key={`${row.kind}:${row.id}`}
              role="option"
              aria-selected={i === highlight}
              class={`palette-row${i === highlight ? " highlighted" : ""}`}
              onPointerEnter={() => setHighlight(i)}
              onClick={() => run(row)}
            >
              <span class="palette-tag">{row.tag}</span>
              <span class="palette-label">{row.label}</span>
              {row.hint && <span class="palette-hint">{row.hint}</span>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
