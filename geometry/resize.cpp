/*
 * Turns drag handles and deltas into new boxes for a single shape, a rotated shape, a text shape
 * or a whole selection. resizeBox is the core: resizeRotated feeds it a delta rotated into the
 * shape's frame and then shifts the result so the opposite anchor stays put on screen.
 * resizeSelection scales each member by the ratio of the selection box before and after. Boxes may
 * have negative sizes mid-drag; finishResize turns them into a patch that normalises them.
 */
#include "geometry/resize.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

double signOf(double v) { return v < 0 ? -1 : 1; }

// Rounds to hundredths, for font sizes: 14.3333 becomes 14.33.
double round2(double v) { return std::round(v * 100) / 100; }

bool movesLeft(Handle h) { return h == Handle::NW || h == Handle::SW || h == Handle::W; }
bool movesRight(Handle h) { return h == Handle::NE || h == Handle::SE || h == Handle::E; }
bool movesTop(Handle h) { return h == Handle::NW || h == Handle::NE || h == Handle::N; }
bool movesBottom(Handle h) { return h == Handle::SW || h == Handle::SE || h == Handle::S; }

// Only differing values are written, so an unchanged shape gives an empty patch.
void setIfChanged(Fields& patch, const char* key, double before, double after) {
  if (before != after) patch.emplace_back(key, after);
}

} // namespace

std::string_view toString(Handle h) {
  static constexpr std::array<std::string_view, 8> names{"nw", "ne", "sw", "se", "n", "s", "e", "w"};
  // Indexed by the enum's numeric value, so this order must match Handle's declaration.
  return names[static_cast<std::size_t>(h)];
}

std::optional<Handle> parseHandle(std::string_view s) {
  for (Handle h : kHandles)
    if (toString(h) == s) return h;
  return std::nullopt;
}

bool isCornerHandle(Handle h) {
  return h == Handle::NW || h == Handle::NE || h == Handle::SW || h == Handle::SE;
}

Point handlePosition(const Box& b, Handle h) {
  switch (h) {
  case Handle::NW: return {b.x, b.y};
  case Handle::NE: return {b.x + b.w, b.y};
  case Handle::SW: return {b.x, b.y + b.h};
  case Handle::SE: return {b.x + b.w, b.y + b.h};
  case Handle::N: return {b.x + b.w / 2, b.y};
  case Handle::S: return {b.x + b.w / 2, b.y + b.h};
  case Handle::E: return {b.x + b.w, b.y + b.h / 2};
  case Handle::W: return {b.x, b.y + b.h / 2};
  }
  return {};
}

Point oppositeAnchor(const Box& b, Handle h) {
  switch (h) {
  case Handle::NW: return handlePosition(b, Handle::SE);
  case Handle::NE: return handlePosition(b, Handle::SW);
  case Handle::SW: return handlePosition(b, Handle::NE);
  case Handle::SE: return handlePosition(b, Handle::NW);
  case Handle::N: return handlePosition(b, Handle::S);
  case Handle::S: return handlePosition(b, Handle::N);
  case Handle::E: return handlePosition(b, Handle::W);
  case Handle::W: return handlePosition(b, Handle::E);
  }
  return {};
}

// A corner's diagonal switches with each negative size, because that axis is turned inside out; NW
// with w < 0 acts as NE and gets nesw-resize.
std::string_view cursorFor(Handle h, double w, double hh) {
  if (h == Handle::N || h == Handle::S) return "ns-resize";
  if (h == Handle::E || h == Handle::W) return "ew-resize";
  bool left = h == Handle::NW || h == Handle::SW;
  bool top = h == Handle::NW || h == Handle::NE;
  if (w < 0) left = !left;
  if (hh < 0) top = !top;
  return left == top ? "nwse-resize" : "nesw-resize";
}

ResizeOptions resizeOptionsFor(const Shape& s, bool shift, bool ctrlOrCmd) {
  const bool pictured = s.kind == ShapeKind::Icon || s.kind == ShapeKind::Image;
  // An icon with lockAspect, or an icon or image with a frame, forces the aspect lock on whatever
  // the shift state.
  const bool locked = (s.kind == ShapeKind::Icon && s.iconConstraints && s.iconConstraints->lockAspect) ||
                      (pictured && s.frame.has_value());
  return {shift || locked, ctrlOrCmd};
}

Box resizeBox(const Box& start, Handle h, double dx, double dy, ResizeOptions opt) {
  double x = start.x, y = start.y, w = start.w, hh = start.h;
  // 1. raw deltas
  if (movesLeft(h)) {
    x += dx;
    w -= dx;
  } else if (movesRight(h)) {
    w += dx;
  }
  if (movesTop(h)) {
    y += dy;
    hh -= dy;
  } else if (movesBottom(h)) {
    hh += dy;
  }
  // 2. aspect lock
  const bool locked = opt.lockAspect && start.w != 0 && start.h != 0;
  if (locked) {
    const double ratio = start.w / start.h;
    bool widthDrives;
    if (h == Handle::E || h == Handle::W)
      widthDrives = true;
    else if (h == Handle::N || h == Handle::S)
      widthDrives = false;
    else
      widthDrives = std::abs(w) / std::abs(start.w) >= std::abs(hh) / std::abs(start.h);
    // The driven side keeps its own sign, so a box already turned inside out stays so.
    if (widthDrives)
      hh = signOf(hh) * std::abs(w) / std::abs(ratio);
    else
      w = signOf(w) * std::abs(hh) * std::abs(ratio);
  }
  const Point c = centreOf(start);
  // 3. horizontal placement
  if (opt.fromCenter) {
    // From the centre both edges move, so the change in width is doubled about the fixed centre.
    w = start.w + 2 * (w - start.w);
    x = c.x - w / 2;
  } else if (movesRight(h)) {
    x = start.x;
  } else if (movesLeft(h)) {
    x = start.x + start.w - w;
  } else if (locked) {
    // A top or bottom handle under aspect lock also changes the width, which grows evenly about
    // the centre.
    x = c.x - w / 2;
  } else {
    // A vertical-only drag without lock restores the horizontal extent.
    x = start.x;
    w = start.w;
  }
  // 4. vertical placement
  if (opt.fromCenter) {
    hh = start.h + 2 * (hh - start.h);
    y = c.y - hh / 2;
  } else if (movesBottom(h)) {
    y = start.y;
  } else if (movesTop(h)) {
    y = start.y + start.h - hh;
  } else if (locked) {
    y = c.y - hh / 2;
  } else {
    y = start.y;
    hh = start.h;
  }
  return {x, y, w, hh};
}

Box resizeRotated(const Box& start, double rotation, Handle h, Point delta, ResizeOptions opt,
                  const BoxSnap& snap) {
  // The screen delta is turned into the shape's unrotated frame before the axis-aligned resize.
  const Point local = rotatePoint(delta, {0, 0}, -rotation);
  Box next = resizeBox(start, h, local.x, local.y, opt);
  // Snapping sees the local box, before the anchor correction.
  if (snap) next = snap(next);
  if (rotation != 0 && !opt.fromCenter) {
    // Keep the opposite anchor where it was on screen: both anchors rotate about their own centre.
    const Point before = rotatePoint(oppositeAnchor(start, h), centreOf(start), rotation);
    const Point after = rotatePoint(oppositeAnchor(next, h), centreOf(next), rotation);
    next.x += before.x - after.x;
    next.y += before.y - after.y;
  }
  return next;
}

// The patch holds only changed fields; freehand points are translated so their absolute positions
// survive the origin move.
Fields finishResize(const Shape& shape) {
  const Box before = boxOf(shape);
  const Box after = normalizedBox(before);
  Fields patch;
  setIfChanged(patch, "x", before.x, after.x);
  setIfChanged(patch, "y", before.y, after.y);
  setIfChanged(patch, "w", before.w, after.w);
  setIfChanged(patch, "h", before.h, after.h);
  if (!patch.empty() && shape.kind == ShapeKind::Freehand && shape.points)
    patch.emplace_back("points", pointsValue(translatePoints(*shape.points, before, after)));
  return patch;
}

std::optional<Fields> resizeTextShape(const Shape& start, Handle h, Point d) {
  const double font = start.fontSize.value_or(13);
  const Box b = boxOf(start);
  Fields patch;
  if (isCornerHandle(h)) {
    const Point anchor = oppositeAnchor(b, h);
    const Point corner = handlePosition(b, h);
    const double vx = corner.x - anchor.x, vy = corner.y - anchor.y;
    const double len2 = vx * vx + vy * vy;
    // Corner drags scale uniformly by projecting the dragged corner onto the anchor-to-corner
    // diagonal. Example: 100 × 20, SE, d = (10, 2) give f = 11440 / 10400 = 1.1, so 110 × 22 and
    // font 13 becomes 14.3.
    double f = len2 == 0 ? 1 : ((corner.x + d.x - anchor.x) * vx + (corner.y + d.y - anchor.y) * vy) / len2;
    // The 5% floor keeps a drag past the anchor from inverting or collapsing the box.
    f = std::max(0.05, f);
    const double w = b.w * f, hh = b.h * f;
    const double x = movesLeft(h) ? anchor.x - w : anchor.x;
    const double y = movesTop(h) ? anchor.y - hh : anchor.y;
    patch.emplace_back("x", x);
    patch.emplace_back("y", y);
    const AutoSize mode = start.autoSize.value_or(AutoSize::On);
    // With autoSize On, the default, width and height are not written.
    if (mode != AutoSize::On) {
      patch.emplace_back("w", w);
      patch.emplace_back("h", hh);
    }
    patch.emplace_back("fontSize", std::max(1.0, round2(font * f)));
    return patch;
  }
  if (h == Handle::E || h == Handle::W) {
    const Box r = resizeBox(b, h, d.x, 0, {});
    // Narrower than two font sizes is refused; otherwise autoSize is switched off so the set width
    // holds.
    if (r.w < 2 * font) return std::nullopt;
    patch.emplace_back("x", r.x);
    patch.emplace_back("w", r.w);
    patch.emplace_back("autoSize", false);
    return patch;
  }
  const Box r = resizeBox(b, h, 0, d.y, {});
  // The height must fit one 1.2 × font line, rounded up, and is also stored as minH.
  if (r.h < std::ceil(font * 1.2)) return std::nullopt;
  patch.emplace_back("y", r.y);
  patch.emplace_back("h", r.h);
  patch.emplace_back("minH", r.h);
  return patch;
}

// Places a measured w × h box so the anchor opposite the handle stays put; an axis the handle does
// not move keeps the old origin.
Point reanchorMeasured(const Box& before, double w, double h, Handle handle) {
  const Point anchor = oppositeAnchor(before, handle);
  return {movesLeft(handle) ? anchor.x - w : (movesRight(handle) ? anchor.x : before.x),
          movesTop(handle) ? anchor.y - h : (movesBottom(handle) ? anchor.y : before.y)};
}

PatchList resizeSelection(ShapeView members, Handle h, double dx, double dy,
                          ResizeOptions opt) {
  PatchList out;
  if (members.empty()) return out;
  Box start = normalizedBox(boxOf(*members.front()));
  for (const auto& s : members) start = unionBox(start, boxOf(*s));
  const Box next = resizeBox(start, h, dx, dy, opt);
  double sx = start.w == 0 ? 1 : next.w / start.w;
  double sy = start.h == 0 ? 1 : next.h / start.h;
  // Edge handles scale only their own axis, even when aspect lock or centre resizing changed the
  // other.
  if (h == Handle::N || h == Handle::S) sx = 1;
  if (h == Handle::E || h == Handle::W) sy = 1;
  // Each member keeps its offset from this fixed point scaled by sx and sy.
  const Point from = opt.fromCenter ? centreOf(start) : oppositeAnchor(start, h);
  const Point to = opt.fromCenter ? centreOf(next) : oppositeAnchor(next, h);
  for (const auto& s : members) {
    const Box b{to.x + (s->x - from.x) * sx, to.y + (s->y - from.y) * sy, s->w * sx, s->h * sy};
    Fields patch;
    setIfChanged(patch, "x", s->x, b.x);
    setIfChanged(patch, "y", s->y, b.y);
    setIfChanged(patch, "w", s->w, b.w);
    setIfChanged(patch, "h", s->h, b.h);
    if (s->kind == ShapeKind::Freehand && s->points && (b.w != s->w || b.h != s->h))
      patch.emplace_back("points", pointsValue(scalePoints(*s->points, boxOf(*s), b)));
    if (s->fontSize) {
      // Fonts scale by the smaller factor, rounded to hundredths and at least 1.
      const double f = std::max(1.0, round2(*s->fontSize * std::min(sx, sy)));
      if (f != *s->fontSize) patch.emplace_back("fontSize", f);
    }
    if (!patch.empty()) out.push_back({s->id, std::move(patch)});
  }
  return out;
}

} // namespace lumbra
