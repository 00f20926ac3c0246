// The interface's icons: one outline set, only the icons in use, bundled as text and drawn inline
// (the page stays offline and within its content security policy).
import alignCenter from "lucide-static/icons/align-center.svg";
import alignLeft from "lucide-static/icons/align-left.svg";
import alignRight from "lucide-static/icons/align-right.svg";
import arrowDown from "lucide-static/icons/arrow-down.svg";
import arrowUp from "lucide-static/icons/arrow-up.svg";
import arrowUpRight from "lucide-static/icons/arrow-up-right.svg";
import bringToFront from "lucide-static/icons/bring-to-front.svg";
import chevronDown from "lucide-static/icons/chevron-down.svg";
import chevronRight from "lucide-static/icons/chevron-right.svg";
import circle from "lucide-static/icons/circle.svg";
import diamond from "lucide-static/icons/diamond.svg";
import menu from "lucide-static/icons/menu.svg";
import minus from "lucide-static/icons/minus.svg";
import mousePointer from "lucide-static/icons/mouse-pointer-2.svg";
import panelBottomOpen from "lucide-static/icons/panel-bottom-open.svg";
import penLine from "lucide-static/icons/pen-line.svg";
import pin from "lucide-static/icons/pin.svg";
import plus from "lucide-static/icons/plus.svg";
import replaceAll from "lucide-static/icons/replace-all.svg";
import search from "lucide-static/icons/search.svg";
import sendToBack from "lucide-static/icons/send-to-back.svg";
import settings from "lucide-static/icons/settings.svg";
import sparkles from "lucide-static/icons/sparkles.svg";
import square from "lucide-static/icons/square.svg";
import squareDashed from "lucide-static/icons/square-dashed.svg";
import stickyNote from "lucide-static/icons/sticky-note.svg";
import table from "lucide-static/icons/table.svg";
import type from "lucide-static/icons/type.svg";
import x from "lucide-static/icons/x.svg";

const icons: Record<string, string> = {
  cursor: mousePointer,
  rect: square,
  ellipse: circle,
  diamond,
  arrow: arrowUpRight,
  line: minus,
  text: type,
  container: squareDashed,
  pen: penLine,
  laser: sparkles,
  table,
  note: stickyNote,
  menu,
  plus,
  close: x,
  pin,
  settings,
  search,
  "chevron-down": chevronDown,
  "chevron-right": chevronRight,
  "align-left": alignLeft,
  "align-center": alignCenter,
  "align-right": alignRight,
  "arrow-up": arrowUp,
  "arrow-down": arrowDown,
  "bring-to-front": bringToFront,
  "send-to-back": sendToBack,
  "replace-all": replaceAll,
  "panel-bottom-open": panelBottomOpen,
};

// The licence comment and the fixed size go; the size comes from CSS.
const cleaned = new Map<string, string>();
function markup(name: string): string {
  let svg = cleaned.get(name);
  if (svg === undefined) {
    svg = (icons[name] ?? icons.rect)
      .replace(/<!--[\s\S]*?-->/g, "")
      .replace(/\s(width|height)="24"/g, "")
      .trim();
    cleaned.set(name, svg);
  }
  return svg;
}

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <span
      class="icon"
      aria-hidden="true"
      style={{ width: `${size}px`, height: `${size}px` }}
      dangerouslySetInnerHTML={{ __html: markup(name) }}
    />
  );
}
