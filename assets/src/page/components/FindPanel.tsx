// Find and replace: every occurrence in shape labels, texts, sublabels, table cells and connector
// labels is replaced in one undo step; the panel shows how many were replaced.
import { useEffect, useRef, useState } from "preact/hooks";
import { showNotice } from "../engine";
import type { Engine } from "../engine";
import { Icon } from "../icons";

export function replacedText(count: number): string {
  if (count === 0) return "No matches";
  return count === 1 ? "Replaced 1 occurrence" : `Replaced ${count} occurrences`;
}

export function FindPanel({ engine }: { engine: Engine }) {
  const [find, setFind] = useState("");
  const [replacement, setReplacement] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const replaceAll = () => {
    if (find === "") return;
    engine
      .action("replaceTextAll", { find, replacement, caseSensitive })
      .then((answer) => setResult(replacedText((answer as { count?: number } | undefined)?.count ?? 0)))
      .catch((error: Error) => showNotice({ text: error.message, tone: "warning", lifetime: 6000 }));
  };
  const close = () => void engine.action("setFindOpen", { value: false });

  return (
    <div class="find-panel floating" role="dialog" aria-label="Find and replace">
      <header class="find-header">
        <span>Find and replace</span>
        <button type="button" class="inspector-close" aria-label="Close find and replace" title="Close (Esc)" onClick={close}>
          <Icon name="close" size={14} />
        </button>
      </header>
      <form
        class="find-form"
        onSubmit={(e) => {
          e.preventDefault();
          replaceAll();
        }}
      >
        <input
          ref={field}
          type="text"
          aria-label="Find"
          placeholder="Find"
          value={find}
          onInput={(e) => {
            setFind(e.currentTarget.value);
            setResult(null);
          }}
        />
        <input
          type="text"
          aria-label="Replace with"
          placeholder="Replace with"
          value={replacement}
          onInput={(e) => setReplacement(e.currentTarget.value)}
        />
        <label class="find-case">
          <input type="checkbox" checked={caseSensitive} onChange={(e) => setCaseSensitive(e.currentTarget.checked)} />
          <span>Match case</span>
        </label>
        <div class="find-actions">
          <span class="find-result" role="status">
            {result ?? ""}
          </span>
          <button type="submit" class="primary" disabled={find === ""}>
            <Icon name="replace-all" size={14} /> Replace all
          </button>
        </div>
      </form>
    </div>
  );
}
