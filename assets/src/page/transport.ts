// One interface over both doors: the desktop's WebKit message channel and the loopback WebSocket.

export interface Transport {
  readonly door: "desktop" | "serve";
  /** Resolves once messages can be sent. */
  open(): Promise<void>;
  send(text: string): void;
  onMessage(listener: (text: string) => void): void;
  onClose(listener: (reason: string) => void): void;
}

interface EngineHandler {
  postMessage(text: string): unknown;
}

interface DesktopWindow {
  webkit?: { messageHandlers?: Record<string, EngineHandler | undefined> };
  __lumbraEngineReceive?: (text: string) => void;
}

export const engineHandlerName = "lumbraEngine";

/** Desktop: page → engine through the "lumbraEngine" handler, engine → page by a call of
 * window.__lumbraEngineReceive(text) from the shell. */
export class WebKitTransport implements Transport {
  readonly door = "desktop" as const;
  private listeners: ((text: string) => void)[] = [];
  constructor(private readonly win: DesktopWindow) {
    win.__lumbraEngineReceive = (text: string) => {
      for (const listener of this.listeners) listener(text);
    };
  }
  async open(): Promise<void> {}
  send(text: string): void {
    const handler = this.win.webkit?.messageHandlers?.[engineHandlerName];
    if (!handler) throw new Error("The engine channel is unavailable.");
    handler.postMessage(text);
  }
  onMessage(listener: (text: string) => void): void {
    this.listeners.push(listener);
  }
  onClose(): void {}
}

/** Served page: one WebSocket to /engine on the page's own origin. */
export class WebSocketTransport implements Transport {
  readonly door = "serve" as const;
  private socket: WebSocket;
  private listeners: ((text: string) => void)[] = [];
  private closeListeners: ((reason: string) => void)[] = [];
  constructor(address: string) {
    this.socket = new WebSocket(address);
    this.socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string") return;
      for (const listener of this.listeners) listener(event.data);
    });
    this.socket.addEventListener("close", (event) => {
      for (const listener of this.closeListeners) listener(event.reason || "closed");
    });
  }
  open(): Promise<void> {
    if (this.socket.readyState === WebSocket.OPEN) return Promise.resolve();
    return new Promise((resolve, reject) => {
      this.socket.addEventListener("open", () => resolve(), { once: true });
      this.socket.addEventListener("error", () => reject(new Error("Could not reach the engine.")), { once: true });
    });
  }
  send(text: string): void {
    this.socket.send(text);
  }
  onMessage(listener: (text: string) => void): void {
    this.listeners.push(listener);
  }
  onClose(listener: (reason: string) => void): void {
    this.closeListeners.push(listener);
  }
}

export function chooseTransport(win: Window & DesktopWindow): Transport {
  if (win.webkit?.messageHandlers?.[engineHandlerName]) return new WebKitTransport(win);
  const scheme = win.location.protocol === "https:" ? "wss:" : "ws:";
  return new WebSocketTransport(`${scheme}//${win.location.host}/engine`);
}
