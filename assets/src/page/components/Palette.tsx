// The command palette: a search field over commands, shape kinds and library entries. The rows
// come from the engine; Enter runs the highlighted one.
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Engine } from "../engine";
import { Icon } from "../icons";
import type { PaletteRow } from "../protocol";

/** The rows for what was typed, asked of the engine one query after another. Enter pressed before
 * the answer for the text in the field has come runs the first row of that answer: a person who
 * types "rect" and presses Enter at once means the rectangle, not the first row of an earlier,
 * emptier search still on the screen. */
export class PaletteSearch {
  private asked = 0;
  private query = "";
  private answered: string | null = null;
  private rows: PaletteRow[] = [];
  private enterWaiting = false;

  constructor(
    private readonly search: (query: string) => Promise<PaletteRow[]>,
    private readonly show: (rows: PaletteRow[]) => void,
    private readonly run: (row: PaletteRow) => void,
  ) {}

  ask(query: string): void {
    const ticket = ++this.asked;
    this.query = query;
    void this.search(query).then((rows) => {
      if (ticket !== this.asked) return; // a newer query is on its way
      this.answered = query;
      this.rows = rows;
      this.show(rows);
      if (this.enterWaiting) {
        this.enterWaiting = false;
        if (rows[0]) this.run(rows[0]);
      }
    });
  }

  /** Enter with `text` in the field (asked for now if it has not been yet). */
  enter(text: string, highlight: number): void {
    if (text !== this.query) this.ask(text);
    if (this.answered !== text) {
      this.enterWaiting = true;
      return;
    }
    const row = this.rows[highlight];
    if (row) this.run(row);
  }
}

export function Palette({ engine }: { engine: Engine }) {
  const [query, setQuery] = useState("");
  const [rows, setRows] = useState<PaletteRow[]>([]);
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);

  const close = () => void engine.action("setCmdkOpen", { value: false });
  const run = (row: PaletteRow) => {
    engine.action("paletteRun", { kind: row.kind, id: row.id }).catch(() => console.error("[launcher] action failed"));
  };
  const search = useMemo(
    () =>
      new PaletteSearch(
        async (q) => ((await engine.action("paletteSearch", { query: q })) as { rows?: PaletteRow[] })?.rows ?? [],
        (answer) => {
          setRows(answer);
          setHighlight(0);
        },
        run,
      ),
    [engine],
  );

  // At once when the field is made, before anything else can run: a key pressed next goes to it.
  useLayoutEffect(() => {
    field.current?.focus();
    // What was typed after the key that opened the palette, until the field had the focus, is
    // its search.
    const typed = engine.typeAhead.claim();
    setQuery(typed.text);
    search.ask(typed.text);
    if (typed.enter) search.enter(typed.text, 0);
  }, []);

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
            onInput={(e) => {
              // Asked at once, not after the next render: Enter may follow before that.
              setQuery(e.currentTarget.value);
              search.ask(e.currentTarget.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setHighlight((h) => Math.min(rows.length - 1, h + 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setHighlight((h) => Math.max(0, h - 1));
              } else if (e.key === "Enter") {
                e.preventDefault();
                search.enter(e.currentTarget.value, highlight);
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
