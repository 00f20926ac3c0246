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
    ["blueprint", "notes", "tiles", "overlay"],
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

test("canvas patches upsert, replace, remove and order keyed fragments", async () => {
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  // Feeds patches to the page as if the engine had pushed them.
  // Pushes are applied in the next animation frame; the promise resolves after it.
  const push = (payload) =>
    page.evaluate((p) => {
      window.lumbraEngine.receive(JSON.stringify({ type: "canvas", payload: p }));
      return new Promise((resolve) => requestAnimationFrame(() => resolve()));
    }, payload);
  const keys = () =>
    page.$$eval('#canvas [data-layer="blueprint"] > [data-key]', (els) =>
      els.map((e) => `${e.getAttribute("data-key")}:${e.getAttribute("data-v") ?? ""}`),
    );
  await push({
    upsert: [
      { key: "a", parent: "layer:blueprint", svg: '<rect data-v="1" width="10" height="10"/>' },
      { key: "b", parent: "layer:blueprint", svg: '<circle data-v="1" r="4"/>' },
      { key: "c", parent: "layer:blueprint", svg: '<g data-v="1"><path d="M0 0L5 5"/></g>' },
    ],
  });
  assert.deepEqual(await keys(), ["a:1", "b:1", "c:1"]);
  await push({ upsert: [{ key: "b", svg: '<circle data-v="2" r="5"/>' }], order: ["c", "a"] });
  assert.deepEqual(await keys(), ["b:2", "c:1", "a:1"], "replaced in place, then c and a moved to the end");
  await push({ remove: ["c", "missing"], upsert: [{ key: "d", parent: "nowhere", svg: "<g/>" }] });
  assert.deepEqual(await keys(), ["b:2", "a:1"]);
  assert.equal(await page.$$eval('#canvas > [data-key="d"]', (els) => els.length), 1, "unknown parent: the root");
  assert.equal(await page.$$eval("#canvas [data-layer]", (els) => els.length), 4, "the layers stay as they were");
  assert.equal(
    await page.$eval('#canvas [data-key="b"]', (e) => e.namespaceURI),
    "http://www.w3.org/2000/svg",
    "fragments are SVG elements",
  );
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
