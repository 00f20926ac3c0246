// The settings dialog: the preferences the engine keeps (theme, text scale, snapping, canvas aids,
// smart anchors, tips). Every change is an engine action; the dialog shows what the engine says.
import { engineState } from "../engine";
import type { Engine } from "../engine";
import { Dialog } from "./Dialog";

const scales: [number, string][] = [
  [1, "Default"],
  [1.15, "Large"],
  [1.3, "Larger"],
  [1.5, "Largest"],
];

export function SettingsDialog({ engine, onClose }: { engine: Engine; onClose: () => void }) {
  const state = engineState.value;
  const prefs = state.prefs ?? {};
  const toggle = (label: string, field: string, action: string) => (
    <label class="setting" key={field}>
      <input
        type="checkbox"
        checked={Boolean(prefs[field])}
        onChange={(e) => void engine.action(action, { value: e.currentTarget.checked })}
      />
      <span>{label}</span>
    </label>
  );
  return (
    <Dialog title="Settings" onClose={onClose} class="settings">
      <section class="settings-group">
        <h3>Appearance</h3>
        <label class="setting">
          <span>Theme</span>
          <select
            aria-label="Theme"
            value={state.theme ?? "dark"}
            onChange={(e) => void engine.action("setTheme", { theme: e.currentTarget.value })}
          >
            <option value="dark">Dark</option>
            <option value="light">Light</option>
          </select>
        </label>
        <label class="setting">
          <span>Text size</span>
          <select
            aria-label="Text size"
            value={String(state.uiTextScale ?? 1)}
            onChange={(e) => void engine.action("setUiTextScale", { scale: Number(e.currentTarget.value) })}
          >
            {scales.map(([value, label]) => (
              <option key={value} value={String(value)}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {toggle("Dots on the canvas", "showDots", "setShowDots")}
        {toggle("Major gridlines", "showGrid", "setShowGrid")}
        {toggle("Measurements", "showMeasurements", "setShowMeasurements")}
      </section>
      <section class="settings-group">
        <h3>Snapping</h3>
        {toggle("Snapping", "snapEnabled", "setSnapEnabled")}
        {toggle("Snap to shapes", "shapeSnapEnabled", "setShapeSnapEnabled")}
        {toggle("Snap to grid", "gridSnapEnabled", "setGridSnapEnabled")}
        {toggle("Smart anchors on every shape", "smartAnchorsGlobal", "setSmartAnchorsGlobal")}
        <label class="setting">
          <span>Smart anchors per shape</span>
          <input
            type="number"
            min={4}
            max={64}
            aria-label="Smart anchors per shape"
            value={String(prefs.smartAnchorCountGlobal ?? 8)}
            onChange={(e) => void engine.action("setSmartAnchorCountGlobal", { count: Number(e.currentTarget.value) })}
          />
        </label>
      </section>
      <section class="settings-group">
        <h3>Help</h3>
        {toggle("Tips during gestures", "tipsEnabled", "setTipsEnabled")}
      </section>
      <footer class="dialog-actions">
        <button type="button" class="primary" onClick={onClose}>
          Done
        </button>
      </footer>
    </Dialog>
  );
}
