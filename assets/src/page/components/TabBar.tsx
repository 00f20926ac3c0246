// The diagram tab bar along the bottom edge: switch, rename, duplicate, close, reorder by drag,
// collapse, and the resize strip. Tab data and actions are the engine's; rename, drag and the
// context menu are local to the gesture.
import { useEffect, useRef, useState } from "preact/hooks";
import { engineState } from "../engine";
import type { Engine } from "../engine";
import { Icon } from "../icons";
import type { TabInfo } from "../protocol";

const tabDragType = "application/x-lumbra-tab";
const clamp = (lo: number, v: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The bar's measures from its height setting and the text scale. */
export function tabBarMetrics(height: number, scale: number) {
  const content = Math.max(12, height - 4);
  const tab = Math.max(12, content - 4);
  const font = clamp(10, Math.round(tab * 0.55), 18);
  const button = clamp(12, Math.round(tab * 0.85), 36);
  const glyph = clamp(10, Math.round(tab * 0.55), 24);
  const s = (v: number) => Math.round(v * scale);
  return { bar: s(height), content: s(content), tab: s(tab), font: s(font), button: s(button), glyph: s(glyph) };
}

interface ContextMenu {
  tabId: string;
  x: number;
  y: number;
}

export function TabBar({ engine }: { engine: Engine }) {
  const state = engineState.value;
  const tabs = state.tabs ?? [];
  const scale = state.uiTextScale ?? 1;
  const bar = state.tabsBar ?? { height: 22, collapsed: false };
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<ContextMenu | null>(null);
  const [dragOver, setDragOver] = useState<string | null>(null);

  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent) {
        if (e.key !== "Escape") return;
        e.preventDefault();
        e.stopPropagation();
      } else if ((e.target as Element).closest?.(".tab-menu")) return;
      setMenu(null);
    };
    window.addEventListener("pointerdown", close, true);
    window.addEventListener("keydown", close, true);
    return () => {
      window.removeEventListener("pointerdown", close, true);
      window.removeEventListener("keydown", close, true);
    };
  }, [menu]);

  if (bar.collapsed) {
    return (
      <button
        type="button"
        class="tabs-show floating"
        aria-label="Show diagram tabs"
        title="Show diagram tabs"
        onClick={() => void engine.action("toggleTabsBarCollapsed")}
      >
        <Icon name="panel-bottom-open" />
      </button>
    );
  }

  const m = tabBarMetrics(bar.height, scale);
  const indexOf = (id: string) => tabs.findIndex((t) => t.id === id);

  return (
    <nav
      class="tab-bar"
      aria-label="Diagram tabs"
      style={{ height: `${m.bar}px`, fontSize: `${m.font}px`, "--tab-h": `${m.tab}px`, "--tab-button": `${m.button}px` }}
    >
      <ResizeStrip engine={engine} height={bar.height} scale={scale} />
      <div class="tabs" role="tablist">
        {tabs.map((tab) => (
          <Tab
            key={tab.id}
            tab={tab}
            active={tab.id === state.activeTabId}
            closable={tabs.length > 1}
            renaming={renaming === tab.id}
            dragOver={dragOver === tab.id}
            glyph={m.glyph}
            onSwitch={() => void engine.action("switchDiagramTab", { tabId: tab.id })}
            onClose={() => void engine.action("closeDiagramTab", { tabId: tab.id })}
            onRenameStart={() => setRenaming(tab.id)}
            onRenameEnd={(name) => {
              setRenaming(null);
              if (name !== null) void engine.action("renameDiagramTab", { tabId: tab.id, name });
            }}
            onContextMenu={(x, y) => setMenu({ tabId: tab.id, x, y })}
            onDragOverTab={(over) => setDragOver(over ? tab.id : null)}
            onDropTab={(fromId) => {
              setDragOver(null);
              const from = indexOf(fromId);
              const to = indexOf(tab.id);
              if (from >= 0 && to >= 0 && from !== to) void engine.action("reorderDiagramTab", { fromIndex: from, toIndex: to });
            }}
          />
        ))}
        <button
          type="button"
          class="tab-icon-button"
          aria-label="New diagram tab"
          title="New diagram tab"
          onClick={() => void engine.action("openNewDiagramTab")}
        >
          <Icon name="plus" size={m.glyph} />
        </button>
      </div>
      <span class="spacer" />
      <button
        type="button"
        class="tab-icon-button"
        aria-label="Hide diagram tabs"
        title="Hide diagram tabs"
        onClick={() => void engine.action("toggleTabsBarCollapsed")}
      >
        <Icon name="chevron-down" size={m.glyph} />
      </button>
      {menu && (
        <div class="tab-menu context-menu" role="menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }}>
          {[
            { label: "Rename", run: () => setRenaming(menu.tabId) },
            { label: "Duplicate", run: () => void engine.action("duplicateDiagramTab", { tabId: menu.tabId }) },
            {
              label: "Delete",
              disabled: tabs.length <= 1,
              run: () => void engine.action("closeDiagramTab", { tabId: menu.tabId }),
            },
          ].map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              class="menu-item"
              disabled={item.disabled}
              onClick={() => {
                setMenu(null);
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </nav>
  );
}

function Tab(props: {
  tab: TabInfo;
  active: boolean;
  closable: boolean;
  renaming: boolean;
  dragOver: boolean;
  glyph: number;
  onSwitch: () => void;
  onClose: () => void;
  onRenameStart: () => void;
  onRenameEnd: (name: string | null) => void;
  onContextMenu: (x: number, y: number) => void;
  onDragOverTab: (over: boolean) => void;
  onDropTab: (fromId: string) => void;
}) {
  const { tab, active } = props;
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    if (!props.renaming) return;
    finished.current = false;
    input.current?.focus();
    input.current?.select();
  }, [props.renaming]);
  const end = (name: string | null) => {
    if (finished.current) return;
    finished.current = true;
    props.onRenameEnd(name);
  };

  return (
    <div
      class={`tab${active ? " active" : ""}${props.dragOver ? " drag-over" : ""}`}
      role="tab"
      aria-selected={active}
      data-tab-id={tab.id}
      draggable={!props.renaming}
      onClick={() => !props.renaming && props.onSwitch()}
      onDblClick={() => props.onRenameStart()}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onContextMenu(e.clientX, e.clientY);
      }}
      onDragStart={(e) => {
        e.dataTransfer?.setData(tabDragType, tab.id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
      }}
      onDragOver={(e) => {
        if (!e.dataTransfer?.types.includes(tabDragType)) return;
        e.preventDefault();
        props.onDragOverTab(true);
      }}
      onDragLeave={() => props.onDragOverTab(false)}
      onDrop={(e) => {
        const from = e.dataTransfer?.getData(tabDragType);
        if (!from) return;
        e.preventDefault();
        props.onDropTab(from);
      }}
    >
      {props.renaming ? (
        <input
          ref={input}
          class="tab-rename"
          aria-label="Tab name"
          defaultValue={tab.title}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              end(e.currentTarget.value);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              end(null);
            }
          }}
          onBlur={(e) => end(e.currentTarget.value)}
        />
      ) : (
        <span class="tab-title">{tab.title}</span>
      )}
      {tab.dirty && <span class="tab-dirty" title="Unsaved" aria-label="Unsaved" />}
      {active && props.closable && (
        <button
          type="button"
          class="tab-close"
          aria-label="Close tab"
          title="Close tab"
          onClick={(e) => {
            e.stopPropagation();
            props.onClose();
          }}
        >
          <Icon name="close" size={props.glyph} />
        </button>
      )}
    </div>
  );
}

function ResizeStrip({ engine, height, scale }: { engine: Engine; height: number; scale: number }) {
  const start = useRef<{ y: number; height: number } | null>(null);
  return (
    <div
      class="tab-resize"
      title={`Drag to resize (${Math.round(16 * scale)}\u2013${Math.round(240 * scale)}px)`}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        start.current = { y: e.clientY, height };
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        const next = start.current.height + (start.current.y - e.clientY) / scale;
        void engine.action("setTabsBarHeight", { height: next });
      }}
      onPointerUp={() => (start.current = null)}
      onPointerCancel={() => (start.current = null)}
    />
  );
}
