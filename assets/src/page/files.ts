// The page's answers to the engine's file requests (docs/protocol.md, "Requests to the page"): in a
// browser the page shows the pickers, the confirmation and the downloads, and keeps the writable
// file handles the engine later writes through. The engine decides everything else.

/** One file type of a picker request, as the browser's pickers take it. */
export interface PickerType {
  description: string;
  accept: Record<string, string[]>;
  /** A file of this type is kept writable when opened (the engine saves back to it). */
  writable?: boolean;
}

export interface FileRequest {
  requestId: number;
  op: string;
  [field: string]: unknown;
}

export type FileReply = Record<string, unknown>;

interface Writable {
  write(data: string): Promise<void>;
  close(): Promise<void>;
  abort(reason?: unknown): Promise<void>;
}

/** What the page uses of a browser's file handle. */
export interface FileHandleLike {
  name: string;
  getFile(): Promise<Blob & { name: string; type: string }>;
  createWritable(): Promise<Writable>;
  queryPermission?(options: { mode: string }): Promise<string>;
  requestPermission?(options: { mode: string }): Promise<string>;
}

/** What the page uses of its window (a plain object in tests). */
export interface FilesWindow {
  showOpenFilePicker?: (options: unknown) => Promise<FileHandleLike[]>;
  showSaveFilePicker?: (options: unknown) => Promise<FileHandleLike>;
  __lumbraSaveBlob?: (name: string, blob: Blob) => Promise<boolean>;
  confirm(text: string): boolean;
  /** Picks one file with a file input (browsers without an open picker); null when cancelled. */
  pickWithInput?: (accept: string) => Promise<(Blob & { name: string; type: string }) | null>;
  /** Starts a download of the blob under the name. */
  download?: (name: string, blob: Blob) => void;
}

const abortNames = new Set(["AbortError"]);

function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && abortNames.has((error as { name?: string }).name ?? "");
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return String(error);
}

/** Standard Base64 of the bytes, built in slices so that large files do not overflow the stack. */
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice)
    binary += String.fromCharCode(...bytes.subarray(i, Math.min(i + slice, bytes.length)));
  return btoa(binary);
}

function pickerOptions(types: PickerType[]) {
  return types.map(({ description, accept }) => ({ description, accept }));
}

/** Whether a file name ends in one of the extensions of a writable type. */
function keptWritable(name: string, types: PickerType[]): boolean {
  const lower = name.toLowerCase();
  return types.some((t) => t.writable && Object.values(t.accept).some((exts) => exts.some((e) => lower.endsWith(e.toLowerCase()))));
}

export class PageFiles {
  private handles = new Map<string, FileHandleLike>();
  private nextHandle = 1;

  constructor(private readonly win: FilesWindow) {}

  /** Answers one request; a user's cancel is `{cancelled: true}`, any failure `{error}`. */
  async answer(request: FileRequest): Promise<FileReply> {
    try {
      switch (request.op) {
        case "confirm":
          return { ok: this.win.confirm(String(request.text ?? "")) };
        case "openFile":
          return await this.openFile((request.types as PickerType[]) ?? [], Number(request.maxBytes ?? Infinity));
        case "saveTarget":
          return await this.saveTarget(String(request.suggestedName ?? ""), (request.types as PickerType[]) ?? []);
        case "write":
          return await this.write(String(request.handle ?? ""), String(request.text ?? ""));
        case "download":
          return await this.download(String(request.name ?? ""), String(request.mimeType ?? ""), String(request.text ?? ""));
        default:
          return { error: `Unknown request "${request.op}".` };
      }
    } catch (error) {
      if (isAbort(error)) return { cancelled: true };
      return { error: messageOf(error) };
    }
  }

  /** Handles kept for later writes (tests look). */
  get handleCount(): number {
    return this.handles.size;
  }

  private keep(handle: FileHandleLike): string {
    const id = `h${this.nextHandle++}`;
    this.handles.set(id, handle);
    return id;
  }

  private async openFile(types: PickerType[], maxBytes: number): Promise<FileReply> {
    let file: (Blob & { name: string; type: string }) | null;
    let handle: FileHandleLike | null = null;
    if (this.win.showOpenFilePicker) {
      [handle] = await this.win.showOpenFilePicker({ types: pickerOptions(types), multiple: false });
      file = await handle.getFile();
    } else if (this.win.pickWithInput) {
      const accept = types.flatMap((t) => Object.values(t.accept).flat()).join(",");
      file = await this.win.pickWithInput(accept);
      if (!file) return { cancelled: true };
    } else {
      return { error: "This browser cannot open files." };
    }
    if (file.size > maxBytes)
      return { error: `${file.name} is larger than ${Math.floor(maxBytes / 1048576)} MB, the largest file that can be opened here.` };
    const reply: FileReply = { name: file.name, type: file.type, bytes: toBase64(new Uint8Array(await file.arrayBuffer())) };
    // Saving back to an opened diagram needs write access, asked for now while the user is here.
    if (handle && keptWritable(file.name, types) && (await this.mayWrite(handle))) reply.handle = this.keep(handle);
    return reply;
  }

  private async mayWrite(handle: FileHandleLike): Promise<boolean> {
    try {
      if ((await handle.queryPermission?.({ mode: "readwrite" })) === "granted") return true;
      return (await handle.requestPermission?.({ mode: "readwrite" })) === "granted";
    } catch {
      return false;
    }
  }

  private async saveTarget(suggestedName: string, types: PickerType[]): Promise<FileReply> {
    if (!this.win.showSaveFilePicker) return { noPicker: true };
    const handle = await this.win.showSaveFilePicker({ suggestedName, types: pickerOptions(types) });
    return { handle: this.keep(handle), name: handle.name };
  }

  private async write(id: string, text: string): Promise<FileReply> {
    const handle = this.handles.get(id);
    if (!handle) return { error: "This page no longer holds that file." };
    const writable = await handle.createWritable();
    try {
      await writable.write(text);
      await writable.close();
    } catch (error) {
      // The old content stays: an aborted writable never replaces the file.
      await writable.abort().catch(() => {});
      throw error;
    }
    return { ok: true };
  }

  private async download(name: string, mimeType: string, text: string): Promise<FileReply> {
    const blob = new Blob([text], { type: mimeType });
    if (typeof this.win.__lumbraSaveBlob === "function")
      return { outcome: (await this.win.__lumbraSaveBlob(name, blob)) ? "saved" : "cancelled" };
    if (!this.win.download) return { error: "This browser cannot save files." };
    this.win.download(name, blob);
    return { outcome: "downloaded" };
  }
}

/** The browser's own file input and download link, for windows without the pickers. */
export function browserFallbacks(doc: Document): Pick<FilesWindow, "pickWithInput" | "download"> {
  return {
    pickWithInput: (accept) =>
      new Promise((resolve) => {
        const input = doc.createElement("input");
        input.type = "file";
        input.accept = accept;
        input.addEventListener("change", () => resolve(input.files?.[0] ?? null), { once: true });
        input.addEventListener("cancel", () => resolve(null), { once: true });
        input.click();
      }),
    download: (name, blob) => {
      const url = URL.createObjectURL(blob);
      const link = doc.createElement("a");
      link.href = url;
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
    },
  };
}
