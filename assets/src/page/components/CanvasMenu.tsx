// The canvas's context menu: the engine describes it (entries for what was pressed, at the press
// point); the page shows it and sends back the chosen entry. A press outside or Escape closes it.
import { useEffect, useRef } from "preact/hooks";
import { engineState } from "../engine";
import type { Engine } from "../engine";
import { writeClipboardText } from "../clipboard";

export interface CanvasMenuItem {
  id?: string;
  label?: string;
  separator?: boolean;
  section?: string;
}

export interface CanvasMenuState {
  x: number;
  y: number;
  items: CanvasMenuItem[];
}

export function CanvasMenu({ engine, canvas }: { engine: Engine; canvas: HTMLElement }) {
  const menu = engineState.value.contextMenu as CanvasMenuState | null | undefined;
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => void engine.input({ event: "contextmenu", action: "close" });
    const press = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [menu]);
  if (!menu) return null;

  const run = async (id: string) => {
    const ack = (await engine.input({ event: "contextmenu", action: "run", id })) as { clipboardText?: string } | undefined;
    if (ack?.clipboardText) await writeClipboardText(ack.clipboardText);
  };
  // Kept inside the window: the menu opens at the press and moves in when it would leave.
  const box = canvas.getBoundingClientRect();
  const left = Math.max(4, Math.min(box.left + menu.x, window.innerWidth - 232));
  const top = Math.max(4, Math.min(box.top + menu.y, window.innerHeight - 28 * menu.items.length - 12));
  let first = true;
  return (
    <div class="canvas-menu" role="menu" aria-label="Canvas menu" ref={root} style={{ left: `${left}px`, top: `${top}px` }}>
      {menu.items.map((item, i) => {
        if (item.separator) return <div key={`sep-${i}`} class="menu-separator" role="separator" />;
        if (item.section)
          return (
            <div key={`section-${i}`} class="menu-section" role="presentation">
              {item.section}
            </div>
          );
        const focus = first;
        first = false;
        return (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            class="menu-item"
            ref={focus ? (el) => el?.focus({ preventScroll: true }) : undefined}
            onClick={() => void run(item.id!)}
          >
            <span>{item.label}</span>
          </button>
        );
      })}
    </div>
  );
}
