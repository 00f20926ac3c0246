/*
 * Builds new shapes for the drawing tools and picks sizes, positions and seeds for inserted ones.
 * shapeForTool fills the geometry from the normalized box, the active layer and the seed, then
 * sets fields per kind. Rect, ellipse, diamond, text and table also take the remembered style
 * through applyStyle. defaultToolBox gives insertion sizes, placeNearCentre nudges a position off
 * occupied corners, and newSeed scales a random number to an integer.
 */
#include "app/shape_factory.hpp"

#include <cmath>

namespace lumbra {

namespace {

std::optional<std::string> textField(const Fields& style, std::string_view key) {
  const Value* v = findField(style, key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

// NaN, infinities and non-numbers all count as unset, so a bad stored value never reaches a shape.
std::optional<double> numberField(const Fields& style, std::string_view key) {
  const Value* v = findField(style, key);
  if (!v || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  return v->asNumber();
}

// The remembered style of new shapes: the fields that are set.
void applyStyle(Shape& s, const Fields& style) {
  if (auto v = textField(style, "fill")) s.fill = *v;
  if (auto v = textField(style, "stroke")) s.stroke = *v;
  // A negative stroke width is ignored and zero is kept, while a font size must be strictly
  // positive.
  if (auto v = numberField(style, "strokeWidth"); v && *v >= 0) s.strokeWidth = *v;
  if (auto v = textField(style, "fontFamily")) s.fontFamily = *v;
  if (auto v = numberField(style, "fontSize"); v && *v > 0) s.fontSize = *v;
  if (auto v = textField(style, "textColor")) s.textColor = *v;
  // An alignment that parseTextAlign does not recognise leaves textAlign unchanged.
  if (auto v = textField(style, "textAlign"))
    if (auto align = parseTextAlign(*v)) s.textAlign = *align;
}

} // namespace

std::optional<Box> defaultToolBox(std::string_view tool) {
  if (tool == "rect" || tool == "ellipse" || tool == "diamond") return Box{0, 0, 120, 90};
  if (tool == "container") return Box{0, 0, 260, 160};
  if (tool == "note") return Box{0, 0, 160, 160};
  if (tool == "table") return Box{0, 0, 240, 90};
  // Text gets an empty box, which shapeForTool turns into auto-sized text.
  if (tool == "text") return Box{0, 0, 0, 0};
  return std::nullopt;
}

ShapePtr shapeForTool(std::string_view tool, const Box& box, const EditorState& state, double seed) {
  auto s = std::make_shared<Shape>();
  const Box b = normalizedBox(box);
  s->x = b.x;
  s->y = b.y;
  s->w = b.w;
  s->h = b.h;
  s->layer = state.activeLayer;
  s->seed = seed;
  s->label = "";
  const Fields& style = state.prefs.lastStyles;
  if (tool == "rect" || tool == "ellipse" || tool == "diamond") {
    s->kind = tool == "rect" ? ShapeKind::Rect : tool == "ellipse" ? ShapeKind::Ellipse : ShapeKind::Diamond;
    applyStyle(*s, style);
  } else if (tool == "container") {
    s->kind = ShapeKind::Container;
    s->strokeStyle = StrokeStyle::Dashed;
    // Containers take only the remembered corner radius, not the rest of the style.
    if (auto r = numberField(style, "cornerRadius"); r && *r >= 0) s->cornerRadius = *r;
  } else if (tool == "text") {
    s->kind = ShapeKind::Text;
    s->label = "text";
    applyStyle(*s, style);
    // A text placed without a box sizes itself to its words.
    if (b.w == 0 && b.h == 0) s->autoSize = AutoSize::On;
  } else if (tool == "note") {
    s->kind = ShapeKind::Note;
    // Notes always go on the Notes layer, overriding the active layer set above.
    s->layer = Layer::Notes;
  } else if (tool == "table") {
    s->kind = ShapeKind::Table;
    // Tables are at least 120 by 60, so a small drag of 40 by 30 gives 120 by 60.
    s->w = std::max(s->w, 120.0);
    s->h = std::max(s->h, 60.0);
    s->rows = 3;
    s->cols = 3;
    applyStyle(*s, style);
  } else {
    // An unknown tool returns null before any id is made.
    return nullptr;
  }
  s->id = newId(tool);
  return s;
}

Point placeNearCentre(Point centre, double w, double h, ShapeView shapes) {
  Point at{centre.x - w / 2, centre.y - h / 2};
  // Example: centre (100,100) with size 40 by 20 starts at (80,90). If a shape sits there, it
  // tries (104,114), and so on. After 12 moves the last position is returned even if it is taken.
  for (int moves = 0; moves < 12; ++moves) {
    bool taken = false;
    for (const auto& s : shapes)
      if (std::abs(s->x - at.x) <= 0.5 && std::abs(s->y - at.y) <= 0.5) {
        taken = true;
        break;
      }
    if (!taken) break;
    at.x += 24;
    at.y += 24;
  }
  return at;
}

double newSeed(const std::function<double()>& random) {
  // Example: 0.5 gives 500000. Clamping below 1 keeps the result at 999999 or less, and sources
  // outside [0, 1) still land in 0 to 999999.
  return std::floor(std::clamp(random(), 0.0, 0.999999999) * 1000000);
}

} // namespace lumbra
