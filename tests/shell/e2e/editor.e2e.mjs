// End to end: the editor as a person uses it, in headless Chromium against the real `lumbra serve`
// started on a recovery database prepared with three tabs. Tabs, keys, the palette, the theme, a
// reload, and a server killed with SIGKILL and started again: nothing is lost.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startChromium, startServe, tempHome } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
const tool = process.env.LUMBRA_RECOVERY_TOOL;
const fixture = process.env.LUMBRA_FIXTURE;
const shots = process.env.LUMBRA_SHOTS;
let home;
let browser;

before(async () => {
  assert.ok(program && tool && fixture, "LUMBRA_PROGRAM, LUMBRA_RECOVERY_TOOL and LUMBRA_FIXTURE are set");
  home = tempHome();
  execFileSync(tool, ["seed", fixture], { env: home.env });
  browser = await startChromium();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  home?.remove();
});

const tabTitles = (page) => page.locator(".tab .tab-title").allTextContents();
const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `${name}.png`) }) : null);

async function openEditor(url) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.addInitScript(() => {
    window.__seenRestoring = null;
    new MutationObserver((_, observer) => {
      const restoring = document.getElementById("restoring");
      if (!restoring || window.__seenRestoring !== null) return;
      window.__seenRestoring = { text: restoring.textContent, hidden: restoring.hidden };
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, problems };
}

async function canvasText(page) {
  return page.locator("#canvas [data-layer]").evaluateAll((layers) => layers.map((l) => l.textContent).join(" "));
}

test("tabs, keys, palette, theme, reload and a killed server", async () => {
  const serve = startServe(program, { env: home.env });
  const { page, problems } = await openEditor(await serve.url);
  assert.deepEqual(await page.evaluate(() => window.__seenRestoring), { text: "Restoring workspace\u2026", hidden: false });

  // The restored workspace: every tab, the active one's shapes with their labels.
  assert.deepEqual(await tabTitles(page), ["Network", "Flow", "Notes"]);
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Gateway"));
  const text = await canvasText(page);
  for (const label of ["Gateway", "Database", "Users", "queries"]) assert.ok(text.includes(label), label);
  await shot(page, "1-restored");

  // Switch, then rename: blanks leave the title, a name takes.
  await page.locator(".tab", { hasText: "Flow" }).click();
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Decide"));
  await page.locator(".tab", { hasText: "Flow" }).dblclick();
  await page.getByRole("textbox", { name: "Tab name" }).fill("   ");
  await page.keyboard.press("Enter");
  assert.deepEqual(await tabTitles(page), ["Network", "Flow", "Notes"]);
  await page.locator(".tab", { hasText: "Flow" }).dblclick();
  await page.getByRole("textbox", { name: "Tab name" }).fill("Process");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".tab.active")?.textContent?.includes("Process"));

  // Drag the first of three tabs onto the third: it becomes the last.
  await page.locator(".tab").nth(0).dragTo(page.locator(".tab").nth(2));
  await page.waitForFunction(() => document.querySelectorAll(".tab .tab-title")[2]?.textContent === "Network");
  assert.deepEqual(await tabTitles(page), ["Process", "Notes", "Network"]);

  // Duplicate from the context menu: "Copy of Process" right after it, active and unsaved.
  await page.locator(".tab", { hasText: "Process" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Duplicate" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".tab").length === 4);
  assert.deepEqual(await tabTitles(page), ["Process", "Copy of Process", "Notes", "Network"]);
  assert.equal(await page.locator(".tab.active .tab-title").textContent(), "Copy of Process");
  assert.equal(await page.locator(".tab.active .tab-dirty").getAttribute("title"), "Unsaved");

  // Close it, and undo brings it back in its place.
  await page.getByRole("button", { name: "Close tab" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".tab").length === 3);
  await page.keyboard.press("Control+z");
  await page.waitForFunction(() => document.querySelectorAll(".tab").length === 4);
  assert.deepEqual(await tabTitles(page), ["Process", "Copy of Process", "Notes", "Network"]);
  await page.locator(".tab", { hasText: "Network" }).click();
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Gateway"));

  // Key 2 picks the rectangle tool.
  await page.keyboard.press("2");
  await page.waitForFunction(
    () => document.querySelector('button[aria-label="Rectangle"]')?.getAttribute("aria-pressed") === "true",
  );

  // The palette: "rect" + Enter inserts a rectangle at the view centre, one undo step.
  const rectangles = () => page.locator('#canvas [data-shape-id^="rect-"]').count();
  const before = await rectangles();
  await page.keyboard.press("Control+k");
  await page.getByRole("textbox", { name: "Search commands and shapes" }).fill("rect");
  await page.getByRole("option", { name: /Insert rectangle/ }).waitFor();
  await shot(page, "2-palette");
  await page.keyboard.press("Enter");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n + 1, before);
  const canvasBox = await page.locator("#canvas").boundingBox();
  const inserted = await page
    .locator('#canvas [data-shape-id^="rect-"]')
    .last()
    .evaluate((g) => {
      const r = g.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
  assert.ok(Math.abs(inserted.x - (canvasBox.x + canvasBox.width / 2)) < 12, `centred across: ${inserted.x}`);
  assert.ok(Math.abs(inserted.y - (canvasBox.y + canvasBox.height / 2)) < 12, `centred down: ${inserted.y}`);
  await page.keyboard.press("Control+z");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n, before);
  // Typed at once after the key, before the palette shows: the keys are its search, not the
  // canvas's tool keys.
  await page.keyboard.press("Control+k");
  await page.keyboard.type("rect");
  await page.keyboard.press("Enter");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n + 1, before);
  await page.getByRole("textbox", { name: "Search commands and shapes" }).waitFor({ state: "detached" });
  await page.keyboard.press("Control+z");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n, before);
  await page.keyboard.press("Control+Shift+z");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n + 1, before);

  // The theme toggle recolours the canvas.
  const paper = () => page.locator('#canvas [data-key="backdrop"] rect').first().evaluate((r) => getComputedStyle(r).fill);
  const dark = await paper();
  await page.keyboard.press("Control+Shift+d");
  await page.waitForFunction(() => document.documentElement.classList.contains("theme-light"));
  await page.waitForFunction((was) => {
    const rect = document.querySelector('#canvas [data-key="backdrop"] rect');
    return rect && getComputedStyle(rect).fill !== was;
  }, dark);
  assert.equal(await paper(), "rgb(247, 249, 250)");
  await shot(page, "3-light");

  // A reload keeps everything.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.deepEqual(await tabTitles(page), ["Process", "Copy of Process", "Notes", "Network"]);
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n + 1, before);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("theme-light")));
  assert.deepEqual(problems, []);
  await page.close();

  // Killed without warning and started again: the same workspace, every tab.
  await new Promise((resolve) => setTimeout(resolve, 300)); // the writer commits within a moment
  assert.equal(await serve.stop("SIGKILL"), "SIGKILL");
  const again = startServe(program, { env: home.env });
  try {
    const second = await openEditor(await again.url);
    assert.deepEqual(await tabTitles(second.page), ["Process", "Copy of Process", "Notes", "Network"]);
    await second.page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Gateway"));
    assert.equal(await second.page.locator('#canvas [data-shape-id^="rect-"]').count(), before + 1);
    await shot(second.page, "4-after-kill");
    await second.page.close();
  } finally {
    assert.equal(await again.stop(), 0);
  }
});
