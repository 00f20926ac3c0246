// End to end: the served page in headless Chromium shows "Restoring workspace…", then the frame
// with the engine's canvas, and completes message round trips with the engine.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startChromium, startServe } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
let serve;
let browser;
let url;

before(async () => {
  assert.ok(program, "LUMBRA_PROGRAM names the program to start");
  serve = startServe(program);
  url = await serve.url;
  browser = await startChromium();
});

after(async () => {
  await browser?.close();
  const status = await serve?.stop();
  assert.equal(status, 0, `lumbra serve quits cleanly on SIGTERM (${serve?.stderr()})`);
});

test("the page restores, shows the canvas and talks to the engine", async () => {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  // Records what the page shows before the engine answers.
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
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  await page.waitForSelector('#canvas svg[data-key="canvas"] g[data-layer="blueprint"]', { state: "attached" });
  assert.deepEqual(await page.evaluate(() => window.__seenRestoring), {
    text: "Restoring workspace\u2026",
    hidden: false,
  });
  assert.equal(await page.isHidden("#restoring"), true);
  assert.equal(await page.isVisible("#frame"), true);
  assert.deepEqual(
    await page.$$eval("#canvas svg g[data-layer]", (layers) => layers.map((g) => g.getAttribute("data-layer"))),
    ["blueprint", "notes", "overlay"],
  );
  const box = await page.locator("#canvas > svg").boundingBox();
  assert.ok(box && box.width > 100 && box.height > 100, "the canvas fills its area");

  const pong = await page.evaluate(() => window.lumbraEngine.request("ping", { n: 42, text: "\u00e9" }));
  assert.deepEqual(pong, { type: "pong", id: pong.id, payload: { n: 42, text: "\u00e9" } });
  const refused = await page.evaluate(() =>
    window.lumbraEngine.request("paint").then(
      () => "answered",
      (error) => error.message,
    ),
  );
  assert.equal(refused, 'Unknown message type "paint".');

  const fontLoaded = await page.evaluate(async () => {
    await document.fonts.load('13px "Manrope"');
    return document.fonts.check('13px "Manrope"');
  });
  assert.equal(fontLoaded, true, "the bundled fonts load from the program under the page's policy");
  assert.equal(await page.evaluate(() => document.cookie), "", "the session cookie is HttpOnly");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a browser without the token is refused", async () => {
  const fresh = await startChromium();
  try {
    const page = await fresh.context.newPage();
    const response = await page.goto(url.replace(/\?token=.*$/, ""));
    assert.equal(response.status(), 403);
    assert.equal((await response.text()).trim(), "Forbidden");
  } finally {
    await fresh.close();
  }
});
