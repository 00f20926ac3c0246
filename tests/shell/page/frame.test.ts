// The frame's measures and the key decision the page makes before the engine answers.
import assert from "node:assert/strict";
import { test } from "node:test";
import { layoutVariables } from "../../../assets/src/page/components/App";
import { tabBarMetrics } from "../../../assets/src/page/components/TabBar";
import { decidingEntry, type KeyFacts } from "../../../assets/src/page/keys";
import type { KeymapEntry } from "../../../assets/src/page/protocol";

test("tab bar metrics follow the height setting and the text scale", () => {
  const cases: [number, number, ReturnType<typeof tabBarMetrics>][] = [
    [22, 1, { bar: 22, content: 18, tab: 14, font: 10, button: 12, glyph: 10 }],
    [40, 1, { bar: 40, content: 36, tab: 32, font: 18, button: 27, glyph: 18 }],
    [16, 1.5, { bar: 24, content: 18, tab: 18, font: 15, button: 18, glyph: 15 }],
    [240, 1, { bar: 240, content: 236, tab: 232, font: 18, button: 36, glyph: 24 }],
  ];
  for (const [height, scale, expected] of cases) assert.deepEqual(tabBarMetrics(height, scale), expected, `${height} × ${scale}`);
});

test("layout variables keep floating chrome clear of the tab bar", () => {
  assert.deepEqual(layoutVariables(22, false, 1), {
    "--lumbra-dock-bottom-tight": "25px",
    "--lumbra-dock-bottom-edge": "24px",
    "--lumbra-dock-bottom-cta": "85px",
    "--lumbra-side-bottom": "82px",
    "--lumbra-tabs-h": "22px",
  });
  // Collapsed: chrome sits 14 px above the bottom edge.
  assert.equal(layoutVariables(22, true, 1)["--lumbra-dock-bottom-tight"], "14px");
  assert.equal(layoutVariables(22, true, 1.3)["--lumbra-side-bottom"], "88px");
  assert.equal(layoutVariables(30, false, 1.15)["--lumbra-tabs-h"], "35px");
});

const keymap: KeymapEntry[] = [
  { id: "toggle-theme", label: "", test: { keys: ["d"], mod: true, shift: true }, allowInForm: true, allowInDialog: true, edits: false },
  { id: "palette", label: "", test: { keys: ["k"], mod: true }, allowInForm: false, allowInDialog: true, edits: false },
  { id: "undo", label: "", test: { keys: ["z"], mod: true, shift: false }, allowInForm: false, allowInDialog: true, edits: true },
  { id: "redo-shift-z", label: "", test: { keys: ["z"], mod: true, shift: true }, allowInForm: false, allowInDialog: true, edits: true },
  { id: "toggle-library", label: "", test: { keys: ["s"], mod: false, shift: false }, allowInForm: false, allowInDialog: false, edits: false },
  { id: "new-diagram", label: "", test: { codes: ["KeyN"], mod: true, alt: true }, allowInForm: false, allowInDialog: true, edits: true },
];
const key = (k: Partial<KeyFacts>): KeyFacts => ({
  key: "",
  code: "",
  shift: false,
  alt: false,
  ctrl: false,
  meta: false,
  inForm: false,
  inDialog: false,
  ...k,
});

test("the deciding entry follows the table's order, focus and modifier rules", () => {
  const cases: [Partial<KeyFacts>, string | null][] = [
    [{ key: "Z", ctrl: true, shift: true }, "redo-shift-z"],
    [{ key: "z", meta: true }, "undo"],
    [{ key: "D", ctrl: true, shift: true, inForm: true }, "toggle-theme"],
    [{ key: "k", ctrl: true, inForm: true }, null],
    [{ key: "s" }, "toggle-library"],
    [{ key: "s", inDialog: true }, null],
    [{ key: "s", shift: true }, null],
    [{ key: "ñ", code: "KeyN", ctrl: true, alt: true }, "new-diagram"],
  ];
  for (const [facts, expected] of cases) assert.equal(decidingEntry(keymap, key(facts))?.id ?? null, expected, JSON.stringify(facts));
});
