// A modal dialog: centred over a dimmed backdrop, focus kept inside until it closes, Escape and a
// press on the backdrop close it.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

const focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea, [tabindex]:not([tabindex="-1"])';

export function Dialog(props: { title: string; onClose: () => void; children: ComponentChildren; class?: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>(focusable)?.focus();
    return () => before?.focus?.();
  }, []);
  return (
    <div class="backdrop" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={box}
        class={`dialog ${props.class ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onClose();
            return;
          }
          if (e.key !== "Tab" || !box.current) return;
          const items = Array.from(box.current.querySelectorAll<HTMLElement>(focusable));
          if (items.length === 0) return;
          const first = items[0];
          const last = items[items.length - 1];
          if (e.shiftKey && document.activeElement === first) {
            e.preventDefault();
            last.focus();
          } else if (!e.shiftKey && document.activeElement === last) {
            e.preventDefault();
            first.focus();
          }
        }}
      >
        <header class="dialog-title">{props.title}</header>
        {props.children}
      </div>
    </div>
  );
}
