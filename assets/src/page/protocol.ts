// The engine protocol as the page sees it (docs/protocol.md). The page keeps no document rules:
// it sends input and action calls and draws what the engine publishes.

export const protocolVersion = 1;

export interface EngineMessage {
  type: string;
  id?: number | string;
  payload?: unknown;
}

export interface TabInfo {
  id: string;
  title: string;
  dirty: boolean;
}

export interface ToolInfo {
  key: string;
  tool: string;
  label: string;
  icon: string;
}

export interface KeyTestData {
  keys?: string[];
  codes?: string[];
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface KeymapEntry {
  id: string;
  label: string;
  test: KeyTestData;
  allowInForm: boolean;
  allowInDialog: boolean;
  edits: boolean;
}

export interface MenuEntry {
  id: string;
  label?: string;
  shortcut?: string;
  separator?: boolean;
}

export interface StateSnapshot {
  status: "ready" | "restoring" | string;
  protocol?: number;
  productName?: string;
  version?: string;
  platform?: string;
  theme?: "dark" | "light";
  themeCss?: string;
  uiTextScale?: number;
  tabs?: TabInfo[];
  activeTabId?: string;
  tabsBar?: { height: number; collapsed: boolean };
  rightDock?: { open: boolean; width: number };
  tools?: ToolInfo[];
  activeTool?: string;
  toolLock?: boolean;
  layerMode?: string;
  activeLayer?: string;
  view?: { zoom: number; pan: { x: number; y: number } };
  selection?: { count: number };
  history?: { canUndo: boolean; canRedo: boolean };
  unsaved?: boolean;
  filePath?: string | null;
  recoveryError?: string | null;
  tip?: { key: string; text: string } | null;
  prefs?: Record<string, boolean | number>;
  panels?: Record<string, boolean>;
  readOnly?: boolean;
  keymap?: KeymapEntry[];
  notReady?: string[];
  menu?: MenuEntry[];
  inspector?: InspectorModel | null;
  leaveWarning?: boolean;
  [field: string]: unknown;
}

/** One inspector field: the common value of the items it applies to (null: their default), or mixed. */
export type InspectorField = { value: string | number | boolean | null } | { mixed: true };

/** The inspector's model of the selection, computed by the engine. */
export interface InspectorModel {
  count: number;
  shapes: number;
  connectors: number;
  target: { id: string; type: "shape" | "connector"; kind: string } | null;
  sections: { name: string; collapsed: boolean }[];
  fields: Record<string, InspectorField>;
  options: Record<string, string[]>;
}

export interface CanvasFragment {
  key: string;
  svg: string;
  parent?: string;
  /** A new element goes before this sibling (when it is in the same parent), else at the end. */
  before?: string;
}

export interface CanvasPatch {
  upsert?: CanvasFragment[];
  remove?: string[];
  order?: string[];
  /** Only the margin around the view: applied at the start of a frame, never added to one. */
  later?: boolean;
}

export interface Notice {
  text: string;
  tone?: "info" | "success" | "warning";
  lifetime?: number;
}

export interface PaletteRow {
  kind: string;
  id: string;
  label: string;
  hint: string;
  tag: string;
}
