// Text shapes: the body folded into the label, and sizes fitted to the measured text.
#include "model/validation.hpp"
#include "model/validation_p.hpp"

#include <algorithm>

namespace lumbra {

namespace detail {

// For a text shape that has a body, returns a copy in which the body becomes the label when the
// label is absent or empty, and is dropped otherwise. Any other shape comes back as the same
// pointer, which lets callers spot a change by comparing pointers. The validated mark is set again
// on the copy whenever the input carried it.
ShapePtr foldTextBody(const ShapePtr& s) {
  if (s->kind != ShapeKind::Text || !s->body) return s;
  auto copy = std::make_shared<Shape>(*s);
  if (!copy->label || copy->label->empty()) copy->label = copy->body;
  copy->body.reset();
  if (s->validated.isSet()) copy->validated.set();
  return copy;
}

} // namespace detail

namespace {

// Defaults when the shape leaves a field unset: empty text, the body font variable, size 13. The
// weight is always 500.
TextMeasureRequest measureRequest(const Shape& s) {
  TextMeasureRequest r;
  r.text = s.label.value_or("");
  r.fontFamily = s.fontFamily.value_or("var(--font-body)");
  r.fontSize = s.fontSize.value_or(13);
  r.fontWeight = 500;
  return r;
}

// Read from the shape's extra fields; a missing or non-string value counts as horizontal.
std::string textDirectionOf(const Shape& s) {
  const Value* dir = extraField(s.extra, "textDirection");
  return dir && dir->isString() ? dir->asString() : "horizontal";
}

} // namespace

ShapePtr normalizeTextShape(const ShapePtr& shape, const TextMeasurer& measure) {
  if (shape->kind != ShapeKind::Text) return shape;
  ShapePtr folded = detail::foldTextBody(shape);
  // Without a measurer, or with no autoSize at all, the shape is only folded and never resized.
  if (!folded->autoSize || !measure) return folded;

  constexpr double pad = 4;
  TextMeasureRequest request = measureRequest(*folded);
  std::string direction = textDirectionOf(*folded);
  bool vertical = direction == "vertical" || direction == "vertical-upright";
  // Horizontal text that is not fully auto-sized wraps inside the box less padding, but never
  // narrower than two font sizes: w=100 at size 13 wraps at 92, while w=20 wraps at max(12, 26) =
  // 26.
  if (vertical)
    request.direction = direction;
  else if (*folded->autoSize != AutoSize::On)
    request.wrapWidth = std::max(folded->w - 2 * pad, 2 * request.fontSize);
  auto size = measure(request);
  if (!size) return folded;

  double h = size->height;
  if (folded->minH) h = std::max(h, *folded->minH);
  double w = folded->w;
  // Vertical text takes its width from the measurement plus padding, and AutoSize::On adds 24
  // more. Any other mode keeps the current width.
  if (vertical)
    w = size->width + 2 * pad;
  else if (*folded->autoSize == AutoSize::On)
    w = size->width + 2 * pad + 24;
  // Returning the same pointer when nothing changed spares a copy.
  if (w == folded->w && h == folded->h) return folded;
  auto out = std::make_shared<Shape>(*folded);
  out->w = w;
  out->h = h;
  return out;
}

Value refitTextOnFontChange(const Shape& shape, const Value& patch, const TextMeasurer& measure) {
  // Only a Fit text shape with a map patch qualifies. The patch must set a numeric fontSize and
  // leave w and h unset, so an explicit size in the patch always wins.
  if (shape.kind != ShapeKind::Text || shape.autoSize != AutoSize::Fit || !patch.isMap()) return patch;
  const Value* fontSize = patch.find("fontSize");
  if (!fontSize || !fontSize->isNumber() || patch.find("w") || patch.find("h")) return patch;
  if (!measure) return patch;
  TextMeasureRequest request = measureRequest(shape);
  request.fontSize = fontSize->asNumber();
  if (const Value* family = patch.find("fontFamily"); family && family->isString())
    request.fontFamily = family->asString();
  // The patch's own family and label take precedence over the shape's, so the measurement matches
  // the result of applying the patch.
  if (const Value* label = patch.find("label"); label && label->isString()) request.text = label->asString();
  auto size = measure(request);
  if (!size) return patch;
  Fields out = patch.asMap();
  // Adds the same 4-unit padding on each side that normalizeTextShape uses, so 8 in all.
  out.emplace_back("w", size->width + 8);
  out.emplace_back("h", size->height);
  return out;
}

} // namespace lumbra
