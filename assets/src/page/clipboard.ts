// The system clipboard and dropped files as the engine wants them: text, and pictures as Base64.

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
