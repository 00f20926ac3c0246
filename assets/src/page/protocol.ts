// The engine protocol as the page sees it (docs/protocol.md). The page keeps no document rules:
// it sends input and action calls and draws what the engine publishes.

export const protocolVersion = 1;

export interface EngineMessage {
  type: string;
  id?: number | string;
  payload?: unknown;
}

export interface StateSnapshot {
  status: "ready" | string;
  protocol?: number;
  productName?: string;
  version?: string;
  [field: string]: unknown;
}

export interface CanvasFragment {
  key: string;
  svg: string;
  parent?: string;
}

export interface CanvasPatch {
  upsert?: CanvasFragment[];
  remove?: string[];
  order?: string[];
}

export interface Notice {
  text: string;
  tone?: "info" | "success" | "warning";
  lifetime?: number;
}
