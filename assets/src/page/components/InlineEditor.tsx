// The inline text editor over a shape, a connector label or a table cell, where and while the engine
// says (the state's `editing`). Enter finishes, Shift+Enter starts a new line, Escape cancels; the
// text goes back to the engine, which turns it into label markup.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { engineState } from "../engine";
import type { Engine } from "../engine";

export interface EditingState {
  kind: "shape" | "connector" | "cell";
  id: string;
  row?: number;
  col?: number;
  text: string;
  box: { x: number; y: number; w: number; h: number };
  rotation: number;
  fontSize: number;
  fontFamily: string;
  textAlign: string;
  color: string;
}

export function InlineEditor({ engine, canvas }: { engine: Engine; canvas: HTMLElement }) {
  const state = engineState.value;
  const editing = state.editing as EditingState | null | undefined;
  const view = state.view ?? { zoom: 1, pan: { x: 0, y: 0 } };
  const area = useRef<HTMLTextAreaElement>(null);
  const finished = useRef(true);
  const identity = editing ? `${editing.kind}:${editing.id}:${editing.row ?? ""}:${editing.col ?? ""}` : "";

  const finish = (commit: boolean) => {
    if (finished.current || !area.current) return;
    finished.current = true;
    void engine.input({ event: "textedit", action: commit ? "commit" : "cancel", text: area.current.value });
  };

  // At once when the editor is made, before anything else can run: the keys a person types next
  // go to it, and its text is in place before they arrive.
  useLayoutEffect(() => {
    if (!editing || !area.current) return;
    finished.current = false;
    area.current.value = editing.text;
    area.current.focus({ preventScroll: true });
    area.current.select();
    window.dispatchEvent(new CustomEvent("lumbra:edit-shape", { detail: { id: editing.id } }));
  }, [identity]);

  useEffect(() => {
    // A press elsewhere on the canvas asks the open editor to finish.
    const commit = () => finish(true);
    window.addEventListener("lumbra:commit-inline-edit", commit);
    return () => window.removeEventListener("lumbra:commit-inline-edit", commit);
  }, []);

  if (!editing) return null;
  const frame = canvas.getBoundingClientRect();
  const z = view.zoom;
  const style = {
    left: `${frame.left + editing.box.x * z + view.pan.x}px`,
    top: `${frame.top + editing.box.y * z + view.pan.y}px`,
    width: `${Math.max(40, editing.box.w * z)}px`,
    minHeight: `${Math.max(20, editing.box.h * z)}px`,
    fontSize: `${editing.fontSize * z}px`,
    fontFamily: editing.fontFamily,
    textAlign: editing.textAlign,
    color: editing.color,
    transform: editing.rotation ? `rotate(${editing.rotation}deg)` : undefined,
  };
  return (
    <textarea
      ref={area}
      class="inline-editor"
      aria-label={editing.kind === "connector" ? "Connector label" : editing.kind === "cell" ? "Cell text" : "Label"}
      style={style}
      spellcheck={false}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      }}
      onInput={(e) => {
        const el = e.currentTarget;
        el.style.height = "auto";
        el.style.height = `${el.scrollHeight}px`;
      }}
      onBlur={() => finish(true)}
    />
  );
}
