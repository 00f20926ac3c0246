// End to end: editing in headless Chromium against the real `lumbra serve` on a prepared workspace.
// Copy in one tab and paste in another through the system clipboard; the inspector recolours three
// shapes at once and one undo takes it back. Screenshots go to LUMBRA_SHOTS for a person to look at.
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
let serve;

before(async () => {
  assert.ok(program && tool && fixture, "LUMBRA_PROGRAM, LUMBRA_RECOVERY_TOOL and LUMBRA_FIXTURE are set");
  home = tempHome();
  execFileSync(tool, ["seed", fixture], { env: home.env });
  browser = await startChromium();
  serve = startServe(program, { env: home.env });
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (serve) await serve.stop();
  home?.remove();
});

const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `editing-${name}.png`) }) : null);
const shapeCount = (page) => page.locator("#canvas [data-shape-id]").count();
const filled = (page, colour) =>
  page
    .locator("#canvas [data-shape-id]")
    .evaluateAll((shapes, c) => shapes.filter((s) => s.innerHTML.toLowerCase().includes(c)).length, colour);

test("copy in one tab, paste in another; the inspector recolours three shapes in one undo step", async () => {
  const url = await serve.url;
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Gateway"));

  // Select everything on "Network" and copy: the system clipboard holds the editor's text.
  await page.mouse.click(900, 600);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Control+c");
  await page.waitForFunction(async () => (await navigator.clipboard.readText()).startsWith("lumbra:clipboard:"));

  // Paste on "Flow": its two shapes and the three pasted ones, with the connector between them.
  await page.locator(".tab", { hasText: "Flow" }).click();
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Decide"));
  assert.equal(await shapeCount(page), 2);
  await page.mouse.move(700, 500);
  await page.keyboard.press("Control+v");
  await page.waitForFunction(() => document.querySelectorAll("#canvas [data-shape-id]").length === 5);
  const text = await page.locator("#canvas").textContent();
  for (const label of ["Decide", "Gateway", "Database", "Users", "queries"]) assert.ok(text.includes(label), label);
  await shot(page, "1-pasted");

  // The inspector, from the palette, on the three pasted shapes (still selected): one fill for all.
  await page.keyboard.press("Control+k");
  await page.getByRole("textbox", { name: "Search commands and shapes" }).fill("inspector");
  await page.getByRole("option", { name: /Toggle inspector/ }).click();
  const inspector = page.getByRole("complementary", { name: "Inspector" });
  await inspector.waitFor();
  const fill = inspector.getByRole("textbox", { name: "Fill", exact: true });
  await fill.fill("#2e7d32");
  await fill.press("Enter");
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll("#canvas [data-shape-id]")].filter((s) =>
        s.innerHTML.toLowerCase().includes("#2e7d32"),
      ).length === 3,
  );
  assert.equal(await fill.inputValue(), "#2e7d32");
  await shot(page, "2-inspector-fill");

  // One undo step takes the fill back from all three.
  await page.mouse.click(900, 700); // the canvas takes the keys again
  await page.keyboard.press("Control+z");
  await page.waitForFunction(
    () =>
      ![...document.querySelectorAll("#canvas [data-shape-id]")].some((s) =>
        s.innerHTML.toLowerCase().includes("#2e7d32"),
      ),
  );
  assert.equal(await shapeCount(page), 5, "the paste stays: only the fill was undone");
  assert.equal(await filled(page, "#2e7d32"), 0);
  await shot(page, "3-undone");
  assert.deepEqual(problems, []);
  await page.close();
});
