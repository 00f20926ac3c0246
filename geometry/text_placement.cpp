/*
 * Works out where a shape's text goes: which font it uses, which strings become caption, body,
 * sublabel or badge, and the box or point each is drawn at. placeShapeText is the entry point.
 * Containers and groups get a caption at a named anchor or, failing that, a tag. Other shapes
 * choose among a centred wrapped caption block, separately placed caption lines and an inside body
 * block, all on the normalised box and font size. The anchor string drives both the point tables
 * of containerCaption and placeCaptionLines and the block alignment from alignmentAt.
 */
#include "geometry/text_placement.hpp"

#include "geometry/markup.hpp"
#include "geometry/outlines.hpp"

#include <algorithm>

namespace lumbra {

// Kinds that carry a body text drawn in their box.
bool hasBodyBox(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Diamond ||
         k == ShapeKind::Polygon || k == ShapeKind::Note || k == ShapeKind::Service;
}

// Kinds whose label never becomes a caption; their text is the body alone.
bool bodyOnlyKind(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Diamond ||
         k == ShapeKind::Polygon;
}

namespace {

// Notes styling applies to anything on the notes layer and to note shapes on any layer.
bool isNotes(const Shape& s) { return s.layer == Layer::Notes || s.kind == ShapeKind::Note; }

// Only the CSS variable counts, so a literal handwriting family name is not treated as sketch
// here.
bool isSketch(std::string_view family) { return family.find("--font-sketch") != std::string_view::npos; }

// Always returns at least one line: an empty string gives one empty line and a trailing line feed
// a final empty line.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    out.emplace_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A non-string value or any other string reads as horizontal.
std::string textDirectionOf(const Shape& s) {
  const Value* v = extraField(s.extra, "textDirection");
  if (v && v->isString() && (v->asString() == "vertical" || v->asString() == "vertical-upright"))
    return v->asString();
  return "horizontal";
}

// Anything but Left or Right becomes centre.
HAlign toHAlign(TextAlign a) {
  return a == TextAlign::Left ? HAlign::Left : (a == TextAlign::Right ? HAlign::Right : HAlign::Center);
}

// True for "center", "right-of-icon" and any unknown anchor, the anchors whose caption lines sit
// in the middle of the box; placeShapeText uses it to push the body down past them.
bool centreRow(std::string_view a) { // anchors placed by the last row of the caption table
  static const char* others[] = {"below",
                                 "outside-bottom-left",
                                 "outside-bottom-right",
                                 "above",
                                 "outside-top-left",
                                 "outside-top-right",
                                 "right",
                                 "left",
                                 "inside-left",
                                 "inside-right",
                                 "top-left",
                                 "top-right",
                                 "inside-top",
                                 "bottom-left",
                                 "bottom-right",
                                 "inside-bottom"};
  for (const char* o : others)
    if (a == o) return false;
  return true;
}

// Reflects a sub-box across the shape's centre for each flip. Worked: shape x 0, w 100, inner x
// 10, w 30 flipped horizontally gives x = 100 − 40 = 60.
Box mirroredBox(const Box& inner, const Shape& s) {
  Box b = inner;
  if (effectiveFlipH(s)) b.x = 2 * s.x + s.w - (b.x + b.w);
  if (effectiveFlipV(s)) b.y = 2 * s.y + s.h - (b.y + b.h);
  return b;
}

// The 0.35·F offsets put a baseline near a middle line, and F + 4 fits one line inside the top.
// "right-of-icon" follows the icon found through `lookup`, else a fixed inset from the corner.
std::optional<ContainerCaption> containerCaption(const Shape& s, const Box& b, double F,
                                                 const std::string& anchor, const ShapeLookup& lookup) {
  Point at;
  TextAnchor align = TextAnchor::Start;
  const double x = b.x, y = b.y, w = b.w, h = b.h;
  if (anchor == "right-of-icon") {
    if (ShapePtr icon = anchoredIcon(s, lookup))
      at = {icon->x + icon->w + 12, icon->y + icon->h / 2 + 0.35 * F};
    else
      at = {x + 12, y + 12 + 0.85 * F};
  } else if (anchor == "top-left")
    at = {x + 8, y + F + 4};
  else if (anchor == "top-right")
    at = {x + w - 8, y + F + 4}, align = TextAnchor::End;
  else if (anchor == "bottom-left")
    at = {x + 8, y + h - 6};
  else if (anchor == "bottom-right")
    at = {x + w - 8, y + h - 6}, align = TextAnchor::End;
  else if (anchor == "above")
    at = {x + w / 2, y - 6}, align = TextAnchor::Middle;
  else if (anchor == "below")
    at = {x + w / 2, y + h + F + 2}, align = TextAnchor::Middle;
  else if (anchor == "left")
    at = {x - 8, y + h / 2 + 0.35 * F}, align = TextAnchor::End;
  else if (anchor == "right")
    at = {x + w + 8, y + h / 2 + 0.35 * F};
  else if (anchor == "center")
    at = {x + w / 2, y + h / 2 + 0.35 * F}, align = TextAnchor::Middle;
  else if (anchor == "inside-top")
    at = {x + w / 2, y + F + 4}, align = TextAnchor::Middle;
  else if (anchor == "inside-bottom")
    at = {x + w / 2, y + h - 6}, align = TextAnchor::Middle;
  else if (anchor == "inside-left")
    at = {x + 8, y + h / 2 + 0.35 * F};
  else if (anchor == "inside-right")
    at = {x + w - 8, y + h / 2 + 0.35 * F}, align = TextAnchor::End;
  else if (anchor == "outside-top-left")
    at = {x - 6, y - 6}, align = TextAnchor::End;
  else if (anchor == "outside-top-right")
    at = {x + w + 6, y - 6};
  else if (anchor == "outside-bottom-left")
    at = {x - 6, y + h + F + 2}, align = TextAnchor::End;
  else if (anchor == "outside-bottom-right")
    at = {x + w + 6, y + h + F + 2};
  else
    return std::nullopt; // unknown: drawn as a tag
  // The hit box is at least 600 wide, spans 0.85·F above the baseline to 0.55·F below, and extends
  // according to the alignment. Worked: End alignment at x 200 on a 100-wide box gives boxX =
  // −400.
  const double boxW = std::max(600.0, w);
  const double boxX =
      align == TextAnchor::Start ? at.x : (align == TextAnchor::End ? at.x - boxW : at.x - boxW / 2);
  return ContainerCaption{stripMarkup(*s.label), at, align, {boxX, at.y - 0.85 * F, boxW, 1.4 * F}};
}

GroupTag groupTag(const Shape& s, const Box& b) {
  const bool notes = s.layer == Layer::Notes;
  GroupTag t;
  t.text = stripMarkup(*s.label);
  // The tag width is estimated at 6.5 px per UTF-16 unit plus 12 px padding, not measured. Worked:
  // "db" gives 2·6.5 + 12 = 25.
  t.rect = {b.x + 8, b.y - 9, static_cast<double>(utf16Length(t.text)) * 6.5 + 12, 18};
  t.textAt = {b.x + 14, b.y + 4};
  t.ink = notes ? "var(--notes-ink)" : "var(--accent)";
  t.fontFamily = notes ? "var(--font-sketch)" : "var(--font-mono)";
  t.fontSize = notes ? 14 : 10;
  return t;
}

} // namespace

// An explicit fontSize wins; otherwise notes get 18 and everything else 13.
double fontSizeOf(const Shape& s) { return s.fontSize ? *s.fontSize : (isNotes(s) ? 18 : 13); }

std::string fontFamilyOf(const Shape& s) {
  return s.fontFamily ? *s.fontFamily : (isNotes(s) ? "var(--font-sketch)" : "var(--font-body)");
}

bool isOutsideLabelAnchor(std::string_view a) {
  return a == "above" || a == "below" || a == "left" || a == "right" || a.starts_with("outside-");
}

// "center" and any unknown anchor map to middle and centre.
BlockAlignment alignmentAt(std::string_view a) {
  BlockAlignment out;
  out.v = (a == "top-left" || a == "inside-top" || a == "top-right")            ? VAlign::Top
          : (a == "bottom-left" || a == "inside-bottom" || a == "bottom-right") ? VAlign::Bottom
                                                                                : VAlign::Middle;
  out.h = (a == "top-left" || a == "inside-left" || a == "bottom-left")      ? HAlign::Left
          : (a == "top-right" || a == "inside-right" || a == "bottom-right") ? HAlign::Right
                                                                             : HAlign::Center;
  return out;
}

// Lines stack 1.15·F apart. Below-anchors and top anchors grow downwards from the first line;
// above- and bottom-anchors grow upwards so the last line keeps the fixed offset; side anchors
// centre the block on the middle line.
std::vector<PlacedLine> placeCaptionLines(const Box& b, std::string_view a, std::string_view plain, double F,
                                          bool hasSublabel) {
  const std::vector<std::string> lines = splitLines(plain);
  const double n = static_cast<double>(lines.size());
  const double x = b.x, y = b.y, w = b.w, h = b.h, cx = x + w / 2;
  std::vector<PlacedLine> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const double i = static_cast<double>(k);
    Point at;
    TextAnchor anchor = TextAnchor::Middle;
    const double below = y + h + F + 2 + i * 1.15 * F;
    const double above = y - 6 - (n - 1 - i) * 1.15 * F;
    // Worked: 3 lines, F 10, y 0, h 60: 30 + (−1, 0, 1)·11.5 + 3.5 gives 22, 33.5 and 45.
    const double side = y + h / 2 + (i - (n - 1) / 2) * 1.15 * F + 0.35 * F;
    const double top = y + F + 4 + i * 1.15 * F;
    const double bottom = y + h - 6 - (n - 1 - i) * 1.15 * F;
    // The final branch takes "center" and any unknown anchor, with tighter 0.95·F spacing, nudged
    // up 4 px when a sublabel sits below and down 4 px otherwise.
    if (a == "below")
      at = {cx, below};
    else if (a == "outside-bottom-left")
      at = {x - 6, below}, anchor = TextAnchor::End;
    else if (a == "outside-bottom-right")
      at = {x + w + 6, below}, anchor = TextAnchor::Start;
    else if (a == "above")
      at = {cx, above};
    else if (a == "outside-top-left")
      at = {x - 6, above}, anchor = TextAnchor::End;
    else if (a == "outside-top-right")
      at = {x + w + 6, above}, anchor = TextAnchor::Start;
    else if (a == "right")
      at = {x + w + 8, side}, anchor = TextAnchor::Start;
    else if (a == "left")
      at = {x - 8, side}, anchor = TextAnchor::End;
    else if (a == "inside-left")
      at = {x + 8, side}, anchor = TextAnchor::Start;
    else if (a == "inside-right")
      at = {x + w - 8, side}, anchor = TextAnchor::End;
    else if (a == "top-left")
      at = {x + 8, top}, anchor = TextAnchor::Start;
    else if (a == "top-right")
      at = {x + w - 8, top}, anchor = TextAnchor::End;
    else if (a == "inside-top")
      at = {cx, top};
    else if (a == "bottom-left")
      at = {x + 8, bottom}, anchor = TextAnchor::Start;
    else if (a == "bottom-right")
      at = {x + w - 8, bottom}, anchor = TextAnchor::End;
    else if (a == "inside-bottom")
      at = {cx, bottom};
    else
      at = {cx, y + h / 2 + (hasSublabel ? -4 : 4) + (i - (n - 1) / 2) * 0.95 * F};
    out.push_back({lines[k], at, anchor});
  }
  return out;
}

ShapeText placeShapeText(const Shape& s, const ShapeLookup& lookup) {
  ShapeText out;
  // Works on the normalised box, so a shape with a negative width or height places its text as if
  // drawn the right way up.
  const Box b = normalizedBox(boxOf(s));
  const double F = fontSizeOf(s);
  out.fontSize = F;
  out.fontFamily = fontFamilyOf(s);
  const bool pictured = s.kind == ShapeKind::Icon || s.kind == ShapeKind::Image;
  const bool notes = s.layer == Layer::Notes;
  const bool hasSublabel = s.sublabel && !s.sublabel->empty();

  // Containers and groups: caption or tag only.
  if (s.kind == ShapeKind::Container || s.kind == ShapeKind::Group) {
    // Containers caption beside their icon by default and groups in the middle; a group always
    // gets a tag, since only containers try a caption, and a container with an unknown anchor
    // falls back to a tag too.
    out.anchor = s.labelAnchor.value_or(s.kind == ShapeKind::Container ? "right-of-icon" : "center");
    if (s.label && !s.label->empty()) {
      if (s.kind == ShapeKind::Container)
        out.containerCaption = containerCaption(s, b, F, out.anchor, lookup);
      if (!out.containerCaption) out.groupTag = groupTag(s, b);
    }
    return out;
  }

  // Icons and images default to a caption below the picture, everything else to the centre.
  out.anchor = s.labelAnchor.value_or(pictured ? "below" : "center");
  const bool outside = isOutsideLabelAnchor(out.anchor);
  const bool bodyKind = hasBodyBox(s.kind);
  const bool hasBody = s.body && !s.body->empty();
  // The body moves outside only for an outside anchor, on a body kind with a non-empty body, and
  // when the label cannot take that spot: always for body-only kinds, otherwise only without a
  // label.
  const bool bodyOutside =
      outside && bodyKind && hasBody && (bodyOnlyKind(s.kind) || !s.label || s.label->empty());
  // A present but empty body still counts as inside, so its block is emitted anyway.
  const bool bodyInside = bodyKind && s.body && !bodyOutside;
  const std::string direction = textDirectionOf(s);

  std::optional<std::string> caption;
  if (bodyOutside)
    caption = *s.body;
  else if (!bodyOnlyKind(s.kind) && s.kind != ShapeKind::Table && s.label && !s.label->empty())
    caption = *s.label;

  // An auto-sized text shape draws its caption as one text block filling its box, wrapping only
  // when auto-size is Off, and the caption is consumed so nothing below places it again.
  if (s.kind == ShapeKind::Text && s.autoSize && caption) {
    TextBlock t;
    t.text = *caption;
    t.box = b;
    t.padLeft = t.padRight = 4;
    t.h = toHAlign(s.textAlign.value_or(TextAlign::Center));
    t.wrap = *s.autoSize == AutoSize::Off;
    t.direction = direction;
    out.textBox = std::move(t);
    caption.reset();
  }
  bool centredCaption = false;
  // A centre caption with no inside body becomes a wrapped block in the box; sketch fonts keep
  // regular weight, others 500.
  if (caption && out.anchor == "center" && !bodyInside) {
    TextBlock t;
    t.text = *caption;
    t.box = b;
    t.padTop = t.padBottom = 4;
    t.padLeft = t.padRight = 8;
    t.weight = isSketch(out.fontFamily) ? 400 : 500;
    out.caption = std::move(t);
    centredCaption = true;
  } else if (caption) {
    // Placed lines are plain strings: markup is stripped before splitting at line feeds.
    out.captionLines = placeCaptionLines(b, out.anchor, stripMarkup(*caption), F, hasSublabel);
    centredCaption = centreRow(out.anchor);
  }

  if (bodyInside) {
    TextBlock t;
    t.text = *s.body;
    t.box = b;
    // A preset callout without at least three custom vertices draws its body in the callout's body
    // area rather than the whole box, mirrored with the shape's flips.
    if (s.kind == ShapeKind::Polygon && s.polygonPreset == "callout" &&
        !(s.polygonVertices && s.polygonVertices->size() >= 3))
      t.box = mirroredBox(calloutGeometry(boxOf(s), calloutParams(s)).body, s);
    const BlockAlignment a = alignmentAt(out.anchor);
    t.h = a.h;
    t.v = a.v;
    if (s.textAlign) t.h = toHAlign(*s.textAlign);
    // 22 px top padding clears a caption that sits in the middle of the box as well.
    t.padTop = centredCaption ? 22 : 6;
    t.padBottom = 6;
    t.padLeft = t.padRight = 8;
    t.weight = 400;
    t.lineHeight = 1.3;
    t.direction = direction;
    out.body = std::move(t);
  }

  // Racks, rack units and notation shapes never show a sublabel.
  const bool noSublabel = s.kind == ShapeKind::Rack || s.rackUnit || s.notation;
  if (hasSublabel && !noSublabel)
    out.sublabel = Sublabel{*s.sublabel,
                            {b.x + b.w / 2, b.y + b.h / 2 + 14},
                            notes ? "var(--font-sketch)" : "var(--font-mono)",
                            notes ? 14.0 : 10.0,
                            "var(--ink-muted)"};

  if (s.kind == ShapeKind::Service && s.icon && !s.icon->empty()) {
    ServiceBadge badge;
    badge.text = *s.icon;
    // An 18 px square inset 10 and 8 px from the box corner; the text point is relative to that
    // square.
    badge.rect = {b.x + 10, b.y + 8, 18, 18};
    badge.textAt = {9, 13};
    badge.ink = notes ? "var(--notes-ink)" : "var(--accent)";
    badge.opacity = notes ? 0.85 : 1;
    out.badge = std::move(badge);
  }
  return out;
}

} // namespace lumbra
