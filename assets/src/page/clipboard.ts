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
    // A picture goes with it: the engine places it (or inserts the diagram it carries).
    void readImageFiles(e.clipboardData?.files).then((files) => {
      if (files.length) void engine.input({ event: "paste", text: text ?? "", files });
      else void engine.input(text ? { event: "paste", text } : { event: "paste" });
    });
  });
}

// Canvas menu copies and drops: the clipboard text written, dropped pictures read as Base64.

/** Writes text to the system clipboard; the asynchronous clipboard first, the copy command else. */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Not allowed here: fall back to the copy command below.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

export interface FilePayload {
  name: string;
  type: string;
  data: string; // Base64
}

function base64(bytes: Uint8Array): string {
  let text = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}

/** The picture files among `files`, read for the engine. */
export async function readImageFiles(files: FileList | File[] | null | undefined): Promise<FilePayload[]> {
  const out: FilePayload[] = [];
  for (const file of Array.from(files ?? [])) {
    if (!file.type.startsWith("image/") && !/\.(png|jpe?g|webp|gif|svg)$/i.test(file.name)) continue;
    out.push({ name: file.name, type: file.type, data: base64(new Uint8Array(await file.arrayBuffer())) });
    break; // the first picture is the one placed
  }
  return out;
}
