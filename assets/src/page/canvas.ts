// The canvas: applies the engine's keyed SVG fragment patches through a key → element map, and
// the view transform the engine publishes. Fragments of one patch are parsed in one pass.
import type { CanvasPatch } from "./protocol";

const svgNamespace = "http://www.w3.org/2000/svg";

export class CanvasSurface {
  private keyed = new Map<string, Element>();
  private context: Element;
  // The view as last shown, and the elements it was given to (a new root starts over).
  private shown?: { viewport: Element; scaled: Element; backdrop?: Element; zoom: number; x: number; y: number };

  constructor(private readonly root: Element) {
    const doc = root.ownerDocument;
    this.context = doc.createElementNS(svgNamespace, "svg");
  }

  get(key: string): Element | undefined {
    return this.keyed.get(key);
  }

  /** Number of keyed elements (what the engine mounted). */
  get size(): number {
    return this.keyed.size;
  }

  private index(element: Element): void {
    const key = element.getAttribute("data-key");
    if (key !== null) this.keyed.set(key, element);
    for (const inner of element.querySelectorAll("[data-key]")) this.keyed.set(inner.getAttribute("data-key")!, inner);
  }

  private unindex(element: Element): void {
    const drop = (e: Element) => {
      const key = e.getAttribute("data-key");
      if (key !== null && this.keyed.get(key) === e) this.keyed.delete(key);
    };
    drop(element);
    for (const inner of element.querySelectorAll("[data-key]")) drop(inner);
  }

  /** Parses every fragment at once: each in a wrapper group, unwrapped when it has one element. */
  private parse(svgs: string[]): (Element | null)[] {
    if (svgs.length === 0) return [];
    const doc = this.root.ownerDocument;
    const range = doc.createRange();
    // Fragments are SVG: parse them in the context of an <svg> element (foreign content rules).
    range.selectNodeContents(this.context);
    const text = svgs.map((svg) => `<g>${svg}</g>`).join("");
    const fragment = range.createContextualFragment(text);
    const out: (Element | null)[] = [];
    for (const wrapper of Array.from(fragment.children)) {
      const only = wrapper.childElementCount === 1 && wrapper.childNodes.length === 1 ? wrapper.firstElementChild : null;
      out.push(only ?? wrapper);
    }
    while (out.length < svgs.length) out.push(null);
    return out;
  }

  apply(patch: CanvasPatch): void {
    for (const key of patch.remove ?? []) {
      const element = this.keyed.get(key);
      if (!element) continue;
      this.unindex(element);
      element.remove();
    }
    const upsert = patch.upsert ?? [];
    const parsed = this.parse(upsert.map((f) => f.svg));
    upsert.forEach((fragment, i) => {
      const element = parsed[i];
      if (!element) return;
      element.setAttribute("data-key", fragment.key);
      const existing = this.keyed.get(fragment.key);
      if (existing && existing.isConnected) {
        this.unindex(existing);
        existing.replaceWith(element);
      } else {
        const parent = fragment.parent === undefined ? this.root : (this.keyed.get(fragment.parent) ?? this.root);
        const next = fragment.before === undefined ? undefined : this.keyed.get(fragment.before);
        if (next?.parentElement === parent) parent.insertBefore(element, next);
        else parent.appendChild(element);
      }
      this.index(element);
    });
    // Each listed element moves to the end of its own parent, so siblings end in the listed order.
    for (const key of patch.order ?? []) {
      const element = this.keyed.get(key);
      element?.parentElement?.appendChild(element);
    }
  }

  /** The engine's view transform: screen = diagram × zoom + pan. The pan is a CSS translation of
   * the viewport group, which the browser keeps as a layer of its own, so a pan moves pixels
   * already drawn; the zoom scales the group inside it, which draws the content again. */
  setView(zoom: number, pan: { x: number; y: number }): void {
    const viewport = this.keyed.get("viewport") as SVGGElement | undefined;
    const scaled = this.keyed.get("view-scale");
    const backdrop = this.keyed.get("backdrop");
    const shown = this.shown;
    if (!viewport || !scaled) return;
    const same = shown?.viewport === viewport && shown.scaled === scaled && shown.backdrop === backdrop;
    if (same && shown.zoom === zoom && shown.x === pan.x && shown.y === pan.y) return;
    viewport.style.transform = `translate(${pan.x}px, ${pan.y}px)`;
    if (!shown || shown.scaled !== scaled || shown.zoom !== zoom) scaled.setAttribute("transform", `scale(${zoom})`);
    const transform = `translate(${pan.x} ${pan.y}) scale(${zoom})`;
    for (const pattern of this.root.querySelectorAll("[data-follow-view]"))
      pattern.setAttribute("patternTransform", transform);
    this.shown = { viewport, scaled, backdrop, zoom, x: pan.x, y: pan.y };
  }
}
