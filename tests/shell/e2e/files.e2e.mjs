// End to end: files in a browser against `lumbra serve FILE`. The engine opens FILE and autosave
// writes the edit back to it on disk; Save As and Open go through the browser's pickers (stubbed
// here, as a person's choice in them cannot be scripted), the discard question through confirm,
// and leaving with unsaved work asks first.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startChromium, startServe, tempHome } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
const fixture = process.env.LUMBRA_FIXTURE;
const shots = process.env.LUMBRA_SHOTS;
let home;
let browser;
let folder;

before(async () => {
  assert.ok(program && fixture, "LUMBRA_PROGRAM and LUMBRA_FIXTURE are set");
  home = tempHome();
  folder = mkdtempSync(join(tmpdir(), "lumbra-files-"));
  browser = await startChromium();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  home?.remove();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const tabTitles = (page) => page.locator(".tab .tab-title").allTextContents();
const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `${name}.png`) }) : null);
const rectsIn = (text) => (text.match(/kind: rect$/gm) ?? []).length;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const otherWorkspace = `version: workspace-1.0
activeTabId: tab-x
tabs:
  - id: tab-x
    diagram:
      version: "1.0"
      meta:
        title: Picked in the browser
      shapes: []
      connectors: []
      annotations: []
`;

/** Pickers a person would answer: the save picker returns a handle whose writes are recorded,
 * the open picker a file with `otherWorkspace`. */
function stubPickers(text) {
  window.__written = [];
  window.__saveOptions = [];
  const handle = (name) => ({
    kind: "file",
    name,
    getFile: async () => new File([text], name, { type: "" }),
    queryPermission: async () => "granted",
    createWritable: async () => {
      let content = "";
      return {
        write: async (data) => void (content += data),
        close: async () => void window.__written.push({ name, content }),
        abort: async () => {},
      };
    },
  });
  window.showSaveFilePicker = async (options) => {
    window.__saveOptions.push(options);
    return handle("picked.lumbra");
  };
  window.showOpenFilePicker = async () => [handle("other.lumbra")];
}

async function insertRectangle(page) {
  const count = await page.locator('#canvas [data-shape-id^="rect-"]').count();
  await page.keyboard.press("Control+k");
  await page.getByRole("textbox", { name: "Search commands and shapes" }).fill("rectangle");
  await page.getByRole("option", { name: /Insert rectangle/ }).waitFor();
  await page.keyboard.press("Enter");
  await page.waitForFunction((n) => document.querySelectorAll('#canvas [data-shape-id^="rect-"]').length === n + 1, count);
  // The next key goes to the canvas once the palette has closed, as a person sees it go.
  await page.getByRole("textbox", { name: "Search commands and shapes" }).waitFor({ state: "detached" });
}

async function waitFor(check, timeoutMs, what) {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    if (check()) return Date.now() - start;
    await sleep(25);
  }
  assert.fail(`${what} within ${timeoutMs} ms`);
}

test("lumbra serve FILE: autosave writes the file; Save As, Open and leaving go through the browser", async () => {
  const file = join(folder, "served.lumbra");
  copyFileSync(fixture, file);
  const serve = startServe(program, { env: home.env, args: [file] });
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript(stubPickers, otherWorkspace);
    await page.goto(await serve.url);
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForFunction(() => document.querySelectorAll(".tab").length === 3);
    assert.deepEqual(await tabTitles(page), ["Network", "Flow", "Notes"], "the file given to lumbra serve");

    // An edit: 1.5 s later autosave writes it back to the file, within 2 s of that.
    assert.equal(rectsIn(readFileSync(file, "utf8")), 0, "the fixture writes its shapes on one line each");
    const modified = statSync(file).mtimeMs;
    await insertRectangle(page);
    const edited = Date.now();
    const waited = await waitFor(
      () => statSync(file).mtimeMs !== modified && rectsIn(readFileSync(file, "utf8")) === 4,
      1500 + 2000,
      "the file on disk follows the edit",
    );
    assert.ok(Date.now() - edited >= 1000, `autosave waits for the edits to settle (${waited} ms)`);
    await page.waitForFunction(() => !document.querySelector(".tab.active .tab-dirty"));
    await shot(page, "files-1-autosaved");

    // Save As: the browser's save picker, proposing the file's name; the text is written through it.
    await page.keyboard.press("Control+Shift+s");
    await page.waitForFunction(() => window.__written.length === 1);
    const options = await page.evaluate(() => window.__saveOptions);
    assert.equal(options[0].suggestedName, "served.lumbra");
    assert.deepEqual(options[0].types, [{ description: "Lumbra diagram", accept: { "application/x-yaml": [".lumbra"] } }]);
    const saved = await page.evaluate(() => window.__written[0]);
    assert.equal(saved.content, readFileSync(file, "utf8"), "the same workspace, written through the picked file");

    // From now on autosave writes the picked file, not the served one.
    const served = readFileSync(file, "utf8");
    await insertRectangle(page);
    await page.waitForFunction(() => window.__written.length === 2, null, { timeout: 5000 });
    assert.equal(readFileSync(file, "utf8"), served);

    // Open with unsaved work: the discard question; Cancel keeps everything, OK opens.
    const questions = [];
    let answer = false;
    page.on("dialog", (dialog) => {
      questions.push([dialog.type(), dialog.message()]);
      void (answer ? dialog.accept() : dialog.dismiss());
    });
    await insertRectangle(page);
    await page.keyboard.press("Control+o");
    await waitFor(() => questions.length === 1, 3000, "the discard question");
    assert.deepEqual(questions[0], ["confirm", "Discard unsaved changes in all tabs?"]);
    await sleep(200);
    assert.deepEqual(await tabTitles(page), ["Network", "Flow", "Notes"]);

    // Leaving with unsaved work asks too.
    await insertRectangle(page);
    await page.close({ runBeforeUnload: true });
    await waitFor(() => questions.length === 2, 3000, "the leave question");
    assert.equal(questions[1][0], "beforeunload");
    assert.ok(!page.isClosed(), "dismissing the question keeps the page");

    answer = true;
    await insertRectangle(page);
    await page.keyboard.press("Control+o");
    await page.waitForFunction(() => document.querySelector(".tab .tab-title")?.textContent === "Picked in the browser");
    assert.deepEqual(await tabTitles(page), ["Picked in the browser"]);
    await shot(page, "files-2-opened");
    assert.deepEqual(problems, []);
  } finally {
    if (!page.isClosed()) await page.close();
    assert.equal(await serve.stop(), 0);
  }
});
