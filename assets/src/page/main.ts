// The page: shows "Restoring workspace…" until the engine is ready, then the frame with the canvas
// the engine draws. Input goes to the engine; nothing here decides anything about a document.
import { applyCanvasPatch } from "./canvas";
import { EngineClient } from "./engine_client";
import { type CanvasPatch, type Notice, protocolVersion, type StateSnapshot } from "./protocol";
import { chooseTransport } from "./transport";

function showNotice(notice: Notice): void {
  window.dispatchEvent(new CustomEvent("lumbra:notice", { detail: notice }));
  const host = document.getElementById("notices");
  if (!host) return;
  const item = document.createElement("div");
  item.className = `notice notice-${notice.tone ?? "info"}`;
  item.textContent = notice.text;
  host.appendChild(item);
  setTimeout(() => item.remove(), notice.lifetime ?? 2400);
}

function forwardInput(client: EngineClient, canvas: HTMLElement): void {
  const pointer = (event: PointerEvent) => {
    const box = canvas.getBoundingClientRect();
    client.post("input", {
      event: event.type,
      x: event.clientX - box.left,
      y: event.clientY - box.top,
      button: event.button,
      buttons: event.buttons,
      modifiers: { shift: event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey },
    });
  };
  for (const type of ["pointerdown", "pointermove", "pointerup"] as const) canvas.addEventListener(type, pointer);
  canvas.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      client.post("input", { event: "wheel", dx: event.deltaX, dy: event.deltaY, ctrl: event.ctrlKey });
    },
    { passive: false },
  );
  const key = (event: KeyboardEvent) =>
    client.post("input", {
      event: event.type,
      key: event.key,
      code: event.code,
      modifiers: { shift: event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey },
    });
  window.addEventListener("keydown", key);
  window.addEventListener("keyup", key);
}

function start(): void {
  const restoring = document.getElementById("restoring")!;
  const frame = document.getElementById("frame")!;
  const canvas = document.getElementById("canvas")!;
  const title = document.getElementById("title");
  const transport = chooseTransport(window);
  const client = new EngineClient(transport);
  (window as unknown as { lumbraEngine: EngineClient }).lumbraEngine = client;

  client.on("state", (message) => {
    const state = message.payload as StateSnapshot;
    if (title && state.productName) title.textContent = state.productName;
    if (state.status === "ready") {
      restoring.hidden = true;
      frame.hidden = false;
      document.body.dataset.ready = "true";
    }
  });
  client.on("canvas", (message) => applyCanvasPatch(canvas, message.payload as CanvasPatch));
  client.on("notice", (message) => showNotice(message.payload as Notice));
  client.on("alert", (message) => window.alert((message.payload as { text?: string })?.text ?? ""));
  transport.onClose(() => {
    document.body.dataset.ready = "false";
    showNotice({ text: "The engine closed the connection.", tone: "warning", lifetime: 60000 });
  });
  forwardInput(client, canvas);

  transport
    .open()
    .then(() => client.request("hello", { protocol: protocolVersion, door: transport.door }))
    .catch((error: Error) => {
      restoring.textContent = error.message;
    });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
