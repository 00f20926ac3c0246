// Bundles the page and the injected bridge script into OUTDIR (the CMake build does the same).
import { build } from "esbuild";
import { mkdirSync, copyFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const outdir = process.argv[2] ?? "../build/page";
const common = {
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  legalComments: "none",
  loader: { ".svg": "text" },
  tsconfig: "tsconfig.json",
};
mkdirSync(outdir, { recursive: true });
await build({ ...common, entryPoints: ["src/page/main.tsx"], outfile: join(outdir, "app.js") });
await build({ ...common, entryPoints: ["src/bridge/inject.ts"], outfile: join(outdir, "bridge.js") });
for (const name of readdirSync("static")) copyFileSync(join("static", name), join(outdir, name));
