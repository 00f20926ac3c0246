// The frame around the canvas: the floating chrome (menu, tool bar), the tab bar, the palette,
// dialogs, notices, tips and the recovery alert; the layout variables floating chrome uses to keep
// clear of the tab bar; the theme class and text scale on the document root.
import { useEffect, useState } from "preact/hooks";
import { engineState, notices } from "../engine";
import type { Engine } from "../engine";
import { CanvasMenu } from "./CanvasMenu";
import { InlineEditor } from "./InlineEditor";
import { FindPanel } from "./FindPanel";
import { Inspector } from "./Inspector";
import { ExportDialog, copyPngFile } from "./ExportDialog";
import { MenuButton } from "./Menu";
import { MermaidDialog } from "./MermaidDialog";
import { Palette } from "./Palette";
import { SettingsDialog } from "./Settings";
import { TabBar, tabBarMetrics } from "./TabBar";
import { Toolbar } from "./Toolbar";

/** The frame's layout variables for a tab bar of `height` at text scale `scale`. */
export function layoutVariables(height: number, collapsed: boolean, scale: number): Record<string, string> {
  const cta = Math.round(60 * scale);
  if (collapsed)
    return {
      "--lumbra-dock-bottom-tight": "14px",
      "--lumbra-dock-bottom-edge": "6px",
      "--lumbra-dock-bottom-cta": `${cta}px`,
      "--lumbra-side-bottom": `${cta + 10}px`,
      "--lumbra-tabs-h": "0px",
    };
  const h = tabBarMetrics(height, scale).bar;
  return {
    "--lumbra-dock-bottom-tight": `${h + 3}px`,
    "--lumbra-dock-bottom-edge": `${h + 2}px`,
    "--lumbra-dock-bottom-cta": `${cta + h + 3}px`,
    "--lumbra-side-bottom": `${h + cta}px`,
    "--lumbra-tabs-h": `${h}px`,
  };
}

export function App({ engine, frame }: { engine: Engine; frame: HTMLElement }) {
  const state = engineState.value;
  const [settingsOpen, setSettingsOpen] = useState(false);
  const scale = state.uiTextScale ?? 1;
  const bar = state.tabsBar ?? { height: 22, collapsed: false };

  useEffect(() => {
    const root = document.documentElement;
    root.classList.toggle("theme-light", state.theme === "light");
    root.style.setProperty("--lumbra-text-scale", String(scale));
    let tokens = document.getElementById("theme-tokens");
    if (!tokens) {
      tokens = document.createElement("style");
      tokens.id = "theme-tokens";
      document.head.appendChild(tokens);
    }
    if (state.themeCss !== undefined && tokens.textContent !== state.themeCss) tokens.textContent = state.themeCss;
  }, [state.theme, state.themeCss, scale]);

  // Copy as PNG from a key, the menu or the palette: the engine sends the picture to the page.
  useEffect(() => {
    engine.client.on("clipboardImage", (m) => void copyPngFile(m.payload as Parameters<typeof copyPngFile>[0]));
  }, []);

  useEffect(() => {
    for (const [name, value] of Object.entries(layoutVariables(bar.height, bar.collapsed, scale)))
      frame.style.setProperty(name, value);
  }, [bar.height, bar.collapsed, scale]);

  // The canvas's cursor follows the gesture and what the pointer is over.
  const canvas = document.getElementById("canvas")!;
  const cursor = typeof state.cursor === "string" ? state.cursor : "default";
  useEffect(() => {
    canvas.style.cursor = cursor;
  }, [cursor]);

  const canSaveAs = (state.keymap ?? []).some((e) => e.id === "save-as");
  return (
    <>
      <MenuButton engine={engine} onSettings={() => setSettingsOpen(true)} />
      <Toolbar engine={engine} />
      <TabBar engine={engine} />
      {state.recoveryError && (
        <div class="recovery-alert floating" role="alert">
          <span>{state.recoveryError}</span>
          {canSaveAs && (
            <button type="button" class="primary" onClick={() => void engine.action("runCommand", { id: "save-as" })}>
              Save As\u2026
            </button>
          )}
        </div>
      )}
      <div class="notices" aria-live="polite">
        {typeof state.toolHint === "string" && !state.tip && (
          <div class="tip" key="tool-hint">
            <span>{state.toolHint}</span>
          </div>
        )}
        {state.tip && (
          <div class="tip" key={state.tip.key}>
            <span>{state.tip.text}</span>
            <span class="tip-note">disable tips in settings</span>
          </div>
        )}
        {notices.value.map((n) => (
          <div key={n.id} class={`notice notice-${n.tone ?? "info"}`} role="status">
            {n.text}
          </div>
        ))}
      </div>
      <InlineEditor engine={engine} canvas={canvas} />
      <CanvasMenu engine={engine} canvas={canvas} />
      {state.panels?.inspectorOpen && state.inspector && <Inspector engine={engine} model={state.inspector} />}
      {state.panels?.findOpen && <FindPanel engine={engine} />}
      {state.panels?.cmdkOpen && <Palette engine={engine} />}
      {state.panels?.saveDialogOpen && <ExportDialog engine={engine} />}
      {settingsOpen && <SettingsDialog engine={engine} onClose={() => setSettingsOpen(false)} />}
      {state.panels?.importDialogOpen && <MermaidDialog engine={engine} />}
    </>
  );
}
