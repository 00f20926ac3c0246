// The palette's search against answers that come late, as they do from a busy engine.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PaletteSearch } from "../../../assets/src/page/components/Palette";
import type { PaletteRow } from "../../../assets/src/page/protocol";

const row = (id: string): PaletteRow => ({ kind: "command", id, label: id, hint: "", tag: "cmd" });
const everything = [row("new-workspace"), row("insert-rect")];
const rectangles = [row("insert-rect")];

/** A search whose answers the test gives, query by query, in any order. */
function lateEngine() {
  const pending = new Map<string, (rows: PaletteRow[]) => void>();
  const shown: string[][] = [];
  const ran: string[] = [];
  const search = new PaletteSearch(
    (query) => new Promise((resolve) => pending.set(query, resolve)),
    (rows) => shown.push(rows.map((r) => r.id)),
    (r) => ran.push(r.id),
  );
  const answer = async (query: string, rows: PaletteRow[]) => {
    pending.get(query)?.(rows);
    await new Promise((resolve) => setImmediate(resolve));
  };
  return { search, answer, shown, ran };
}

test("Enter before the answer for the typed text runs that answer's first row", async () => {
  const cases: { name: string; order: [string, PaletteRow[]][] }[] = [
    { name: "the empty search answers first", order: [["", everything], ["rect", rectangles]] },
    { name: "the typed search answers first", order: [["rect", rectangles], ["", everything]] },
  ];
  for (const { name, order } of cases) {
    const { search, answer, shown, ran } = lateEngine();
    search.ask("");
    search.ask("rect");
    search.enter("rect", 0);
    for (const [query, rows] of order) await answer(query, rows);
    assert.deepEqual(ran, ["insert-rect"], name);
    assert.deepEqual(shown, [["insert-rect"]], `${name}: an answer overtaken by a newer query is not shown`);
  }
});

test("Enter on answered rows runs the highlighted one, once", async () => {
  const { search, answer, ran } = lateEngine();
  search.ask("");
  await answer("", everything);
  search.enter("", 1);
  assert.deepEqual(ran, ["insert-rect"]);
  // Nothing waits for a later answer.
  search.ask("new");
  await answer("new", [row("new-workspace")]);
  assert.deepEqual(ran, ["insert-rect"]);
  // No rows: nothing runs, now or later.
  search.ask("zzz");
  await answer("zzz", []);
  search.enter("zzz", 0);
  assert.deepEqual(ran, ["insert-rect"]);
});

test("Enter with text the search has not been asked for yet asks for it and runs its first row", async () => {
  // The field's input event and the key can come before the page has asked for the new text.
  const { search, answer, ran } = lateEngine();
  search.ask("");
  await answer("", everything);
  search.enter("rectangle", 0);
  assert.deepEqual(ran, []);
  await answer("rectangle", rectangles);
  assert.deepEqual(ran, ["insert-rect"]);
});
