// Shared by the end-to-end test and the round-trip benchmark: starts `lumbra serve` and a
// headless Debian Chromium with a fresh profile (playwright-core, no downloaded browser).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const assetsDir = process.env.LUMBRA_ASSETS ?? join(here, "../../../assets");
const { chromium } = createRequire(join(assetsDir, "package.json"))("playwright-core");

/** A fresh home for recovery data and preferences: XDG_DATA_HOME and XDG_CONFIG_HOME inside it. */
export function tempHome() {
  const root = mkdtempSync(join(tmpdir(), "lumbra-e2e-"));
  const env = { ...process.env, XDG_DATA_HOME: join(root, "data"), XDG_CONFIG_HOME: join(root, "config") };
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** Starts `PROGRAM serve --port PORT [ARGS…]` (0: any free port) with `env` and resolves with the
 * process and the URL it printed. Without `env` the editor keeps its data in a temporary home. */
export function startServe(program, { env, port = 0, args = [] } = {}) {
  let home = null;
  if (!env) {
    home = tempHome();
    env = home.env;
  }
  const child = spawn(program, ["serve", "--port", String(port), ...args], { stdio: ["ignore", "pipe", "pipe"], env });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) resolve(line.trim());
    });
    child.on("exit", (code) => reject(new Error(`lumbra serve ended with ${code}: ${stderr}`)));
    setTimeout(() => reject(new Error("lumbra serve printed no URL")), 15000).unref();
  });
  const stop = (signal = "SIGTERM") =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        home?.remove();
        return resolve(child.exitCode ?? child.signalCode);
      }
      child.once("exit", (code, sig) => {
        home?.remove();
        resolve(code ?? sig);
      });
      child.kill(signal);
    });
  return { child, url, stop, stderr: () => stderr };
}

/** Debian's Chromium with a fresh profile directory; `close()` removes the profile. Headless unless
 * `headless` is false (a window on $DISPLAY, with `args` such as its position and `viewport`). */
export async function startChromium({ headless = true, args = [], viewport } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.LUMBRA_CHROMIUM ?? "/usr/bin/chromium",
    headless,
    ...(viewport ? { viewport } : {}),
    args: [
      ...(headless ? ["--headless"] : []),
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
