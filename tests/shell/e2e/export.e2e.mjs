// End to end: the Save / Export dialog in a browser against `lumbra serve FILE`. Ctrl+S opens it
// on the .lumbra tab; a person picks PNG, sees the preview and its size line, and saves it as a
// download; then a PDF of every tab. The files are checked by their bytes.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startChromium, startServe, tempHome } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
const fixture = process.env.LUMBRA_FIXTURE;
const shots = process.env.LUMBRA_SHOTS;
let home;
let browser;

before(async () => {
  assert.ok(program && fixture, "LUMBRA_PROGRAM and LUMBRA_FIXTURE are set");
  home = tempHome();
  browser = await startChromium();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  home?.remove();
});

const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `${name}.png`) }) : null);

async function saveThroughDialog(page, button) {
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: button }).click();
  const file = await download;
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

test("Save / Export: PNG with its preview and size, then a PDF of every tab", async () => {
  const serve = startServe(program, { env: home.env, args: [fixture] });
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  try {
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(await serve.url);
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForFunction(() => document.querySelectorAll(".tab").length === 3);

    await page.keyboard.press("Control+s");
    const dialog = page.getByRole("dialog", { name: "Save / Export" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("tab", { selected: true }).textContent(), ".lumbra");
    await dialog.getByRole("tab", { name: "PNG" }).click();
    await dialog.getByRole("img", { name: "Preview" }).waitFor({ timeout: 20000 });
    const line = await dialog.locator(".export-dimension").textContent();
    assert.match(line, /^\d+ × \d+ px · 2× · 192 dpi/);
    await shot(page, "export-1-png");

    const png = await saveThroughDialog(page, "Save PNG");
    assert.equal(png.name, "Network.png");
    assert.deepEqual([...png.bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    assert.equal(png.bytes.toString("latin1", 37, 41), "pHYs", "the resolution right after the header");
    await page.getByRole("status").filter({ hasText: /^Saved Network\.png \(\d+ × \d+, 192 dpi\)$/ }).waitFor();
    assert.equal(await dialog.count(), 0, "saving closes the dialog");

    // The dialog opens again on .lumbra; the PDF tab keeps every tab in one file.
    await page.keyboard.press("Control+s");
    await dialog.getByRole("tab", { name: "PDF" }).click();
    await dialog.getByText("All tabs").click();
    await dialog.getByText("3 tabs · one page each").waitFor();
    const pdf = await saveThroughDialog(page, "Save PDF");
    assert.equal(pdf.name, "Network.pdf");
    assert.equal(pdf.bytes.toString("latin1", 0, 8), "%PDF-1.4");
    assert.match(pdf.bytes.toString("latin1"), /\/Count 3 /);
    await page.getByRole("status").filter({ hasText: /^Saved Network\.pdf \(3 pages, / }).waitFor();
    await shot(page, "export-2-saved");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
    assert.equal(await serve.stop(), 0);
  }
});
