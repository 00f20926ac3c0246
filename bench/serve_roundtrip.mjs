// Round-trip time of a small input-sized message page → engine → page through `lumbra serve`
// in headless Chromium. Goal on the development machine: median under 2 ms, p99 under 8 ms.
// Usage: node bench/serve_roundtrip.mjs PROGRAM [ROUNDS]
//   PROGRAM: `lumbra` (or the shell's test driver, build/…/tests/shell/lumbra_shell_driver)
import { startChromium, startServe } from "../tests/shell/e2e/lumbra_serve.mjs";

const program = process.argv[2] ?? process.env.LUMBRA_PROGRAM;
const rounds = Number(process.argv[3] ?? 5000);
if (!program) {
  console.error("usage: node bench/serve_roundtrip.mjs PROGRAM [ROUNDS]");
  process.exit(2);
}

const serve = startServe(program);
const browser = await startChromium();
try {
  const page = await browser.context.newPage();
  await page.goto(await serve.url);
  await page.waitForSelector('body[data-ready="true"]');
  const times = await page.evaluate(async (count) => {
    const payload = { event: "pointermove", x: 412.5, y: 230.25, buttons: 1, modifiers: { shift: false } };
    const engine = window.lumbraEngine;
    for (let i = 0; i < 200; i++) await engine.request("ping", payload); // warm-up
    const out = new Float64Array(count);
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await engine.request("ping", payload);
      out[i] = performance.now() - start;
    }
    return Array.from(out);
  }, rounds);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const result = {
    rounds,
    median_ms: Number(at(0.5).toFixed(3)),
    p99_ms: Number(at(0.99).toFixed(3)),
    min_ms: Number(times[0].toFixed(3)),
    max_ms: Number(times[times.length - 1].toFixed(3)),
  };
  console.log(JSON.stringify(result));
  const ok = result.median_ms < 2 && result.p99_ms < 8;
  console.log(ok ? "within goal (median < 2 ms, p99 < 8 ms)" : "OUTSIDE goal (median < 2 ms, p99 < 8 ms)");
} finally {
  await browser.close();
  await serve.stop();
}
