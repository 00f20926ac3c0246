// The file bridge: routes the page's file pickers, blob saves and download links to the shell's
// native dialogs and file writes. Injected by the desktop shell before the page's own scripts.

export const bridgeUnavailableMessage = "The native file bridge is unavailable.";
export const nativeHandlerName = "lumbraNative";
/** Writes and reads carry raw bytes, which the message channel cannot: they go to the shell's own
 * scheme as one request each, the bytes as the body and the percent-encoded path in a header. */
export const nativeFileAddress = "lumbra://app/.native/file";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Messages to the shell's "lumbraNative" handler. */
export type NativeRequest =
  | { op: "save_dialog"; defaultPath?: string; filters: DialogFilter[] }
  | { op: "open_dialog"; multiple: boolean; filters: DialogFilter[]; directory: false }
  | { op: "message"; text: string };

/** Requests to nativeFileAddress: `path` is percent-encoded, `body` the whole new content. */
export type NativeFileRequest =
  | { op: "write_text_file"; path: string; body: string }
  | { op: "write_file"; path: string; body: Uint8Array }
  | { op: "read_file"; path: string };

interface FileResponse {
  ok: boolean;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

interface NativeHandler {
  postMessage(message: NativeRequest): Promise<unknown>;
}

/** What the bridge needs from the page's window (a plain object in tests). */
export interface BridgeWindow {
  __lumbraDesktopFiles__?: boolean;
  webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
  URL: { createObjectURL(obj: unknown): string; revokeObjectURL(url: string): void };
  Blob: typeof Blob;
  File: typeof File;
  DOMException: typeof DOMException;
  CustomEvent: typeof CustomEvent;
  HTMLAnchorElement?: { prototype: { click(): void } };
  fetch(url: string, init?: { method: string; headers: Record<string, string>; body?: string | Uint8Array }): Promise<{
    blob(): Promise<Blob>;
  }>;
  dispatchEvent(event: Event): boolean;
  alert(message?: unknown): void;
  [name: string]: unknown;
}

/** Marks a failure as handled (no unhandled-rejection report) while the caller still sees it. */
function handled<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => {});
  return promise;
}

function nativeHandler(win: BridgeWindow): NativeHandler {
  const handler = win.webkit?.messageHandlers?.[nativeHandlerName];
  if (!handler || typeof handler.postMessage !== "function") throw new Error(bridgeUnavailableMessage);
  return handler;
}

/** Sends one message to the shell, looking the channel up at each call. */
export function callNative(win: BridgeWindow, message: NativeRequest): Promise<unknown> {
  return handled((async () => await nativeHandler(win).postMessage(message))());
}

/** One file request to the shell; resolves with the answer's bytes (empty for a write). */
export function callNativeFile(win: BridgeWindow, request: NativeFileRequest): Promise<Uint8Array> {
  return handled(
    (async () => {
      nativeHandler(win); // the same channel check as every other call
      const response = (await win.fetch(nativeFileAddress, {
        method: "POST",
        headers: { "Lumbra-Op": request.op, "Lumbra-Path": request.path },
        body: "body" in request ? request.body : undefined,
      })) as unknown as FileResponse;
      if (!response.ok) throw new Error(await response.text());
      return toBytes(await response.arrayBuffer());
    })(),
  );
}

interface PickerType {
  description?: unknown;
  accept?: Record<string, unknown>;
}

export function toDialogFilters(types: unknown): DialogFilter[] {
  if (!Array.isArray(types)) return [];
  return types.map((entry: PickerType | null | undefined) => {
    const description = entry?.description;
    const name = typeof description === "string" && description !== "" ? description : "File";
    const extensions: string[] = [];
    const accept = entry?.accept;
    if (accept && typeof accept === "object") {
      for (const value of Object.values(accept)) {
        const list = Array.isArray(value) ? value : [value];
        for (const item of list) {
          if (typeof item !== "string" || item === "") continue;
          extensions.push(item.startsWith(".") ? item.slice(1) : item);
        }
      }
    }
    return { name, extensions };
  });
}

/** Everything after the last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** A read answer (byte buffer, view or list of numbers) as a byte array. */
export function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (Object.prototype.toString.call(answer) === "[object ArrayBuffer]") return new Uint8Array(answer as ArrayBuffer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The shell answered a read with something other than bytes.");
}

const textBlobTypes = new Set(["image/svg+xml", "application/json", "application/x-yaml", "application/yaml"]);

export function blobIsText(type: string): boolean {
  return type.includes("text") || textBlobTypes.has(type);
}

function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

/** Installs the bridge on `win`; returns false when it was already installed. */
export function installFileBridge(win: BridgeWindow): boolean {
  if (win.__lumbraDesktopFiles__ === true) return false;
  win.__lumbraDesktopFiles__ = true;

  const blobMap = new Map<string, Blob>();
  const encodePath = (path: string) => encodeURIComponent(path);
  const writeText = (path: string, text: string) =>
    callNativeFile(win, { op: "write_text_file", path: encodePath(path), body: text });
  const writeBytes = (path: string, bytes: Uint8Array) =>
    callNativeFile(win, { op: "write_file", path: encodePath(path), body: bytes });

  const writeData = async (path: string, input: unknown) => {
    let data = input;
    if (data !== null && typeof data === "object" && "data" in data) data = (data as { data: unknown }).data;
    if (typeof data === "string") return void (await writeText(path, data));
    if (data instanceof win.Blob) return void (await writeBytes(path, new Uint8Array(await data.arrayBuffer())));
    if (isArrayBuffer(data)) return void (await writeBytes(path, new Uint8Array(data.slice(0))));
    if (ArrayBuffer.isView(data)) {
      const view = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      return void (await writeBytes(path, view.slice()));
    }
    await writeText(path, String(data));
  };

  const makeHandle = (path: string) => {
    const name = baseName(path);
    return {
      kind: "file" as const,
      name,
      __path: path,
      createWritable: async () => ({
        write: (data: unknown) => handled(writeData(path, data)),
        close: async () => {},
        abort: async () => {},
      }),
      getFile: () =>
        handled(
          (async () => {
            const bytes = await callNativeFile(win, { op: "read_file", path: encodePath(path) });
            return new win.File([bytes as Uint8Array<ArrayBuffer>], name, { type: "" });
          })(),
        ),
    };
  };

  const saveBlob = async (fileName: unknown, blob: Blob): Promise<boolean> => {
    const name = String(fileName);
    const dot = name.lastIndexOf(".");
    const extension = dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1) : "";
    const filters = extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [];
    const path = await callNative(win, { op: "save_dialog", defaultPath: name, filters });
    if (path === null || path === undefined) return false;
    if (blobIsText(blob.type)) await writeText(String(path), await blob.text());
    else await writeBytes(String(path), new Uint8Array(await blob.arrayBuffer()));
    return true;
  };

  win.showSaveFilePicker = (options?: { suggestedName?: string; types?: unknown }) =>
    handled(
      (async () => {
        const path = await callNative(win, {
          op: "save_dialog",
          defaultPath: options?.suggestedName,
          filters: toDialogFilters(options?.types),
        });
        if (path === null || path === undefined)
          throw new win.DOMException("User cancelled the save dialog", "AbortError");
        return makeHandle(String(path));
      })(),
    );

  win.showOpenFilePicker = (options?: { multiple?: unknown; types?: unknown }) =>
    handled(
      (async () => {
        const answer = await callNative(win, {
          op: "open_dialog",
          multiple: Boolean(options?.multiple),
          filters: toDialogFilters(options?.types),
          directory: false,
        });
        const paths = answer === null || answer === undefined ? [] : Array.isArray(answer) ? answer : [answer];
        if (paths.length === 0) throw new win.DOMException("User cancelled the open dialog", "AbortError");
        return paths.map((path) => makeHandle(String(path)));
      })(),
    );

  win.__lumbraSaveBlob = (fileName: unknown, blob: Blob) => handled(saveBlob(fileName, blob));

  const url = win.URL;
  const createObjectURL = url.createObjectURL.bind(url);
  const revokeObjectURL = url.revokeObjectURL.bind(url);
  url.createObjectURL = (obj: unknown) => {
    const created = createObjectURL(obj);
    if (obj instanceof win.Blob) blobMap.set(created, obj);
    return created;
  };
  url.revokeObjectURL = (address: string) => {
    blobMap.delete(address);
    revokeObjectURL(address);
  };

  const anchor = win.HTMLAnchorElement?.prototype;
  if (anchor) {
    const click = anchor.click;
    anchor.click = function (this: { download?: string; href?: string }) {
      const download = this.download;
      const href = this.href;
      if (!download || !href) return click.call(this);
      void (async () => {
        try {
          const blob = blobMap.get(href) ?? (await (await win.fetch(href)).blob());
          await saveBlob(download, blob);
        } catch (error) {
          const reason =
            error && typeof (error as Error).message === "string" && (error as Error).message !== ""
              ? (error as Error).message
              : String(error);
          const message = `Could not export ${download}: ${reason}`;
          win.dispatchEvent(new win.CustomEvent("lumbra:export-error", { detail: { filename: download, message } }));
          win.alert(message);
        }
      })();
    };
  }
  return true;
}
