// Which command a key-down would run, decided from the engine's published key map so that the
// browser's own action can be suppressed while the event is still being dispatched. The engine
// decides again with the same table when the key arrives.
import type { KeymapEntry, KeyTestData } from "./protocol";

export interface KeyFacts {
  key: string;
  code: string;
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  inForm: boolean;
  inDialog: boolean;
}

export function testMatches(test: KeyTestData, k: KeyFacts): boolean {
  const key = k.key.toLowerCase();
  const hit = (test.keys ?? []).includes(key) || (test.codes ?? []).includes(k.code);
  if (!hit) return false;
  const mod = k.ctrl || k.meta;
  if (test.mod !== undefined && test.mod !== mod) return false;
  if (test.shift !== undefined && test.shift !== k.shift) return false;
  if (test.alt !== undefined && test.alt !== k.alt) return false;
  return true;
}

/** The entry that decides a key, following the dispatch rules; null when none takes it. */
export function decidingEntry(keymap: KeymapEntry[], k: KeyFacts): KeymapEntry | null {
  for (const entry of keymap) {
    if (!testMatches(entry.test, k)) continue;
    if (k.inForm && !entry.allowInForm) continue;
    if (k.inDialog && !k.inForm && !entry.allowInDialog && !(k.ctrl || k.meta || k.alt)) continue;
    return entry;
  }
  return null;
}

/** Where the focus is, as the dispatch rules see it. */
export function focusFacts(target: EventTarget | null): { inForm: boolean; inDialog: boolean } {
  const el = target instanceof Element ? target : null;
  if (!el) return { inForm: false, inDialog: false };
  const tag = el.tagName.toLowerCase();
  const inForm = tag === "input" || tag === "textarea" || tag === "select" || (el as HTMLElement).isContentEditable;
  const inDialog =
    !inForm &&
    el.closest('[role="dialog"], [role="menu"], [role="menuitem"], [data-keybinding-scope="dialog"]') !== null;
  return { inForm, inDialog };
}
