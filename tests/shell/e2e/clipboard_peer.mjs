// The browser side of the desktop clipboard test: a real Chromium window on the test's X display
// (DISPLAY), with the editor served by `lumbra serve` on a prepared workspace. It pastes what the
// X clipboard holds (the desktop window's copy) into the "Flow" tab, then selects and copies that
// whole tab, so that the X clipboard holds the browser's copy. It prints "copied SHAPES" and keeps
// the browser open (the browser owns the clipboard now) until its standard input closes.
// Usage: node clipboard_peer.mjs PROGRAM RECOVERY_TOOL FIXTURE
import { execFileSync } from "node:child_process";
import { startChromium, startServe, tempHome } from "./lumbra_serve.mjs";

const [program, tool, fixture] = process.argv.slice(2, 5);

const home = tempHome();
execFileSync(tool, ["seed", fixture], { env: home.env });
const serve = startServe(program, { env: home.env });
let browser;
try {
  // A window of its own right of the desktop window, on the same display and clipboard.
  browser = await startChromium({
    headless: false,
    viewport: { width: 1200, height: 760 },
    args: ["--window-position=1420,0", "--window-size=1280,860"],
  });
  const { context } = browser;
  const url = await serve.url;
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  await page.locator(".tab", { hasText: "Flow" }).click();
  await page.waitForFunction(() => document.querySelector("#canvas")?.textContent?.includes("Decide"));

  // Paste the desktop's copy: the two Flow shapes and the three from the desktop's Network tab.
  await page.mouse.click(700, 500);
  await page.keyboard.press("Control+v");
  await page.waitForFunction(() => document.querySelectorAll("#canvas [data-shape-id]").length === 5, null, {
    timeout: 20000,
  });
  if (!(await page.locator("#canvas").textContent()).includes("Gateway"))
    throw new Error("the pasted shapes are not the desktop's");

  // Copy the whole tab: the browser owns the X clipboard with its own text.
  await page.mouse.click(1100, 700);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Control+c");
  await page.waitForFunction(async () => {
    const text = await navigator.clipboard.readText();
    return text.startsWith("lumbra:clipboard:") && text.includes("Decide") && text.includes("Gateway");
  });
  console.log(`copied ${await page.locator("#canvas [data-shape-id]").count()}`);
  // Stays the clipboard's owner until the test is done with it.
  await new Promise((resolve) => {
    process.stdin.on("end", resolve);
    process.stdin.on("close", resolve);
    process.stdin.resume();
  });
} catch (error) {
  console.log(`failed: ${error.message.split("\n")[0]}`);
  process.exitCode = 1;
} finally {
  await browser?.close();
  await serve.stop();
  home.remove();
}
