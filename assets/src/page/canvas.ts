// Applies the engine's keyed SVG fragment patches to the canvas container.
import type { CanvasPatch } from "./protocol";

const svgNamespace = "http://www.w3.org/2000/svg";

function parseFragment(doc: Document, svg: string): Element | null {
  const parsed = new DOMParser().parseFromString(`<svg xmlns="${svgNamespace}">${svg}</svg>`, "image/svg+xml");
  const element = parsed.documentElement.firstElementChild;
  if (!element || parsed.getElementsByTagName("parsererror").length > 0) return null;
  return doc.importNode(element, true);
}

function findKeyed(root: Element, key: string): Element | null {
  return root.querySelector(`[data-key="${CSS.escape(key)}"]`);
}

export function applyCanvasPatch(root: Element, patch: CanvasPatch): void {
  for (const key of patch.remove ?? []) findKeyed(root, key)?.remove();
  for (const fragment of patch.upsert ?? []) {
    const element = parseFragment(root.ownerDocument, fragment.svg);
    if (!element) continue;
    element.setAttribute("data-key", fragment.key);
    const existing = findKeyed(root, fragment.key);
    if (existing) {
      existing.replaceWith(element);
      continue;
    }
    const parent = fragment.parent === undefined ? root : findKeyed(root, fragment.parent);
    (parent ?? root).appendChild(element);
  }
  // Each listed element moves to the end of its own parent, so siblings end in the listed order.
  for (const key of patch.order ?? []) {
    const element = findKeyed(root, key);
    element?.parentElement?.appendChild(element);
  }
}
