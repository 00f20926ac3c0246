// Keys typed between the key that opens the palette and the palette's search field: the palette
// opens once the engine has answered that key, and a person typing "rect" and Enter right after
// it means the search, not the canvas's tool keys.

/** The facts of a key event that decide whether it is text for the search. */
export interface TypedKey {
  key: string;
  code: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  /** The focus is in a text field: the key is that field's. */
  inForm: boolean;
}

/** How long after the opening key keys are kept for the palette; after that they go on as usual. */
const waitMs = 1000;

export class TypeAhead {
  private pending: { text: string; enter: boolean; until: number } | null = null;
  // Keys whose key-down was kept: their key-up is kept too.
  private readonly kept = new Set<string>();

  /** The key that opens the palette was pressed at `now` (ms). */
  start(now: number): void {
    this.pending = { text: "", enter: false, until: now + waitMs };
  }

  /** Whether the key is kept for the palette (the caller keeps it from the engine). A key-up
   * follows its key-down wherever the focus is by then. */
  take(type: string, k: TypedKey, now: number): boolean {
    if (type === "keyup") return this.kept.delete(k.code);
    const p = this.pending;
    if (!p || now > p.until) {
      this.pending = null;
      return false;
    }
    if (k.inForm || k.ctrl || k.meta || k.alt) return false;
    if (k.key === "Escape") {
      this.pending = null;
      return false;
    }
    if (k.key === "Enter") p.enter = true;
    else if (k.key === "Backspace") p.text = [...p.text].slice(0, -1).join("");
    else if ([...k.key].length === 1) p.text += k.key;
    else return false;
    this.kept.add(k.code);
    return true;
  }

  /** What was typed for the search field that now has the focus; keys go on as usual from now. */
  claim(): { text: string; enter: boolean } {
    const typed = this.pending ?? { text: "", enter: false };
    this.pending = null;
    return { text: typed.text, enter: typed.enter };
  }
}
