// Keys typed while the palette opens: kept for its search field, as a person typed them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { TypeAhead, type TypedKey } from "../../../assets/src/page/type_ahead";

const key = (k: string, more: Partial<TypedKey> = {}): TypedKey => ({
  key: k,
  code: k.length === 1 ? `Key${k.toUpperCase()}` : k,
  ctrl: false,
  meta: false,
  alt: false,
  inForm: false,
  ...more,
});

/** Types `keys` (down and up) from time `at`; which key-downs were kept. */
function type(t: TypeAhead, keys: TypedKey[], at = 0): boolean[] {
  return keys.map((k) => {
    const kept = t.take("keydown", k, at);
    assert.equal(t.take("keyup", k, at), kept, `${k.key}: its key-up goes where its key-down went`);
    return kept;
  });
}

test("text, corrections and Enter typed while the palette opens are its search", () => {
  const t = new TypeAhead();
  t.start(0);
  assert.deepEqual(type(t, [key("r"), key("E", { code: "KeyE" }), key("x"), key("Backspace"), key("c"), key("t"), key("Enter")]), [
    true, true, true, true, true, true, true,
  ]);
  assert.deepEqual(t.claim(), { text: "rEct", enter: true });
  // Claimed: the next keys go to the canvas as usual.
  assert.deepEqual(type(t, [key("r")]), [false]);
  assert.deepEqual(t.claim(), { text: "", enter: false });
});

test("keys the palette does not take go on as usual", () => {
  const cases: [string, TypedKey[], boolean[], { text: string; enter: boolean }][] = [
    ["shortcuts with a modifier", [key("z", { ctrl: true }), key("a")], [false, true], { text: "a", enter: false }],
    ["keys that are not text", [key("ArrowDown"), key("Shift"), key("é")], [false, false, true], { text: "é", enter: false }],
    ["Escape gives up", [key("a"), key("Escape"), key("b")], [true, false, false], { text: "", enter: false }],
  ];
  for (const [name, keys, kept, claimed] of cases) {
    const t = new TypeAhead();
    t.start(0);
    assert.deepEqual(type(t, keys), kept, name);
    assert.deepEqual(t.claim(), claimed, name);
  }
  // Nothing is kept unless the palette's key started it, nor a second after it.
  assert.deepEqual(type(new TypeAhead(), [key("r")]), [false]);
  const late = new TypeAhead();
  late.start(0);
  assert.deepEqual(type(late, [key("r")], 1001), [false]);
  assert.deepEqual(late.claim(), { text: "", enter: false });
});
