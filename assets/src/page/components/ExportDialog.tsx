// The "Save / Export" dialog: a format tab per file type, the options of that format, a preview the
// engine renders off its thread, and the save and copy buttons. The settings it keeps are the
// engine's export preferences (every change is a `setExportPrefs`); the toggles that start off
// each time (source, grid, all tabs) live here. Files reach the disk as downloads, which the
// desktop's file bridge turns into its save dialog.
import { useEffect, useRef, useState } from "preact/hooks";
import { engineState, showNotice } from "../engine";
import type { Engine } from "../engine";
import { Dialog } from "./Dialog";

type Format = "lumbra" | "png" | "jpg" | "webp" | "svg" | "pdf" | "gif";

const formats: { id: Format; label: string; hint: string }[] = [
  { id: "lumbra", label: ".lumbra", hint: "Lumbra file (YAML)" },
  { id: "png", label: "PNG", hint: "Lossless · transparency · reopens in Lumbra" },
  { id: "jpg", label: "JPG", hint: "Compressed · opaque" },
  { id: "webp", label: "WebP", hint: "Small · transparency" },
  { id: "svg", label: "SVG", hint: "Vector · scalable · reopens in Lumbra" },
  { id: "pdf", label: "PDF", hint: "Document · one page per tab" },
  { id: "gif", label: "GIF", hint: "Animated" },
];
const transparentFormats = new Set<Format>(["png", "webp", "svg"]);
const rasterFormats = new Set<Format>(["png", "jpg", "webp"]);

interface Preview {
  image?: string;
  empty?: string;
  width?: number;
  height?: number;
  scale?: number;
  dpi?: number;
  reduced?: boolean;
  warning?: string | null;
  transparent?: boolean;
  base?: { width: number; height: number };
  tabs?: number;
  animated?: boolean;
}

interface ExportFile {
  name: string;
  mime: string;
  data: string;
  notice?: string;
  tone?: "info" | "success" | "warning";
  width?: number;
  height?: number;
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

/** Saves bytes as a download under `name` (the desktop bridge asks where). */
export function saveFile(file: ExportFile): void {
  const url = URL.createObjectURL(new Blob([bytesOf(file.data)], { type: file.mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = file.name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/** Puts a PNG on the clipboard; when the clipboard refuses, saves it instead. */
export async function copyPngFile(file: ExportFile): Promise<void> {
  const blob = new Blob([bytesOf(file.data)], { type: "image/png" });
  try {
    await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
    showNotice({ text: `Copied PNG to clipboard (${file.width} × ${file.height})`, tone: "success" });
  } catch {
    saveFile(file);
    showNotice({ text: "Clipboard unavailable; downloaded PNG instead", tone: "warning" });
  }
}

function failure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function ExportDialog({ engine }: { engine: Engine }) {
  const state = engineState.value;
  const prefs = (state.exportPrefs ?? {}) as Record<string, unknown>;
  const opened = (state.panels?.saveDialogFormat as unknown as string | null) ?? "lumbra";
  const selectionOnly = Boolean(state.panels?.saveDialogSelectionOnly);
  const selected = (state.selection?.count ?? 0) > 0;
  const tabCount = state.tabs?.length ?? 1;
  const title = state.tabs?.find((t) => t.id === state.activeTabId)?.title ?? "untitled";

  const [format, setFormat] = useState<Format>((opened as Format) ?? "lumbra");
  const [area, setArea] = useState(selectionOnly && selected ? "selection" : "diagram");
  const [name, setName] = useState(title.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "").trim() || "untitled");
  const [embedSource, setEmbedSource] = useState(false);
  const [includeGrid, setIncludeGrid] = useState(false);
  const [allTabs, setAllTabs] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewState, setPreviewState] = useState<"rendering" | "ready" | "failed">("rendering");
  const [busy, setBusy] = useState(false);
  const serial = useRef(0);

  const close = () => void engine.action("setSaveDialogOpen", { open: false });
  const setPref = (patch: Record<string, unknown>) => void engine.action("setExportPrefs", { patch });
  const chooseFormat = (next: Format) => {
    setFormat(next);
    if (next !== "lumbra") setPref({ format: next });
  };

  const isImage = format !== "lumbra";
  const scale = Number(prefs.scale ?? 2);
  const background = String(prefs.background ?? "paper");
  const canClear = transparentFormats.has(format);
  const showsAllTabs = tabCount > 1 && format !== "gif";
  const zip = allTabs && showsAllTabs && format !== "pdf";
  const extension = zip ? "zip" : format;
  const request = { format, area, allTabs: allTabs && showsAllTabs, embedSource, includeGrid, name };

  // The preview follows every option 120 ms after the last change.
  const previewKey = JSON.stringify([format, area, includeGrid, prefs, state.activeTabId]);
  useEffect(() => {
    if (!isImage) return;
    const mine = ++serial.current;
    setPreviewState("rendering");
    const timer = setTimeout(() => {
      engine
        .action("exportPreview", { ...request, allTabs: false, pixelRatio: window.devicePixelRatio || 1 })
        .then((answer) => {
          if (mine !== serial.current) return;
          setPreview(answer as Preview);
          setPreviewState("ready");
        })
        .catch((error) => {
          if (mine !== serial.current) return;
          console.error("Export preview failed", error);
          setPreviewState("failed");
        });
    }, 120);
    return () => clearTimeout(timer);
  }, [previewKey]);

  const nothing = previewState === "ready" && preview?.empty !== undefined;
  const confirm = async () => {
    if (busy) return;
    if (!isImage) {
      close();
      void engine.action("runCommand", { id: "save-as" });
      return;
    }
    if (nothing) return;
    setBusy(true);
    close();
    try {
      const file = (await engine.action("exportSave", request)) as ExportFile & { empty?: string };
      if (file.empty) {
        showNotice({ text: file.empty, tone: "warning" });
        return;
      }
      saveFile(file);
      if (file.notice) showNotice({ text: file.notice, tone: file.tone ?? "success" });
    } catch (error) {
      const kind = format === "svg" ? "SVG export failed: " : "Image export failed: ";
      showNotice({ text: kind + failure(error), tone: "warning", lifetime: 10000 });
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    close();
    try {
      if (format === "svg") {
        const file = (await engine.action("exportSave", { ...request, allTabs: false, embedSource: false })) as ExportFile;
        await navigator.clipboard.writeText(new TextDecoder().decode(bytesOf(file.data)));
        showNotice({ text: "Copied SVG to clipboard", tone: "success" });
      } else {
        const file = (await engine.action("copyPng", {})) as ExportFile & { empty?: string };
        if (!file.empty) await copyPngFile(file);
      }
    } catch (error) {
      showNotice({ text: "Image export failed: " + failure(error), tone: "warning", lifetime: 10000 });
    }
  };

  const offered = formats.filter((f) => f.id !== "gif" || preview?.animated || format === "gif");
  const choice = (label: string, hint: string, active: boolean, onPick: () => void, disabled = false, tip?: string) => (
    <button
      type="button"
      key={label}
      class={`choice${active ? " active" : ""}`}
      aria-pressed={active}
      disabled={disabled}
      title={tip ?? hint}
      onClick={onPick}
    >
      <span class="choice-label">{label}</span>
      <span class="choice-hint">{disabled && tip ? tip : hint}</span>
    </button>
  );
  const dimension = () => {
    if (!preview || preview.empty !== undefined || !preview.width) return "";
    if (format === "gif") return `≤ 800 px · from ${preview.base?.width} × ${preview.base?.height} px`;
    if (format === "svg") return `${preview.base?.width} × ${preview.base?.height} px`;
    return `${preview.width} × ${preview.height} px · ${Number(preview.scale?.toFixed(2))}× · ${preview.dpi} dpi`;
  };
  const aside =
    allTabs && showsAllTabs
      ? format === "pdf"
        ? `${tabCount} tabs · one page each`
        : `${tabCount} tabs · zip`
      : preview?.transparent
        ? "transparent"
        : "";

  return (
    <Dialog title="Save / Export" onClose={close} class="export-dialog">
      <div
        class="export-body"
        onKeyDown={(e) => {
          const target = e.target as HTMLElement;
          if (e.key !== "Enter" || target.closest("button, textarea, input[type=color]")) return;
          e.preventDefault();
          void confirm();
        }}
      >
        <div class="export-subtitle">{isImage ? `${name}.${extension}` : `${name}.lumbra`}</div>
        <div class="format-tabs" role="tablist">
          {offered.map((f) => (
            <button
              type="button"
              role="tab"
              key={f.id}
              aria-selected={format === f.id}
              class={`format-tab${format === f.id ? " active" : ""}`}
              title={f.hint}
              onClick={() => chooseFormat(f.id)}
            >
              {f.label}
            </button>
          ))}
        </div>
        <div class="format-hint">{formats.find((f) => f.id === format)?.hint}</div>
        {!isImage && (
          <p class="export-note">
            Saves every open tab to a .lumbra file you can reopen here later. Pick PNG, JPG, WebP, SVG or PDF to
            export an image instead.
          </p>
        )}
        {isImage && (
          <>
            <label class="export-name">
              <input
                aria-label="File name"
                value={name}
                onInput={(e) => setName(e.currentTarget.value)}
              />
              <span>.{extension}</span>
            </label>
            <div class={`export-preview${preview?.transparent ? " checkerboard" : ""}`} aria-label="Preview">
              {previewState === "rendering" && <span class="preview-state">rendering…</span>}
              {previewState === "failed" && (
                <span class="preview-state">Preview failed - the export may still work. See the console.</span>
              )}
              {previewState === "ready" && nothing && (
                <span class="preview-state">
                  {area === "selection" ? "Nothing selected to export" : "Nothing to export - the canvas is empty"}
                </span>
              )}
              {previewState === "ready" && preview?.image && <img alt="Preview" src={preview.image} />}
            </div>
            <div class="export-dimension">
              <span>{dimension()}</span>
              <span>{aside}</span>
            </div>
            {preview?.warning && (rasterFormats.has(format) || format === "pdf") && (
              <div class="export-warning">{preview.warning}</div>
            )}
            <section class="export-options">
              <h3>Area</h3>
              <div class="choices">
                {choice("Diagram", "Everything on the canvas, cropped to content", area === "diagram", () => setArea("diagram"))}
                {choice(
                  "Selection",
                  "Just the selected shapes and their connectors",
                  area === "selection",
                  () => setArea("selection"),
                  !selected,
                  "Select shapes on the canvas first",
                )}
                {choice("Viewport", "Exactly the region on screen right now", area === "viewport", () => setArea("viewport"))}
              </div>
              <h3>Background</h3>
              <div class="choices">
                {choice("Paper", "The canvas paper colour you see on screen", background === "paper", () =>
                  setPref({ background: "paper" }),
                )}
                {choice(
                  "Clear",
                  "Alpha-transparent (PNG / WebP / SVG only)",
                  background === "transparent",
                  () => setPref({ background: "transparent" }),
                  !canClear,
                  `${format.toUpperCase()} has no transparency - paper is used instead`,
                )}
                {choice("White", "Plain white, regardless of theme", background === "white", () =>
                  setPref({ background: "white" }),
                )}
                {choice("Custom", "Pick a colour", background === "custom", () => setPref({ background: "custom" }))}
              </div>
              {background === "transparent" && !canClear && (
                <div class="export-note">{format.toUpperCase()} can't be transparent - exporting on paper.</div>
              )}
              {background === "custom" && (
                <div class="custom-colour">
                  <input
                    type="color"
                    aria-label="Custom colour"
                    value={/^#[0-9a-f]{6}$/i.test(String(prefs.customColor)) ? String(prefs.customColor) : "#ffffff"}
                    onInput={(e) => setPref({ customColor: e.currentTarget.value })}
                  />
                  <input
                    aria-label="Custom colour value"
                    value={String(prefs.customColor ?? "#ffffff")}
                    onChange={(e) => setPref({ customColor: e.currentTarget.value })}
                  />
                </div>
              )}
              <h3>Theme</h3>
              <div class="choices">
                {choice("Current", "Colours as shown on screen", prefs.theme === "current", () => setPref({ theme: "current" }))}
                {choice("Light", "Light-theme colours, whatever the screen shows", prefs.theme === "light", () =>
                  setPref({ theme: "light" }),
                )}
                {choice("Dark", "Dark-theme colours, whatever the screen shows", prefs.theme === "dark", () =>
                  setPref({ theme: "dark" }),
                )}
              </div>
              {(rasterFormats.has(format) || format === "pdf") && (
                <>
                  <h3>Scale</h3>
                  <div class="choices scale-choices">
                    {[1, 2, 3, 4].map((s) => (
                      <button
                        type="button"
                        key={s}
                        class={`choice${scale === s ? " active" : ""}`}
                        aria-pressed={scale === s}
                        title={`${s} output pixel${s === 1 ? "" : "s"} per canvas pixel`}
                        onClick={() => setPref({ scale: s })}
                      >
                        {s}×
                      </button>
                    ))}
                    {(["width", "height"] as const).map((side) => (
                      <label class="pixel-field" key={side}>
                        <input
                          type="number"
                          aria-label={side === "width" ? "Width in pixels" : "Height in pixels"}
                          value={String(preview?.[side] ?? "")}
                          onChange={(e) => {
                            const pixels = Number(e.currentTarget.value);
                            const base = preview?.base?.[side] ?? 0;
                            const next = pixels > 0 && base > 0 ? Math.min(16, Math.max(0.1, pixels / base)) : 1;
                            setPref({ scale: next });
                          }}
                        />
                        <span>{side === "width" ? "W" : "H"}</span>
                      </label>
                    ))}
                  </div>
                </>
              )}
              {(format === "jpg" || format === "webp") && (
                <label class="setting">
                  <span>Quality {Math.round(Number(prefs.quality ?? 0.92) * 100)} %</span>
                  <input
                    type="range"
                    min={50}
                    max={100}
                    step={1}
                    aria-label="Quality"
                    value={Math.round(Number(prefs.quality ?? 0.92) * 100)}
                    onChange={(e) => setPref({ quality: Number(e.currentTarget.value) / 100 })}
                  />
                </label>
              )}
              {area !== "viewport" && (
                <label class="setting">
                  <span>Padding {Number(prefs.padding ?? 24)}</span>
                  <input
                    type="range"
                    min={0}
                    max={200}
                    step={4}
                    aria-label="Padding"
                    value={Number(prefs.padding ?? 24)}
                    onChange={(e) => setPref({ padding: Number(e.currentTarget.value) })}
                  />
                </label>
              )}
              {(state.prefs?.showDots || state.prefs?.showGrid || state.prefs?.gridSnapEnabled) && (
                <label class="setting" title="Keep the dots / gridlines behind the diagram">
                  <span>Include grid</span>
                  <input type="checkbox" checked={includeGrid} onChange={(e) => setIncludeGrid(e.currentTarget.checked)} />
                </label>
              )}
              {format === "svg" && (
                <label class="setting" title="Inline the webfonts so the file renders the same anywhere">
                  <span>Embed fonts</span>
                  <input
                    type="checkbox"
                    checked={prefs.embedFonts !== false}
                    onChange={(e) => setPref({ embedFonts: e.currentTarget.checked })}
                  />
                </label>
              )}
              {(format === "png" || format === "svg") && (
                <label
                  class="setting"
                  title={
                    allTabs && showsAllTabs
                      ? "Each image includes its full tab, including hidden content, notes and objects outside the crop. Anyone with the file can read them. Copies omit source."
                      : "Includes all content in this tab, including hidden content, notes and objects outside the crop. Anyone with the file can read them. Copies omit source."
                  }
                >
                  <span>Include full editable document</span>
                  <input type="checkbox" checked={embedSource} onChange={(e) => setEmbedSource(e.currentTarget.checked)} />
                </label>
              )}
              {embedSource && (format === "png" || format === "svg") && (
                <div class="export-note">
                  Editable export includes{" "}
                  {allTabs && showsAllTabs ? "the full content of each exported tab" : "the full current tab"}, including
                  hidden layers, notes and objects outside the image. Share it only if you intend to share that content.
                </div>
              )}
              {format === "svg" && area === "viewport" && (
                <div class="export-note">
                  Viewport SVG crops retain vector objects outside the visible area. For a flattened crop, choose PNG and
                  leave editable document off.
                </div>
              )}
              {showsAllTabs && (
                <label
                  class="setting"
                  title={
                    format === "pdf"
                      ? `One page per tab (${tabCount} pages)`
                      : `One file per tab, bundled as a .zip (${tabCount} files)`
                  }
                >
                  <span>All tabs</span>
                  <input type="checkbox" checked={allTabs} onChange={(e) => setAllTabs(e.currentTarget.checked)} />
                </label>
              )}
            </section>
          </>
        )}
      </div>
      <footer class="dialog-actions">
        <button type="button" onClick={close}>
          Cancel
        </button>
        {isImage && format !== "gif" && (
          <button type="button" onClick={() => void copy()}>
            {format === "svg" ? "Copy SVG" : "Copy PNG"}
          </button>
        )}
        <button
          type="button"
          class="primary"
          disabled={isImage && (nothing || busy)}
          onClick={() => void confirm()}
        >
          {isImage ? `Save ${extension.toUpperCase()}` : "Save"}
        </button>
      </footer>
    </Dialog>
  );
}
