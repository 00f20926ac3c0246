// Copy, cut and paste on the canvas. The engine copies and pastes; the page only carries the text.
// On the desktop the engine reaches the system clipboard through the shell. In a browser the engine
// answers a copy with the clipboard text, which the page writes, and a paste sends the text that
// the paste event carried. A text field keeps its own copy and paste.
import type { Engine } from "./engine";
import { showNotice } from "./engine";
import { focusFacts } from "./keys";

interface CopyAnswer {
  copied?: boolean;
  text?: string;
}

function inField(): boolean {
  return focusFacts(document.activeElement).inForm;
}

export function forwardClipboard(engine: Engine): void {
  // WebKit runs its copy and paste commands without a text selection only when the page claims
  // them first; other browsers ignore these events.
  for (const type of ["beforecopy", "beforecut", "beforepaste"])
    window.addEventListener(type, (e) => {
      if (!inField()) e.preventDefault();
    });

  const copy = (cut: boolean) => (e: ClipboardEvent) => {
    if (inField()) return;
    e.preventDefault();
    void engine.input({ event: cut ? "cut" : "copy" }).then(async (answer) => {
      const text = (answer as CopyAnswer | undefined)?.text;
      if (text === undefined) return;
      try {
        await navigator.clipboard.writeText(text);
      } catch (error) {
        // The copy stays in the editor's own clipboard, so a paste here still works.
        showNotice({
          text: `The system clipboard refused the copy: ${(error as Error).message}`,
          tone: "warning",
          lifetime: 6000,
        });
      }
    });
  };
  window.addEventListener("copy", copy(false));
  window.addEventListener("cut", copy(true));
  window.addEventListener("paste", (e: ClipboardEvent) => {
    if (inField()) return;
    e.preventDefault();
    const text = e.clipboardData?.getData("text/plain");
    void engine.input(text ? { event: "paste", text } : { event: "paste" });
  });
}
