// Requests with replies matched by id, and pushes dispatched by type, over any transport.
import type { EngineMessage } from "./protocol";
import type { Transport } from "./transport";

export class EngineError extends Error {}

export class EngineClient {
  private nextId = 1;
  private pending = new Map<number | string, { resolve(m: EngineMessage): void; reject(e: Error): void }>();
  private handlers = new Map<string, ((message: EngineMessage) => void)[]>();

  constructor(private readonly transport: Transport) {
    transport.onMessage((text) => this.receive(text));
  }

  /** Handles every message of `type` (replies included). */
  on(type: string, handler: (message: EngineMessage) => void): void {
    const list = this.handlers.get(type) ?? [];
    list.push(handler);
    this.handlers.set(type, list);
  }

  /** Sends a message that expects an answer; resolves with the first answer carrying its id. */
  request(type: string, payload?: unknown): Promise<EngineMessage> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.transport.send(JSON.stringify({ type, id, payload }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  /** Sends a message without waiting for an answer (input events). */
  post(type: string, payload?: unknown): void {
    this.transport.send(JSON.stringify({ type, payload }));
  }

  private receive(text: string): void {
    let message: EngineMessage;
    try {
      message = JSON.parse(text) as EngineMessage;
    } catch {
      return;
    }
    if (!message || typeof message.type !== "string") return;
    for (const handler of this.handlers.get(message.type) ?? []) handler(message);
    if (message.id === undefined) return;
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id);
    if (message.type === "error") {
      const payload = message.payload as { message?: string } | undefined;
      waiting.reject(new EngineError(payload?.message ?? "The engine reported an error."));
    } else {
      waiting.resolve(message);
    }
  }
}
