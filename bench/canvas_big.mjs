// The editor on a huge diagram, side by side with the same diagram as one plain SVG in the same
// browser. A workspace of SHAPES shapes (rectangles, ellipses and diamonds on a grid, each with
// its text) and as many connectors (each shape to its right neighbour, and every other one to the
// one below) is put into recovery storage; `lumbra serve` restores it and Chromium opens the
// editor.
//
// Measured for the editor: time from navigation to the first complete frame; pan frame times;
// the zoom-to-fit frame; a one-shape change from the message to its patch on screen; DOM element
// counts; engine memory (resident set of the server) and page memory (JS heap). For the plain SVG:
// time to load and draw, one patched shape, a zoomed-out frame, DOM size and heap.
//
// Usage: node bench/canvas_big.mjs LUMBRA RECOVERY_TOOL [SHAPES]
//   LUMBRA: build/default/cli/lumbra; RECOVERY_TOOL: build/default/tests/shell/lumbra_recovery_tool
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startChromium, startServe, tempHome } from "../tests/shell/e2e/lumbra_serve.mjs";

const [program, tool] = process.argv.slice(2, 4);
const count = Number(process.argv[4] ?? 50000);
if (!program || !tool) {
  console.error("usage: node bench/canvas_big.mjs LUMBRA RECOVERY_TOOL [SHAPES]");
  process.exit(2);
}

// ---- the workspace ---------------------------------------------------------------------------
const columns = Math.ceil(Math.sqrt(count));
const kinds = ["rect", "ellipse", "diamond"];
const id = (i) => `s-${i.toString(16).padStart(8, "0")}`;
function workspaceYaml() {
  const lines = ["version: workspace-1.0", "activeTabId: tab-00000001", "tabs:", "  - id: tab-00000001", "    diagram:"];
  lines.push('      version: "1.0"', "      meta:", "        title: Big", "      shapes:");
  for (let i = 0; i < count; i++) {
    const x = (i % columns) * 180;
    const y = Math.floor(i / columns) * 120;
    lines.push(`        - {id: ${id(i)}, kind: ${kinds[i % 3]}, body: Node ${i}, x: ${x}, y: ${y}, w: 120, h: 60, layer: blueprint, z: ${i + 1}}`);
  }
  lines.push("      connectors:");
  let made = 0;
  for (let i = 0; made < count && i < count; i++) {
    const right = i + 1;
    if (right % columns !== 0 && right < count) {
      lines.push(`        - {id: c-r${i}, from: {shape: ${id(i)}, anchor: right}, to: {shape: ${id(right)}, anchor: left}, routing: orthogonal, toMarker: arrow}`);
      made++;
    }
    const below = i + columns;
    if (made < count && below < count && i % 2 === 0) {
      lines.push(`        - {id: c-b${i}, from: {shape: ${id(i)}, anchor: bottom}, to: {shape: ${id(below)}, anchor: top}, routing: straight}`);
      made++;
    }
  }
  lines.push("      annotations: []");
  return { text: lines.join("\n") + "\n", connectors: made };
}

const home = tempHome();
const file = join(home.root, "big.lumbra");
const { text, connectors } = workspaceYaml();
writeFileSync(file, text);
let start = performance.now();
execFileSync(tool, ["seed", file], { env: home.env });
const seedMs = performance.now() - start;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: +at(0.5).toFixed(1), p95: +at(0.95).toFixed(1), max: +s[s.length - 1].toFixed(1) };
};
const rssMb = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Math.round(Number(line.split(/\s+/)[1]) / 1024);
};
async function heapMb(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  await cdp.detach();
  return Math.round(metrics.find((m) => m.name === "JSHeapUsedSize").value / 2 ** 20);
}
// The page applies what the engine sent in an animation-frame callback (`flush`); that frame is
// painted once its callbacks are done, and a task queued from the callback runs after the paint.
// A waiter resolves then, for the first flush that applies something the engine sent after the
// act began, not counting patches that only fill the margin around the view (those of an earlier
// act may still be arriving; they take frames of their own).
const watchPaints = (page) =>
  page.evaluate(() => {
    const engine = window.lumbraPage;
    const flush = engine.flush.bind(engine);
    window.__afterPaint = [];
    engine.flush = () => {
      const queued = [...engine.arrived];
      flush();
      const applied = queued.filter((entry) => !engine.arrived.includes(entry));
      window.__afterPaint = window.__afterPaint.filter(({ since, resolve }) => {
        if (!applied.some((entry) => entry.at >= since && !entry.patch?.later)) return true;
        setTimeout(resolve, 0);
        return false;
      });
    };
  });
// Time from running `act` in the page (an action or input answered by the engine, which sends its
// patches right after the answer) to the paint of the frame that applies them.
const timeToFrame = (page, act) =>
  page.evaluate(async (source) => {
    const engine = window.lumbraPage;
    const t0 = performance.now();
    const AsyncFunction = (async () => {}).constructor;
    await new AsyncFunction("engine", source)(engine);
    await new Promise((resolve) => window.__afterPaint.push({ since: t0, resolve }));
    return performance.now() - t0;
  }, act);

const browser = await startChromium();
const report = { shapes: count, connectors, seedMs: Math.round(seedMs) };
try {
  // ---- the editor ----------------------------------------------------------------------------
  const serve = startServe(program, { env: home.env });
  const url = await serve.url;
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1600, height: 1000 });
  start = performance.now();
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll("#canvas [data-shape-id]").length > 0, null, {
    polling: "raf",
    timeout: 120000,
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const openMs = performance.now() - start;
  await watchPaints(page);
  const domAtOne = await page.evaluate(() => document.querySelectorAll("#canvas *").length);

  const pans = [];
  for (let i = 0; i < 40; i++)
    pans.push(await timeToFrame(page, `await engine.input({event:"wheel", x: 800, y: 500, dx: ${i % 2 ? -240 : 300}, dy: 170})`));
  const fitMs = await timeToFrame(page, 'await engine.action("runCommand", {id: "fit-content"})');
  const domAtFit = await page.evaluate(() => document.querySelectorAll("#canvas *").length);
  const fitPans = [];
  for (let i = 0; i < 20; i++)
    fitPans.push(await timeToFrame(page, `await engine.input({event:"wheel", x: 800, y: 500, dx: ${i % 2 ? -30 : 30}, dy: 20})`));
  await timeToFrame(page, 'await engine.action("resetView")');
  await page.evaluate(() => window.lumbraPage.action("setPan", { x: -900, y: -900 }));
  const changes = [];
  for (let i = 0; i < 15; i++) changes.push(await timeToFrame(page, 'await engine.action("insertShape", {tool: "rect"})'));
  report.editor = {
    openMs: Math.round(openMs),
    panFrameMs: stats(pans),
    fitFrameMs: +fitMs.toFixed(1),
    zoomedOutPanFrameMs: stats(fitPans),
    oneShapeChangeMs: stats(changes),
    domElements: { atZoom1: domAtOne, atFit: domAtFit },
    engineRssMb: rssMb(serve.child.pid),
    pageHeapMb: await heapMb(page),
  };
  await page.close();
  await serve.stop();

  // ---- the same diagram as one plain SVG -------------------------------------------------------
  const svgFile = join(home.root, "big.svg");
  execFileSync(program, ["render", file, "-o", svgFile], { env: home.env, maxBuffer: 1 << 30 });
  const svg = readFileSync(svgFile, "utf8");
  const plain = await browser.context.newPage();
  await plain.setViewportSize({ width: 1600, height: 1000 });
  await plain.setContent("<!doctype html><body style='margin:0'><div id=host style='width:1600px;height:1000px;overflow:hidden'></div>");
  const loadMs = await plain.evaluate(async (markup) => {
    const t0 = performance.now();
    document.getElementById("host").innerHTML = markup;
    const svgEl = document.querySelector("#host svg");
    svgEl.setAttribute("width", "1600");
    svgEl.setAttribute("height", "1000");
    svgEl.dataset.fullBox = svgEl.getAttribute("viewBox");
    svgEl.setAttribute("viewBox", "0 0 1600 1000");
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t0;
  }, svg);
  const frame = (source) =>
    plain.evaluate(async (src) => {
      const t0 = performance.now();
      new Function(src)();
      // The change is drawn in the next frame; a task queued from its callback runs after the paint.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, source);
  const plainPatch = [];
  for (let i = 0; i < 5; i++)
    plainPatch.push(await frame(`document.querySelector('[data-shape-id="${id(i * 7)}"] path, [data-shape-id="${id(i * 7)}"] rect, [data-shape-id="${id(i * 7)}"] ellipse')?.setAttribute("fill", "#ff${i}000")`));
  const plainZoomed = [];
  for (let i = 0; i < 3; i++)
    plainZoomed.push(await frame(`const s = document.querySelector("#host svg"); s.setAttribute("viewBox", ${i % 2} ? "0 0 1600 1000" : s.dataset.fullBox)`));
  report.plainSvg = {
    loadMs: Math.round(loadMs),
    onePatchedShapeMs: stats(plainPatch),
    zoomedOutFrameMs: stats(plainZoomed),
    domElements: await plain.evaluate(() => document.querySelectorAll("#host *").length),
    pageHeapMb: await heapMb(plain),
    svgMb: +(svg.length / 2 ** 20).toFixed(1),
  };
  await plain.close();
} finally {
  await browser.close();
  home.remove();
}
console.log(JSON.stringify(report, null, 2));
const e = report.editor;
const goals = [
  ["open ≤ 1 s", e.openMs <= 1000],
  ["pan frames ≤ 50 ms (p95)", e.panFrameMs.p95 <= 50],
  ["zoom-to-fit frame ≤ 50 ms", e.fitFrameMs <= 50],
  ["zoomed-out pan frames ≤ 50 ms (p95)", e.zoomedOutPanFrameMs.p95 <= 50],
  ["one-shape change on screen ≤ 16 ms (median)", e.oneShapeChangeMs.median <= 16],
];
for (const [goal, ok] of goals) console.log(`${ok ? "met   " : "MISSED"} ${goal}`);
