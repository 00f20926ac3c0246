// `lumbra export` against the way browser-based editors export: headless Chromium drawing the
// same SVG and taking a screenshot at the same scale. Both side by side in one run:
//   - a 1,000-shape diagram to PNG and to SVG, `lumbra export` timed as a whole process;
//   - Chromium timed warm (page load, fonts, screenshot in an open browser) and cold (launch too);
//   - a 50,000-shape diagram to PNG under the pixel limits, with the peak memory of the process.
// Goal: at least 10x faster than the browser; the 50,000-shape export must finish in bounded memory.
// Usage (through the machine's lock): /work/bin/heavy node bench/export_peer.mjs PROGRAM [ROUNDS]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { startChromium } from "../tests/shell/e2e/lumbra_serve.mjs";

const program = process.argv[2] ?? process.env.LUMBRA_PROGRAM;
const rounds = Number(process.argv[3] ?? 5);
if (!program) {
  console.error("usage: node bench/export_peer.mjs PROGRAM [ROUNDS]");
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), "lumbra-export-bench-"));

/** A grid of labelled shapes of the common kinds, each joined to its right and lower neighbour. */
function diagram(count, columns) {
  const kinds = ["rect", "ellipse", "diamond", "rect", "service", "note"];
  const lines = ['version: "1.0"', 'meta: {title: "Benchmark"}', "shapes:"];
  for (let i = 0; i < count; i++) {
    const x = (i % columns) * 180, y = Math.floor(i / columns) * 120;
    const kind = kinds[i % kinds.length];
    const text = kind === "service" ? `label: "Service ${i}", sublabel: "port ${8000 + i}"` : `body: "Node **${i}**\\nstep ${i % 7}"`;
    lines.push(`  - {id: s${i}, kind: ${kind}, x: ${x}, y: ${y}, w: 120, h: 64, ${text}, layer: blueprint}`);
  }
  lines.push("connectors:");
  for (let i = 0; i < count; i++) {
    if ((i + 1) % columns !== 0 && i + 1 < count) lines.push(`  - {id: r${i}, from: {shape: s${i}}, to: {shape: s${i + 1}}}`);
    if (i + columns < count && i % 3 === 0)
      lines.push(`  - {id: d${i}, from: {shape: s${i}}, to: {shape: s${i + columns}}, routing: orthogonal, label: "to ${i + columns}"}`);
  }
  return lines.join("\n") + "\n";
}

function timeProcess(args) {
  const start = process.hrtime.bigint();
  execFileSync(program, args, { stdio: ["ignore", "ignore", "inherit"] });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

/** Peak resident memory (MB) and wall time (ms) of one run, from GNU time. */
function peakOf(args) {
  const r = spawnSync("/usr/bin/time", ["-f", "%M %e", program, ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`export failed: ${r.stderr}`);
  const [kb, seconds] = r.stderr.trim().split("\n").pop().split(" ").map(Number);
  return { peakMB: kb / 1024, ms: seconds * 1000 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const file = join(work, "thousand.lumbra");
  writeFileSync(file, diagram(1000, 40));
  const png = join(work, "thousand.png"), svg = join(work, "thousand.svg");
  const common = ["--scale", "1", "--padding", "24"];
  timeProcess(["export", file, ...common, "-o", png]); // warm the file cache
  const pngTimes = [], svgTimes = [];
  for (let i = 0; i < rounds; i++) {
    pngTimes.push(timeProcess(["export", file, ...common, "-o", png]));
    svgTimes.push(timeProcess(["export", file, ...common, "-o", svg]));
  }
  const text = readFileSync(svg, "utf8");
  const width = Number(/<svg[^>]* width="(\d+)"/.exec(text)[1]);
  const height = Number(/<svg[^>]* height="(\d+)"/.exec(text)[1]);

  // The browser: the same SVG at the same scale, screenshot as PNG.
  const shoot = async (browser) => {
    const page = await browser.context.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
    await page.goto(pathToFileURL(svg).href);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(work, "chromium.png"), type: "png" });
    await page.close();
  };
  const warm = [], cold = [];
  const browser = await startChromium();
  try {
    await shoot(browser); // first load
    for (let i = 0; i < rounds; i++) {
      const start = process.hrtime.bigint();
      await shoot(browser);
      warm.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  } finally {
    await browser.close();
  }
  for (let i = 0; i < Math.min(rounds, 3); i++) {
    const start = process.hrtime.bigint();
    const fresh = await startChromium();
    try {
      await shoot(fresh);
    } finally {
      await fresh.close();
    }
    cold.push(Number(process.hrtime.bigint() - start) / 1e6);
  }

  const ours = { png: median(pngTimes), svg: median(svgTimes) };
  const peer = { warm: median(warm), cold: median(cold) };
  console.log(`1,000 shapes: ${width} x ${height} px at scale 1, SVG ${(statSync(svg).size / 1e6).toFixed(1)} MB, ` +
              `PNG ${(statSync(png).size / 1e6).toFixed(1)} MB`);
  console.log(`  lumbra export PNG  ${ours.png.toFixed(0)} ms (whole process, median of ${rounds})`);
  console.log(`  lumbra export SVG  ${ours.svg.toFixed(0)} ms (whole process, median of ${rounds})`);
  console.log(`  Chromium screenshot ${peer.warm.toFixed(0)} ms warm, ${peer.cold.toFixed(0)} ms with its launch`);
  console.log(`  PNG: ${(peer.warm / ours.png).toFixed(1)}x faster than the warm browser, ` +
              `${(peer.cold / ours.png).toFixed(1)}x than a launched one`);
  console.log(`  SVG: ${(peer.warm / ours.svg).toFixed(1)}x faster than the warm browser, ` +
              `${(peer.cold / ours.svg).toFixed(1)}x than a launched one`);

  const huge = join(work, "fifty-thousand.lumbra");
  writeFileSync(huge, diagram(50000, 250));
  const big = peakOf(["export", huge, "-o", join(work, "fifty-thousand.png")]);
  const info = execFileSync("identify", ["-format", "%w x %h", join(work, "fifty-thousand.png")], { encoding: "utf8" });
  console.log(`50,000 shapes to PNG (scale 2 asked): ${info} px, ${(big.ms / 1000).toFixed(1)} s, peak memory ${big.peakMB.toFixed(0)} MB`);
  const bigSvg = peakOf(["export", huge, "-o", join(work, "fifty-thousand.svg")]);
  console.log(`50,000 shapes to SVG: ${(bigSvg.ms / 1000).toFixed(1)} s, peak memory ${bigSvg.peakMB.toFixed(0)} MB, ` +
              `${(statSync(join(work, "fifty-thousand.svg")).size / 1e6).toFixed(0)} MB`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
