// The page's side of the engine: one connection, the published state as signals, input sent
// one message at a time (pointer moves and wheel steps coalesce while one is in flight, the
// newest wins), and everything the engine pushes applied together in the next animation frame.
import { signal } from "@preact/signals";
import { CanvasSurface } from "./canvas";
import { EngineClient } from "./engine_client";
import { type FileRequest, type FilesWindow, PageFiles, browserFallbacks } from "./files";
import type { CanvasPatch, EngineMessage, Notice, StateSnapshot } from "./protocol";
import { protocolVersion } from "./protocol";
import type { Transport } from "./transport";
import { TypeAhead } from "./type_ahead";

export const engineState = signal<StateSnapshot>({ status: "restoring" });
export const connectionLost = signal(false);
export const notices = signal<(Notice & { id: number })[]>([]);

type InputPayload = Record<string, unknown> & { event: string };

interface QueuedInput {
  payload: InputPayload;
  coalesce: boolean;
  resolve: (ack: unknown) => void;
}

let noticeId = 1;

export function showNotice(notice: Notice): void {
  window.dispatchEvent(new CustomEvent("lumbra:notice", { detail: notice }));
  const id = noticeId++;
  notices.value = [...notices.value, { ...notice, id }];
  setTimeout(() => (notices.value = notices.value.filter((n) => n.id !== id)), notice.lifetime ?? 2400);
}

/** How many pictures drawn ahead the page holds decoded (a view's tiles and their margin). */
const heldPictures = 64;

/** The data URLs of the pictures in an SVG fragment. */
function pictureUrls(svg: string): string[] {
  if (!svg.includes("<image")) return [];
  return [...svg.matchAll(/href="(data:image\/[^"]+)"/g)].map((m) => m[1]);
}

type Arrived = {
  patch?: CanvasPatch;
  state?: StateSnapshot;
  decoding: number; // pictures not yet decoded
  pictures: HTMLImageElement[];
  waiting: string[]; // pictures not yet started
  at: number;
};

export class Engine {
  readonly client: EngineClient;
  readonly surface: CanvasSurface;
  private queue: QueuedInput[] = [];
  private inFlight = false;
  // What the engine pushed, in arrival order, until a frame applies it. A patch waits for its
  // pictures to be decoded (kept here until applied), and everything after it waits with it.
  // Each entry keeps the time it arrived (benchmarks tell a frame's own patches from the margin's).
  private arrived: Arrived[] = [];
  private frameRequested = false;
  // Pictures the engine drew ahead (the tiles zoom to fit shows), decoded while nothing else goes
  // on and held so that they stay decoded: a patch that brings them need not wait. Oldest first.
  private held = new Map<string, { picture: HTMLImageElement; decoded: boolean }>();
  /** Counts applied frames; tests and benchmarks wait on it. */
  frame = 0;
  /** Answers the engine's file requests with the browser's pickers (`lumbra serve`). */
  readonly files: PageFiles;
  /** Keys typed while the palette is opening, for its search field. */
  readonly typeAhead = new TypeAhead();

  constructor(
    private readonly transport: Transport,
    canvasRoot: Element,
  ) {
    this.client = new EngineClient(transport);
    this.surface = new CanvasSurface(canvasRoot);
    this.client.on("state", (m) => this.queueState(m.payload as StateSnapshot));
    this.client.on("canvas", (m) => {
      this.arrived.push(this.decodePictures(m.payload as CanvasPatch));
      this.decodeWaiting();
      this.requestFrame();
    });
    this.client.on("pictures", (m) => this.holdPictures(m.payload as string[]));
    this.client.on("notice", (m) => showNotice(m.payload as Notice));
    this.client.on("alert", (m) => window.alert((m.payload as { text?: string })?.text ?? ""));
    this.files = new PageFiles(filesWindow());
    this.client.on("request", (m) => {
      const request = m.payload as FileRequest;
      void this.files.answer(request).then((reply) => this.client.post("reply", { ...reply, requestId: request.requestId }));
    });
    transport.onClose(() => {
      connectionLost.value = true;
      document.body.dataset.ready = "false";
      showNotice({ text: "The engine closed the connection.", tone: "warning", lifetime: 60000 });
    });
  }

  async start(viewport: { width: number; height: number }): Promise<void> {
    await this.transport.open();
    await this.client.request("hello", { protocol: protocolVersion, door: this.transport.door, viewport });
  }

  private queueState(delta: StateSnapshot): void {
    this.arrived.push({ state: delta, decoding: 0, pictures: [], waiting: [], at: performance.now() });
    this.requestFrame();
  }

  private requestFrame(): void {
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame(() => this.flush());
  }

  private holdPictures(fragments: string[]): void {
    for (const url of fragments.flatMap(pictureUrls)) {
      if (this.held.has(url)) continue;
      const entry = { picture: new Image(), decoded: false };
      entry.picture.src = url;
      this.held.set(url, entry);
      void entry.picture
        .decode()
        .then(() => (entry.decoded = true))
        .catch(() => this.held.delete(url));
    }
    for (const url of this.held.keys()) {
      if (this.held.size <= heldPictures) break;
      this.held.delete(url);
    }
  }

  /** A patch with the pictures it brings (the zoomed-out tiles) to be decoded, so that a frame
   * never shows a tile still blank. Those of a patch that only fills the margin wait until the
   * patches before it are decoded: the view's own pictures do not share the time with them. */
  private decodePictures(patch: CanvasPatch): Arrived {
    const entry: Arrived = { patch, decoding: 0, pictures: [], waiting: [], at: performance.now() };
    for (const fragment of patch.upsert ?? [])
      for (const url of pictureUrls(fragment.svg))
        if (!this.held.get(url)?.decoded) entry.waiting.push(url);
    entry.decoding = entry.waiting.length;
    if (!patch.later) this.decode(entry);
    return entry;
  }

  private decode(entry: Arrived): void {
    for (const url of entry.waiting.splice(0)) {
      // A picture drawn ahead that is still decoding is waited for, not decoded a second time.
      const held = this.held.get(url)?.picture;
      const picture = held ?? new Image();
      if (!held) picture.src = url;
      entry.pictures.push(picture);
      void picture
        .decode()
        .catch(() => undefined)
        .finally(() => {
          entry.decoding--;
          this.decodeWaiting();
          this.requestFrame();
        });
    }
  }

  /** Starts the pictures that wait for those before them. */
  private decodeWaiting(): void {
    for (const entry of this.arrived) {
      if (entry.waiting.length > 0) this.decode(entry);
      if (entry.decoding > 0) return;
    }
  }

  /** Whether the next frame has something to apply. */
  get readyToApply(): boolean {
    return this.arrived.length > 0 && this.arrived[0].decoding === 0;
  }

  /** Applies what arrived since the last frame, in order, up to a patch whose pictures are still
   * decoding: canvas patches, the state, then the view transform. A patch that only fills the
   * margin around the view starts a frame or waits for the next, so it never slows what the view
   * shows now. */
  flush(): void {
    this.frameRequested = false;
    let ready = 0;
    let state: StateSnapshot | null = null;
    for (const entry of this.arrived) {
      if (entry.decoding > 0) break;
      if (entry.patch?.later && ready > 0) break;
      if (entry.patch) this.surface.apply(entry.patch);
      if (entry.state) state = { ...(state ?? {}), ...entry.state } as StateSnapshot;
      ready++;
    }
    if (ready === 0) return;
    this.arrived.splice(0, ready);
    if (this.readyToApply) this.requestFrame();
    if (state) engineState.value = { ...engineState.value, ...state } as StateSnapshot;
    const view = engineState.value.view;
    if (view) this.surface.setView(view.zoom, view.pan);
    this.frame++;
    document.body.dataset.frame = String(this.frame);
  }

  /** Sends an input event; moves and wheel steps coalesce while another input is in flight. */
  input(payload: InputPayload, coalesce = false): Promise<unknown> {
    return new Promise((resolve) => {
      const last = this.queue[this.queue.length - 1];
      if (coalesce && last?.coalesce && last.payload.event === payload.event) {
        if (payload.event === "wheel") {
          // Wheel steps add up; pointer moves keep only the newest position.
          payload = { ...payload, dx: Number(last.payload.dx) + Number(payload.dx), dy: Number(last.payload.dy) + Number(payload.dy) };
        }
        last.resolve(undefined);
        this.queue[this.queue.length - 1] = { payload, coalesce, resolve };
      } else {
        this.queue.push({ payload, coalesce, resolve });
      }
      this.pump();
    });
  }

  private pump(): void {
    if (this.inFlight) return;
    const next = this.queue.shift();
    if (!next) return;
    this.inFlight = true;
    this.client
      .request("input", next.payload)
      .then((ack: EngineMessage) => next.resolve(ack.payload))
      .catch(() => next.resolve(undefined))
      .finally(() => {
        this.inFlight = false;
        this.pump();
      });
  }

  /** Calls a named action; resolves with the engine's answer payload. */
  async action(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const answer = await this.client.request("action", { name, args });
    return answer.payload;
  }
}

/** The page's window as the file requests use it. */
function filesWindow(): FilesWindow {
  const win = window as unknown as FilesWindow & Record<string, unknown>;
  const bound = <T>(name: string) => (typeof win[name] === "function" ? ((win[name] as Function).bind(window) as T) : undefined);
  return {
    showOpenFilePicker: bound("showOpenFilePicker"),
    showSaveFilePicker: bound("showSaveFilePicker"),
    __lumbraSaveBlob: bound("__lumbraSaveBlob"),
    confirm: (text) => window.confirm(text),
    ...browserFallbacks(document),
  };
}
