// End to end: Mermaid text imported through the menu's "Import Mermaid…" dialog in headless
// Chromium against the real `lumbra serve`: the messages under the text, Tab and Mod+Enter in the
// text area, pasting from the clipboard, the laid-out drawing on the canvas and one undo step.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startChromium, startServe } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
const shots = process.env.LUMBRA_SHOTS;
let browser;
let serve;

before(async () => {
  assert.ok(program, "LUMBRA_PROGRAM is set");
  browser = await startChromium();
  if (shots) mkdirSync(shots, { recursive: true });
  serve = startServe(program);
});

after(async () => {
  await serve?.stop();
  await browser?.close();
});

const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `${name}.png`) }) : null);

test("import Mermaid from the menu: messages, keys, clipboard, drawing, undo", async () => {
  const url = await serve.url;
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');

  const openDialog = async () => {
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitem", { name: "Import Mermaid\u2026" }).click();
    await page.getByRole("dialog", { name: "Import Mermaid" }).waitFor();
  };
  await openDialog();
  const dialog = page.getByRole("dialog", { name: "Import Mermaid" });
  const source = dialog.getByRole("textbox", { name: "Mermaid source" });
  const error = dialog.getByRole("alert");
  assert.ok((await source.getAttribute("placeholder")).startsWith("flowchart TD\n  A[Start] --> B{Is it valid?}"));
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Mermaid source");

  // Blank text, then text without a header: the message under the text; an edit clears it.
  await dialog.getByRole("button", { name: "Import" }).click();
  assert.equal(await error.textContent(), "Paste some Mermaid source first.");
  await source.fill("hello");
  assert.equal(await error.count(), 0);
  await page.keyboard.press("Control+Enter");
  await error.waitFor();
  assert.equal(
    await error.textContent(),
    "Could not find a Mermaid diagram header (expected `flowchart`, `graph`, or `stateDiagram`).",
  );
  await shot(page, "mermaid-1-error");

  // Typed as a person types: Tab puts two spaces at the caret and keeps the focus.
  await source.fill("");
  await page.keyboard.type("flowchart LR\n");
  await page.keyboard.press("Tab");
  await page.keyboard.type("A[Start] -->|go| B{Valid?}\n");
  await page.keyboard.press("Tab");
  await page.keyboard.type("B --> C((Done))");
  assert.equal(await source.inputValue(), "flowchart LR\n  A[Start] -->|go| B{Valid?}\n  B --> C((Done))");
  await shot(page, "mermaid-2-typed");
  await page.keyboard.press("Control+Enter");
  await dialog.waitFor({ state: "detached" });

  // The drawing: the wrapper, three shapes with their text, two connectors.
  await page.waitForFunction(() => document.querySelectorAll('#canvas [data-shape-id^="mmd-"]').length === 4);
  const text = await page.locator("#canvas [data-layer]").evaluateAll((layers) => layers.map((l) => l.textContent).join(" "));
  for (const label of ["Imported from Mermaid", "Start", "Valid?", "Done", "go"]) assert.ok(text.includes(label), label);
  assert.equal(await page.locator('#canvas [data-connector-id^="mmd-c-"]').count(), 2);
  await page.keyboard.press("Control+1"); // fit to content, to look at it
  await page.waitForTimeout(200);
  await shot(page, "mermaid-3-imported");

  // One undo step takes all of it away.
  await page.keyboard.press("Control+z");
  await page.waitForFunction(() => document.querySelectorAll('#canvas [data-shape-id^="mmd-"]').length === 0);

  // Pasting from the clipboard fills the text and says so; the import goes below what is there.
  await page.evaluate(() => navigator.clipboard.writeText("```mermaid\ngraph TD\n  X --> Y\n```"));
  await openDialog();
  await dialog.getByRole("button", { name: "Paste from clipboard" }).click();
  await dialog.getByRole("status").filter({ hasText: "Pasted!" }).waitFor();
  assert.equal(await source.inputValue(), "```mermaid\ngraph TD\n  X --> Y\n```");
  await dialog.getByRole("button", { name: "Import" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.querySelectorAll('#canvas [data-shape-id^="mmd-"]').length === 3);

  // Escape closes the dialog without importing anything.
  await openDialog();
  await source.fill("graph TD\n  P --> Q");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator('#canvas [data-shape-id^="mmd-"]').count(), 3);
  assert.deepEqual(problems, []);
  await page.close();
});
