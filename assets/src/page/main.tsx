// The page: shows "Restoring workspace…" until the engine is ready, then the canvas the engine
// draws and the chrome around it. Input goes to the engine; nothing here decides anything about a
// document.
import { effect } from "@preact/signals";
import { render } from "preact";
import { forwardClipboard, readImageFiles } from "./clipboard";
import { App } from "./components/App";
import { Engine, engineState } from "./engine";
import { decidingEntry, focusFacts } from "./keys";
import { chooseTransport } from "./transport";

function modifiers(e: MouseEvent | KeyboardEvent | WheelEvent) {
  return { shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey, meta: e.metaKey };
}

/** Pointer, wheel and drop input over the canvas, taken by its input surface (`surface`, a clear
 * layer above the drawing) and sent with canvas coordinates. */
function forwardCanvasInput(engine: Engine, canvas: HTMLElement, surface: HTMLElement): void {
  const at = (e: MouseEvent) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  const pointer = (e: PointerEvent) => {
    if (e.type === "pointerdown") {
      canvas.focus({ preventScroll: true });
      surface.setPointerCapture(e.pointerId);
    }
    void engine.input(
      {
        event: e.type,
        ...at(e),
        button: e.button,
        buttons: e.buttons,
        pointerId: e.pointerId,
        pointerType: e.pointerType,
        time: e.timeStamp,
        modifiers: modifiers(e),
      },
      e.type === "pointermove",
    );
  };
  for (const type of ["pointerdown", "pointermove", "pointerup", "pointercancel"] as const)
    surface.addEventListener(type, pointer);
  surface.addEventListener("dblclick", (e) => void engine.input({ event: "dblclick", ...at(e), modifiers: modifiers(e) }));
  surface.addEventListener("contextmenu", (e) => e.preventDefault());
  // Drops: pictures and the editor's clipboard text, at the drop point.
  surface.addEventListener("dragover", (e) => {
    const types = Array.from(e.dataTransfer?.types ?? []);
    if (types.includes("Files") || types.includes("text/plain")) e.preventDefault();
  });
  surface.addEventListener("drop", (e) => {
    e.preventDefault();
    const text = e.dataTransfer?.getData("text/plain") ?? "";
    void readImageFiles(e.dataTransfer?.files).then((files) =>
      engine.input({ event: "drop", ...at(e), text, files }),
    );
  });
  surface.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      // Lines and pages become pixels; the engine works in pixels.
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? canvas.clientHeight : 1;
      void engine.input(
        { event: "wheel", ...at(e), dx: e.deltaX * unit, dy: e.deltaY * unit, ctrl: e.ctrlKey, modifiers: modifiers(e) },
        true,
      );
    },
    { passive: false },
  );
  new ResizeObserver(() => {
    void engine.input({ event: "viewport", width: canvas.clientWidth, height: canvas.clientHeight });
  }).observe(canvas);
}

function forwardKeys(engine: Engine): void {
  const key = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return; // an overlay of the page took it (a menu's Escape)
    const focus = focusFacts(e.target);
    const facts = { key: e.key, code: e.code, ...modifiers(e), ...focus };
    // Keys typed while the palette opens are its search.
    if (engine.typeAhead.take(e.type, facts, performance.now())) {
      e.preventDefault();
      return;
    }
    if (e.type === "keydown") {
      const state = engineState.value;
      if (e.key === "Escape") {
        if (focus.inForm) (e.target as HTMLElement).blur();
      } else {
        const entry = decidingEntry(state.keymap ?? [], facts);
        if (entry && !(state.notReady ?? []).includes(entry.id) && !(entry.edits && state.readOnly)) {
          e.preventDefault();
          if (entry.id === "palette" && !state.panels?.cmdkOpen) engine.typeAhead.start(performance.now());
        }
      }
    }
    void engine.input({ event: e.type, key: e.key, code: e.code, repeat: e.repeat, modifiers: modifiers(e), ...focus });
  };
  window.addEventListener("keydown", key);
  window.addEventListener("keyup", key);
  window.addEventListener("blur", () => void engine.input({ event: "blur" }));
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) void engine.input({ event: "blur" });
  });
}

/** Messages of the canvas gestures for the page's own components. */
function forwardGestureMessages(engine: Engine): void {
  // The engine asks an open inline editor to finish, and a container's icon picker to open.
  engine.client.on("commitInlineEdit", () => window.dispatchEvent(new CustomEvent("lumbra:commit-inline-edit")));
  engine.client.on("openIconPicker", (m) =>
    window.dispatchEvent(new CustomEvent("lumbra:open-icon-picker", { detail: m.payload })),
  );
}

function start(): void {
  // The faces the canvas and the chrome show first load while the engine restores, so the first
  // frame draws its text in them rather than swapping fonts a frame later (a second layout of
  // every label).
  for (const face of ["400 1em Manrope", "600 1em Manrope"]) void document.fonts.load(face).catch(() => undefined);
  const restoring = document.getElementById("restoring")!;
  const frame = document.getElementById("frame")!;
  const canvas = document.getElementById("canvas")!;
  const chrome = document.getElementById("chrome")!;
  const transport = chooseTransport(window);
  const engine = new Engine(transport, canvas);
  (window as unknown as { lumbraEngine: unknown; lumbraPage: Engine }).lumbraEngine = engine.client;
  (window as unknown as { lumbraPage: Engine }).lumbraPage = engine;

  let shown = false;
  effect(() => {
    const state = engineState.value;
    if (state.productName) document.title = state.productName;
    if (state.status !== "ready" || shown) return;
    shown = true;
    restoring.hidden = true;
    frame.hidden = false;
    document.body.dataset.ready = "true";
    render(<App engine={engine} frame={frame} />, chrome);
  });
  forwardCanvasInput(engine, canvas, document.getElementById("canvas-input")!);
  forwardKeys(engine);
  forwardClipboard(engine);
  forwardGestureMessages(engine);
  // Closing or reloading asks first while work is unsaved or recovery reports a problem.
  window.addEventListener("beforeunload", (e) => {
    if (!engineState.value.leaveWarning) return;
    e.preventDefault();
    e.returnValue = "";
  });

  engine.start({ width: canvas.clientWidth, height: canvas.clientHeight }).catch((error: Error) => {
    restoring.textContent = error.message;
  });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
