// The "Import Mermaid" dialog: a text area for Mermaid source, pasted or typed. The engine parses,
// lays out and inserts it (one undo step) and closes the dialog; when it cannot, its message is
// shown under the text until the next edit.
import { useRef, useState } from "preact/hooks";
import type { Engine } from "../engine";
import { Dialog } from "./Dialog";

const example = [
  "flowchart TD",
  "  A[Start] --> B{Is it valid?}",
  "  B -->|Yes| C[Process]",
  "  B -->|No| D[Reject]",
  "  C --> E((End))",
  "  D --> E",
].join("\n");

export function MermaidDialog({ engine }: { engine: Engine }) {
  const [text, setText] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [pasteNote, setPasteNote] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const pasteTimer = useRef<number | undefined>(undefined);

  const close = () => void engine.action("setImportDialogOpen", { value: false });
  const edit = (next: string) => {
    setText(next);
    setMessage(null);
  };
  const submit = async () => {
    // The text as the area holds it now: a key press may come before the state catches up.
    const source = area.current?.value ?? text;
    if (source.trim() === "") {
      setMessage("Paste some Mermaid source first.");
      return;
    }
    try {
      await engine.action("importMermaid", { text: source });
    } catch (error) {
      setMessage(error instanceof Error ? error.message : String(error));
    }
  };
  const paste = async () => {
    const note = (value: string, lifetime?: number) => {
      window.clearTimeout(pasteTimer.current);
      setPasteNote(value);
      if (lifetime) pasteTimer.current = window.setTimeout(() => setPasteNote(null), lifetime);
    };
    try {
      const pasted = await navigator.clipboard.readText();
      if (pasted === "") {
        note("Clipboard is empty.");
        return;
      }
      edit(pasted);
      note("Pasted!", 1200);
      area.current?.focus();
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      note(`Couldn't read clipboard automatically - paste with \u2318V / Ctrl+V instead. (${reason})`);
    }
  };

  return (
    <Dialog title="Import Mermaid" onClose={close} class="mermaid-import">
      <p class="dialog-subtitle">
        Paste Mermaid source - flowchart / graph / stateDiagram. Subgraphs become containers.
      </p>
      <textarea
        ref={area}
        class="mermaid-source"
        aria-label="Mermaid source"
        spellcheck={false}
        placeholder={example}
        value={text}
        onInput={(e) => edit(e.currentTarget.value)}
        onKeyDown={(e) => {
          const field = e.currentTarget;
          if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            e.stopPropagation();
            void submit();
          } else if (e.key === "Tab" && !e.shiftKey && !e.altKey && !e.metaKey && !e.ctrlKey) {
            // Two spaces at the caret instead of leaving the field.
            e.preventDefault();
            e.stopPropagation();
            const start = field.selectionStart;
            const next = field.value.slice(0, start) + "  " + field.value.slice(field.selectionEnd);
            field.value = next;
            field.selectionStart = field.selectionEnd = start + 2;
            edit(next);
          }
        }}
      />
      {message && (
        <p class="dialog-error" role="alert">
          {message}
        </p>
      )}
      <p class="dialog-tip">
        Tip: Mermaid in a <code>```mermaid</code> code block works too - fences are stripped.
      </p>
      <footer class="dialog-actions">
        {pasteNote && (
          <span class="paste-note" role="status">
            {pasteNote}
          </span>
        )}
        <button type="button" onClick={() => void paste()}>
          Paste from clipboard
        </button>
        <button type="button" class="primary" onClick={() => void submit()}>
          Import
        </button>
      </footer>
    </Dialog>
  );
}
