// One drag step on a huge diagram: the time from a real pointer move reaching the page to the frame
// with the moved shape on screen, for a small diagram and for a big one in the same run.
// Each workspace is a grid of labelled rectangles (and connectors to the right neighbour) put into
// recovery storage; `lumbra serve` restores it, Chromium opens the editor, and the mouse drags one
// shape with shape snapping on. Goal on 50,000 shapes: median ≤ 16 ms, p99 ≤ 33 ms.
//
// Usage: node bench/canvas_drag.mjs LUMBRA RECOVERY_TOOL [SHAPES] [STEPS]
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startChromium, startServe, tempHome } from "../tests/shell/e2e/lumbra_serve.mjs";

const [program, tool] = process.argv.slice(2, 4);
const big = Number(process.argv[4] ?? 50000);
const steps = Number(process.argv[5] ?? 120);
if (!program || !tool) {
  console.error("usage: node bench/canvas_drag.mjs LUMBRA RECOVERY_TOOL [SHAPES] [STEPS]");
  process.exit(2);
}

function workspaceYaml(count) {
  const columns = Math.ceil(Math.sqrt(count));
  const id = (i) => `s-${i.toString(16).padStart(8, "0")}`;
  const lines = ["version: workspace-1.0", "activeTabId: tab-00000001", "tabs:", "  - id: tab-00000001", "    diagram:"];
  lines.push('      version: "1.0"', "      meta:", "        title: Drag", "      shapes:");
  for (let i = 0; i < count; i++)
    lines.push(`        - {id: ${id(i)}, kind: rect, body: Node ${i}, x: ${(i % columns) * 180}, y: ${Math.floor(i / columns) * 120}, w: 120, h: 60, layer: blueprint, z: ${i + 1}}`);
  lines.push("      connectors:");
  for (let i = 0; i + 1 < count; i++)
    if ((i + 1) % columns !== 0)
      lines.push(`        - {id: c-${i}, from: {shape: ${id(i)}, anchor: right}, to: {shape: ${id(i + 1)}, anchor: left}, routing: orthogonal, toMarker: arrow}`);
  lines.push("      annotations: []");
  return lines.join("\n") + "\n";
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: +at(0.5).toFixed(1), p95: +at(0.95).toFixed(1), p99: +at(0.99).toFixed(1), max: +s[s.length - 1].toFixed(1) };
};

async function measure(browser, count) {
  const home = tempHome();
  const file = join(home.root, "drag.lumbra");
  writeFileSync(file, workspaceYaml(count));
  execFileSync(tool, ["seed", file], { env: home.env });
  const serve = startServe(program, { env: home.env });
  const page = await browser.context.newPage();
  try {
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.goto(await serve.url);
    await page.waitForFunction(() => document.querySelectorAll("#canvas [data-shape-id]").length > 0, null, { timeout: 180000 });
    await page.evaluate(() => window.lumbraPage.action("setPan", { x: 100, y: 100 }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // Each move: its time from the event to the painted frame that follows its patch. A move that
    // changes nothing (snapping held the shape where it was) gets no patch and no frame: it is
    // left out once its acknowledgement is half a second old without a frame.
    await page.evaluate(() => {
      window.__drag = [];
      window.__pending = [];
      window.__acked = 0;
      window.addEventListener("pointermove", (e) => e.buttons && window.__pending.push(performance.now()), true);
      const engine = window.lumbraPage;
      const input = engine.input.bind(engine);
      engine.input = (payload, coalesce) =>
        input(payload, coalesce).then((answer) => {
          if (payload.event === "pointermove") window.__acked = performance.now();
          return answer;
        });
      // The frame that applies a patch is painted once its animation-frame callbacks are done; a
      // task queued from the callback runs after that paint.
      const flush = engine.flush.bind(engine);
      engine.flush = () => {
        flush();
        if (window.__pending.length === 0) return;
        const moves = window.__pending;
        window.__pending = [];
        setTimeout(() => {
          const painted = performance.now();
          for (const t0 of moves) window.__drag.push(painted - t0);
        }, 0);
      };
    });
    const canvas = await page.locator("#canvas").boundingBox();
    // The shape at (180, 120) in the diagram: the second row, second column, on screen at pan 100.
    const start = { x: canvas.x + 100 + 180 + 60, y: canvas.y + 100 + 120 + 30 };
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    let unchanged = 0;
    for (let i = 1; i <= steps; i++) {
      await page.mouse.move(start.x + i * 3, start.y + Math.round(40 * Math.sin(i / 10)));
      await page.waitForFunction(
        () => window.__pending.length === 0 || (window.__acked > 0 && performance.now() - window.__acked > 500),
        null,
        { polling: "raf", timeout: 30000 },
      );
      unchanged += await page.evaluate(() => {
        const left = window.__pending.length;
        window.__pending = [];
        window.__acked = 0;
        return left;
      });
    }
    await page.mouse.up();
    const times = await page.evaluate(() => window.__drag);
    // The first moves build the snap index.
    return { shapes: count, steps, unchangedMoves: unchanged, dragStepMs: stats(times.slice(5)) };
  } finally {
    await page.close();
    await serve.stop();
    home.remove();
  }
}

const browser = await startChromium();
try {
  const small = await measure(browser, 100);
  const large = await measure(browser, big);
  const ratio = +(large.dragStepMs.median / small.dragStepMs.median).toFixed(2);
  console.log(JSON.stringify({ small, large, medianRatio: ratio }, null, 2));
} finally {
  await browser.close();
}
