// End to end: the canvas gestures with real pointer and keyboard input in headless Chromium against
// `lumbra serve` on an empty workspace. Draw, snap, move freely, duplicate, resize, rotate, connect
// and re-attach, marquee, type a label, draw with the pen, pan and zoom; then undo every step.
// And a crowded diagram zoomed out and in again: tile pictures, then shapes.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startChromium, startServe, tempHome } from "./lumbra_serve.mjs";

const program = process.env.LUMBRA_PROGRAM;
const shots = process.env.LUMBRA_SHOTS;
let browser;

before(async () => {
  assert.ok(program, "LUMBRA_PROGRAM is set");
  browser = await startChromium();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
});

const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `canvas-${name}.png`) }) : null);

/** Every drawn shape and connector with its box on screen (the outermost element of each id). */
function items(page) {
  return page.evaluate(() => {
    const read = (attr) => {
      const out = {};
      for (const e of document.querySelectorAll(`#canvas [data-layer] [${attr}]`)) {
        const id = e.getAttribute(attr);
        if (out[id]) continue;
        const r = e.getBoundingClientRect();
        out[id] = { x: r.x, y: r.y, w: r.width, h: r.height, cx: r.x + r.width / 2, cy: r.y + r.height / 2, svg: e.outerHTML };
      }
      return out;
    };
    return { shapes: read("data-shape-id"), connectors: read("data-connector-id") };
  });
}

/** A 1280 × 800 page that collects its script errors and console errors in `problems`. */
async function newPage() {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.setViewportSize({ width: 1280, height: 800 });
  return { page, problems };
}

const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} is not within ${tolerance} of ${b}`);

test("drawing, snapping, duplicating, resizing, rotating, connecting, typing, the pen, the view and undo", async () => {
  const serve = startServe(program);
  const { page, problems } = await newPage();
  try {
    await page.goto(await serve.url);
    await page.waitForSelector('body[data-ready="true"]');
    const canvas = await page.locator("#canvas").boundingBox();
    const at = (x, y) => ({ x: canvas.x + x, y: canvas.y + y });
    const mouse = page.mouse;
    /** A press, a few moves and a release, as a hand makes them. */
    const drag = async (from, to, steps = 8) => {
      await mouse.move(from.x, from.y);
      await mouse.down();
      await mouse.move(to.x, to.y, { steps });
      await mouse.up();
    };
    const shapeCount = (n) => page.waitForFunction((n) => new Set([...document.querySelectorAll("#canvas [data-layer] [data-shape-id]")].map((e) => e.getAttribute("data-shape-id"))).size === n, n);
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    let steps = 0; // edits made, each one undo step

    // Key 2 and a drag: a rectangle. Shift: a square.
    await page.keyboard.press("2");
    await drag(at(200, 200), at(340, 280));
    await shapeCount(1);
    steps++;
    const [a] = Object.keys((await items(page)).shapes);
    await page.keyboard.press("2");
    await page.keyboard.down("Shift");
    await drag(at(600, 200), at(700, 260));
    await page.keyboard.up("Shift");
    await shapeCount(2);
    steps++;
    let now = await items(page);
    const b = Object.keys(now.shapes).find((id) => id !== a);
    // The corners snap to the grid (16 px at zoom 1), so the size is within one step of the drag.
    near(now.shapes[a].w, 140, 16, "rectangle width");
    near(now.shapes[a].h, 80, 16, "rectangle height");
    near(now.shapes[b].w, now.shapes[b].h, 1, "a square with Shift");

    // Move the square under the rectangle with its left edge 5 px off: it snaps, the guide shows.
    const aBox = now.shapes[a];
    let bBox = now.shapes[b];
    await mouse.move(bBox.cx, bBox.cy);
    await mouse.down();
    const target = { x: bBox.cx + (aBox.x + 5 - bBox.x), y: bBox.cy + 160 };
    await mouse.move(target.x, target.y, { steps: 12 });
    // A guide is a one-pixel line: attached is what can be checked (its box has no width).
    await page.waitForSelector('#canvas [data-key="overlay:guides"] line', { state: "attached" });
    await shot(page, "1-snap-guide");
    await mouse.up();
    await page.waitForFunction(() => !document.querySelector('#canvas [data-key="overlay:guides"]'));
    steps++;
    now = await items(page);
    near(now.shapes[b].x, aBox.x, 0.6, "snapped to the rectangle's left edge");

    // With Alt it lands where the pointer puts it.
    bBox = now.shapes[b];
    await page.keyboard.down("Alt");
    await drag({ x: bBox.cx, y: bBox.cy }, { x: bBox.cx + 5, y: bBox.cy });
    await page.keyboard.up("Alt");
    await page.waitForFunction(([id, x]) => Math.abs(document.querySelector(`#canvas [data-shape-id="${id}"]`).getBoundingClientRect().x - x) < 0.6, [b, aBox.x + 5]);
    steps++;

    // Control-drag leaves the rectangle and moves a copy (with Alt, exactly where the pointer puts it).
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await drag({ x: aBox.cx, y: aBox.cy }, { x: aBox.cx + 400, y: aBox.cy + 300 });
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await shapeCount(3);
    steps++;
    now = await items(page);
    const copy = Object.keys(now.shapes).find((id) => id !== a && id !== b);
    // The copy exists from the first move on; the rest of the drag reaches the page after it.
    await page.waitForFunction(([id, x]) => Math.abs(document.querySelector(`#canvas [data-shape-id="${id}"]`).getBoundingClientRect().x - x) < 0.6, [copy, aBox.x + 400]);
    now = await items(page);
    near(now.shapes[a].x, aBox.x, 0.6, "the original stays");
    near(now.shapes[copy].x, aBox.x + 400, 0.6, "the copy moved");

    // Resize the square by its south-east handle (it is selected after a click).
    bBox = now.shapes[b];
    await mouse.click(bBox.cx, bBox.cy);
    await page.waitForSelector('#canvas [data-key="overlay:selection"]');
    await drag({ x: bBox.x + bBox.w - 1, y: bBox.y + bBox.h - 1 }, { x: bBox.x + bBox.w + 39, y: bBox.y + bBox.h + 19 });
    await page.waitForFunction(([id, w]) => document.querySelector(`#canvas [data-shape-id="${id}"]`).getBoundingClientRect().width > w + 30, [b, bBox.w]);
    steps++;
    now = await items(page);
    bBox = now.shapes[b];

    // Rotate it by the handle left of its left edge, a quarter turn clockwise about the centre.
    const radius = bBox.w / 2 + 22;
    await mouse.move(bBox.cx - radius, bBox.cy);
    await mouse.down();
    for (let i = 1; i <= 10; i++) {
      const t = Math.PI + (Math.PI / 2) * (i / 10);
      await mouse.move(bBox.cx + radius * Math.cos(t), bBox.cy + radius * Math.sin(t));
    }
    await mouse.up();
    await page.waitForFunction((id) => /rotate\(90[ ,)]/.test(document.querySelector(`#canvas [data-shape-id="${id}"]`).outerHTML), b);
    steps++;
    await shot(page, "2-rotated");

    // The arrow tool (5) joins the rectangle to its copy; its end is then dragged onto the square.
    now = await items(page);
    await page.keyboard.press("5");
    await drag({ x: now.shapes[a].cx, y: now.shapes[a].cy }, { x: now.shapes[copy].cx, y: now.shapes[copy].cy });
    await page.waitForFunction(() => document.querySelectorAll("#canvas [data-layer] [data-connector-id]").length > 0);
    steps++;
    now = await items(page);
    const [arrow] = Object.keys(now.connectors);
    // The arrow is selected: its end handle is where the arrow's line ends, at the copy.
    const end = await page.evaluate((id) => {
      const paths = [...document.querySelectorAll(`#canvas [data-connector-id="${id}"] path`)];
      const path = paths.reduce((x, y) => (y.getTotalLength() > x.getTotalLength() ? y : x));
      const point = path.getPointAtLength(path.getTotalLength());
      const m = path.getScreenCTM();
      return { x: m.a * point.x + m.c * point.y + m.e, y: m.b * point.x + m.d * point.y + m.f };
    }, arrow);
    const square = now.shapes[b];
    await drag(end, { x: square.cx, y: square.cy }, 12);
    await page.waitForFunction(
      ([id, box]) => {
        const r = document.querySelector(`#canvas [data-connector-id="${id}"]`).getBoundingClientRect();
        return r.x + r.width >= box.x - 2 && r.y + r.height <= box.y + box.h + 2 && r.y + r.height >= box.y - 2;
      },
      [arrow, square],
    );
    steps++;

    // A marquee around everything selects every shape (one outline each and the dashed union).
    await mouse.click(at(1100, 700).x, at(1100, 700).y);
    // From an empty spot below the tool bar and right of the menu button.
    await drag(at(80, 90), at(1150, 720));
    await page.waitForFunction(() => document.querySelector('#canvas [data-key="overlay:selection"] rect[stroke-dasharray]'));
    assert.ok((await page.locator('#canvas [data-key="overlay:selection"] rect').count()) >= 4, "every shape outlined");
    await shot(page, "3-marquee");

    // Double-click the rectangle and type its label.
    await mouse.click(at(1100, 700).x, at(1100, 700).y);
    now = await items(page);
    await mouse.dblclick(now.shapes[a].cx, now.shapes[a].cy);
    await page.waitForSelector(".inline-editor");
    await page.keyboard.type("Gateway");
    await page.keyboard.press("Enter");
    await page.waitForFunction((id) => document.querySelector(`#canvas [data-shape-id="${id}"]`).textContent.includes("Gateway"), a);
    steps++;

    // The pen (9): a freehand stroke.
    await page.keyboard.press("9");
    await mouse.move(at(300, 600).x, at(300, 600).y);
    await mouse.down();
    for (let i = 1; i <= 20; i++) {
      const p = at(300 + i * 10, 600 + 30 * Math.sin(i / 3));
      await mouse.move(p.x, p.y);
    }
    await mouse.up();
    await shapeCount(4);
    steps++;
    await page.keyboard.press("1");
    await shot(page, "4-pen");

    // Space-drag pans; Control-wheel zooms about the pointer.
    now = await items(page);
    const before = now.shapes[a];
    await page.keyboard.down(" ");
    await drag(at(1000, 400), at(1100, 450));
    await page.keyboard.up(" ");
    await page.waitForFunction(([id, x]) => Math.abs(document.querySelector(`#canvas [data-shape-id="${id}"]`).getBoundingClientRect().x - x) < 0.6, [a, before.x + 100]);
    now = await items(page);
    near(now.shapes[a].y, before.y + 50, 0.6, "panned down");
    const pointer = { x: now.shapes[a].x + 10, y: now.shapes[a].y + 10 };
    await mouse.move(pointer.x, pointer.y);
    await page.keyboard.down("Control");
    await mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await page.waitForFunction(([id, w]) => document.querySelector(`#canvas [data-shape-id="${id}"]`).getBoundingClientRect().width > w * 1.1, [a, now.shapes[a].w]);
    await settle();
    const zoomed = (await items(page)).shapes[a];
    near(zoomed.x + (10 * zoomed.w) / now.shapes[a].w, pointer.x, 1.5, "the point under the pointer stays (x)");
    near(zoomed.y + (10 * zoomed.h) / now.shapes[a].h, pointer.y, 1.5, "the point under the pointer stays (y)");
    await shot(page, "5-zoomed");

    // Every gesture was one step: that many undos give the empty diagram back, and not one fewer.
    for (let i = 0; i < steps - 1; i++) await page.keyboard.press("Control+z");
    await shapeCount(1);
    await page.keyboard.press("Control+z");
    await shapeCount(0);
    assert.equal(Object.keys((await items(page)).connectors).length, 0);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
    assert.equal(await serve.stop(), 0);
  }
});

test("a crowded diagram zoomed out shows tile pictures, and shapes again zoomed in", async () => {
  // 3,600 red boxes, more than the page holds one by one when all are in view.
  const home = tempHome();
  const file = join(home.root, "crowd.lumbra");
  const lines = ['version: "1.0"', "meta: {title: Crowd}", "shapes:"];
  for (let i = 0; i < 3600; i++)
    lines.push(`  - {id: s${i}, kind: rect, x: ${(i % 60) * 150}, y: ${Math.floor(i / 60) * 100}, w: 100, h: 60, fill: "#ff0000", layer: blueprint, z: ${i + 1}}`);
  lines.push("connectors: []", "annotations: []");
  writeFileSync(file, lines.join("\n") + "\n");
  const serve = startServe(program, { env: home.env, args: [file] });
  const { page, problems } = await newPage();
  try {
    await page.goto(await serve.url);
    await page.waitForFunction(() => document.querySelectorAll("#canvas [data-shape-id]").length > 0);
    const canvas = await page.locator("#canvas").boundingBox();
    await page.mouse.move(canvas.x + 100, canvas.y + 100);
    const wheelUntil = async (dy, done) => {
      for (let i = 0; i < 40 && !(await page.evaluate(done)); i++) {
        await page.keyboard.down("Control");
        await page.mouse.wheel(0, dy);
        await page.keyboard.up("Control");
        await page.waitForTimeout(60);
      }
      await page.waitForFunction(done);
    };
    // Red pixels on screen, counted from a screenshot decoded in the page.
    const redPixels = async () => {
      const png = (await page.screenshot({ clip: canvas })).toString("base64");
      return page.evaluate(async (data) => {
        const picture = new Image();
        picture.src = `data:image/png;base64,${data}`;
        await picture.decode();
        const c = document.createElement("canvas");
        c.width = picture.width;
        c.height = picture.height;
        const g = c.getContext("2d");
        g.drawImage(picture, 0, 0);
        const px = g.getImageData(0, 0, c.width, c.height).data;
        let red = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i] > 200 && px[i + 1] < 60 && px[i + 2] < 60) red++;
        return red / (c.width * c.height);
      }, png);
    };

    await wheelUntil(100, () => document.querySelectorAll("#canvas [data-layer=tiles] image").length > 0);
    await page.waitForFunction(() => document.querySelectorAll("#canvas [data-layer] [data-shape-id]").length === 0);
    const tiles = await page.evaluate(() => document.querySelectorAll("#canvas [data-layer=tiles] > *").length);
    assert.ok(tiles > 0 && tiles < 64, `a bounded number of tiles: ${tiles}`);
    const zoomedOut = await redPixels();
    await shot(page, "6-crowd-tiles");
    // The boxes cover about a third of the diagram's area, drawn small but filled.
    assert.ok(zoomedOut > 0.05, `the tiles show the red boxes: ${zoomedOut}`);

    await wheelUntil(-100, () => document.querySelectorAll("#canvas [data-layer] [data-shape-id]").length > 0);
    await page.waitForFunction(() => document.querySelectorAll("#canvas [data-layer=tiles] > *").length === 0);
    assert.ok((await redPixels()) > 0.05, "the shapes show the red boxes");
    await shot(page, "7-crowd-shapes");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
    assert.equal(await serve.stop(), 0);
    home.remove();
  }
});
