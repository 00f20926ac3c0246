// The exported PNG of every gallery tab against Chromium's drawing of the exported SVG at the same
// scale: the two must agree pixel for pixel within a small tolerance (text edges and
// anti-aliasing differ a little between the rasterisers; shapes, colours and positions must not).
// The PNGs, Chromium's screenshots and the difference images stay in OUT for looking at.
//   node --test fidelity.e2e.mjs   (LUMBRA_PROGRAM, LUMBRA_ASSETS and LUMBRA_FIDELITY_OUT set)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startChromium } from "../shell/e2e/lumbra_serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const program = process.env.LUMBRA_PROGRAM;
const out = process.env.LUMBRA_FIDELITY_OUT ?? "/tmp/lumbra-fidelity";
const gallery = join(here, "../fixtures/render/gallery.lumbra");

// A pixel differs when a channel is off by more than this; at most this share of pixels may.
const channelTolerance = 48;
const maxDifferingShare = 0.01;

/** Compares two PNG data URLs inside the page; returns the share of differing pixels and a diff image. */
async function compare(page, ours, theirs) {
  return page.evaluate(
    async ([a, b, tolerance]) => {
      const load = (src) =>
        new Promise((resolve, reject) => {
          const img = new Image();
          img.onload = () => resolve(img);
          img.onerror = () => reject(new Error("image did not load"));
          img.src = src;
        });
      const [ia, ib] = await Promise.all([load(a), load(b)]);
      if (ia.width !== ib.width || ia.height !== ib.height)
        return { sizes: `${ia.width}x${ia.height} vs ${ib.width}x${ib.height}` };
      const pixels = (img) => {
        const c = new OffscreenCanvas(img.width, img.height);
        const ctx = c.getContext("2d");
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, img.width, img.height).data;
      };
      const pa = pixels(ia), pb = pixels(ib);
      const diff = new OffscreenCanvas(ia.width, ia.height);
      const dctx = diff.getContext("2d");
      const marks = dctx.createImageData(ia.width, ia.height);
      let differing = 0;
      for (let i = 0; i < pa.length; i += 4) {
        const d = Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2]));
        const bad = d > tolerance;
        if (bad) differing++;
        marks.data[i] = bad ? 255 : pa[i] / 4;
        marks.data[i + 1] = bad ? 0 : pa[i + 1] / 4;
        marks.data[i + 2] = bad ? 0 : pa[i + 2] / 4;
        marks.data[i + 3] = 255;
      }
      dctx.putImageData(marks, 0, 0);
      const blob = await diff.convertToBlob({ type: "image/png" });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let binary = "";
      for (const byte of bytes) binary += String.fromCharCode(byte);
      return { share: differing / (pa.length / 4), diff: btoa(binary), width: ia.width, height: ia.height };
    },
    [ours, theirs, channelTolerance],
  );
}

test("exported PNGs match Chromium's drawing of the exported SVG", async () => {
  assert.ok(program, "LUMBRA_PROGRAM names the lumbra program");
  mkdirSync(out, { recursive: true });
  const browser = await startChromium();
  try {
    for (const tab of [1, 2, 3, 4]) {
      for (const scale of [1, 2]) {
        const base = join(out, `tab${tab}-x${scale}`);
        const args = ["export", gallery, "--tab", String(tab), "--scale", String(scale)];
        execFileSync(program, [...args, "-o", `${base}.png`]);
        execFileSync(program, [...args, "-o", `${base}.svg`]);
        const svg = readFileSync(`${base}.svg`, "utf8");
        const width = Number(/<svg[^>]* width="(\d+)"/.exec(svg)[1]);
        const height = Number(/<svg[^>]* height="(\d+)"/.exec(svg)[1]);
        // The persistent browser context has one device scale, so the page draws the picture at
        // `scale` by enlarging the root element over its viewBox instead.
        const page = await browser.context.newPage();
        await page.setViewportSize({ width: width * scale, height: height * scale });
        await page.goto(pathToFileURL(`${base}.svg`).href);
        await page.evaluate(([w, h]) => {
          const root = document.documentElement;
          root.setAttribute("width", String(w));
          root.setAttribute("height", String(h));
        }, [width * scale, height * scale]);
        await page.evaluate(() => document.fonts.ready);
        const shot = await page.screenshot({ path: `${base}-chromium.png`, animations: "disabled" });
        const ours = `data:image/png;base64,${readFileSync(`${base}.png`).toString("base64")}`;
        const theirs = `data:image/png;base64,${shot.toString("base64")}`;
        await page.goto("about:blank");
        const result = await compare(page, ours, theirs);
        await page.close();
        assert.equal(result.sizes, undefined, `tab ${tab} at ${scale}x: sizes differ, ${result.sizes}`);
        writeFileSync(`${base}-diff.png`, Buffer.from(result.diff, "base64"));
        console.log(`tab ${tab} at ${scale}x: ${result.width}x${result.height}, ${(result.share * 100).toFixed(3)}% of pixels differ`);
        assert.ok(
          result.share <= maxDifferingShare,
          `tab ${tab} at ${scale}x: ${(result.share * 100).toFixed(2)}% of pixels differ (see ${base}-diff.png)`,
        );
      }
    }
  } finally {
    await browser.close();
  }
});
