/*
 * Pure geometry over shape and connector records: it decodes patch values into a shape, does box
 * arithmetic, and walks parent links. It also converts between screen, canvas and a shape's
 * rotated and flipped local frame, and provides hit tests, marquee selection, bounds and layer
 * visibility. Hit tests first map a world point into the shape's local frame with worldToLocal,
 * and marquee and bounds code normalises boxes before comparing them. The visibility functions all
 * build on shapeVisible and the same end rule, so the lookup form, the resolved form and
 * visibleIds agree.
 */
#include "geometry/primitives.hpp"

#include "model/number_format.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumbra {

namespace {

bool finite(double d) { return std::isfinite(d); }

// A non-list value yields an empty list, and items lacking a numeric x or y are dropped rather
// than failing the whole list.
std::vector<Point> pointsFromValue(const Value& v) {
  std::vector<Point> out;
  if (!v.isList()) return out;
  for (const Value& item : v.asList()) {
    const Value* x = item.find("x");
    const Value* y = item.find("y");
    if (x && y && x->isNumber() && y->isNumber()) out.push_back({x->asNumber(), y->asNumber()});
  }
  return out;
}

// Non-list values give an empty list and non-number items are skipped, so [1, "a", 3] becomes {1,
// 3}.
std::vector<double> numbersFromValue(const Value& v) {
  std::vector<double> out;
  if (!v.isList()) return out;
  for (const Value& item : v.asList())
    if (item.isNumber()) out.push_back(item.asNumber());
  return out;
}

// A missing or non-number entry leaves that optional empty, and side is taken only when it is a
// string.
Callout calloutFromValue(const Value& v) {
  Callout c;
  auto num = [&](std::string_view k) -> std::optional<double> {
    const Value* f = v.find(k);
    return f && f->isNumber() ? std::optional(f->asNumber()) : std::nullopt;
  };
  if (const Value* s = v.find("side"); s && s->isString()) c.side = s->asString();
  c.position = num("position");
  c.tip = num("tip");
  c.length = num("length");
  c.width = num("width");
  return c;
}

bool anyRackHidden(const Shape& s) {
  return (s.rackUnit && s.rackUnit->hidden.value_or(false)) ||
         (s.rackModule && s.rackModule->hidden.value_or(false)) ||
         (s.rackPort && s.rackPort->hidden.value_or(false));
}

bool flipsIgnored(ShapeKind k) {
  return k == ShapeKind::Rack || k == ShapeKind::Table || k == ShapeKind::Group || k == ShapeKind::Freehand;
}

// Grows the set to a fixed point. Passes repeat because a child may come before its parent in the
// list. Example: ids {A} with list [C(parent B), B(parent A)] adds B on the first pass and C on
// the second.
IdSet closure(const IdSet& ids, ShapeView shapes, bool groupsOnly) {
  IdSet out = ids;
  std::unordered_map<std::string, ShapeKind> kinds;
  // With groupsOnly the parent's kind is looked up by id, so a parent id naming no listed shape is
  // never followed.
  if (groupsOnly)
    for (const auto& s : shapes) kinds.emplace(s->id, s->kind);
  bool added = true;
  while (added) {
    added = false;
    for (const auto& s : shapes) {
      if (!s->parent || out.contains(s->id) || !out.contains(*s->parent)) continue;
      if (groupsOnly) {
        auto it = kinds.find(*s->parent);
        if (it == kinds.end() || it->second != ShapeKind::Group) continue;
      }
      out.insert(s->id);
      added = true;
    }
  }
  return out;
}

} // namespace

std::optional<double> patchNumber(const Fields& patch, std::string_view key) {
  const Value* v = findField(patch, key);
  return v && v->isNumber() ? std::optional(v->asNumber()) : std::nullopt;
}

// Fields are applied in patch order, so a repeated key keeps its last value. Numeric keys with a
// non-number value leave the field unchanged, while points, rowHeights and colWidths with a
// non-list value become empty.
Shape applyGeometryPatch(const Shape& shape, const Fields& patch) {
  Shape s = shape;
  for (const auto& [key, v] : patch) {
    if (key == "x" && v.isNumber())
      s.x = v.asNumber();
    else if (key == "y" && v.isNumber())
      s.y = v.asNumber();
    else if (key == "w" && v.isNumber())
      s.w = v.asNumber();
    else if (key == "h" && v.isNumber())
      s.h = v.asNumber();
    else if (key == "fontSize" && v.isNumber())
      s.fontSize = v.asNumber();
    else if (key == "minH" && v.isNumber())
      s.minH = v.asNumber();
    else if (key == "points")
      s.points = pointsFromValue(v);
    else if (key == "rowHeights")
      s.rowHeights = numbersFromValue(v);
    else if (key == "colWidths")
      s.colWidths = numbersFromValue(v);
    else if (key == "callout" && v.isMap())
      s.callout = calloutFromValue(v);
    else if (key == "autoSize") {
      // true maps to On, false to Off and the string "fit" to Fit; any other value leaves autoSize
      // as it was.
      if (v.isBool())
        s.autoSize = v.asBool() ? AutoSize::On : AutoSize::Off;
      else if (v.isString() && v.asString() == "fit")
        s.autoSize = AutoSize::Fit;
    }
  }
  return s;
}

// Example: {10, 0, -4, 5} becomes {6, 0, 4, 5}, the same area with its origin at the top-left.
Box normalizedBox(Box b) {
  if (b.w < 0) {
    b.x += b.w;
    b.w = -b.w;
  }
  if (b.h < 0) {
    b.y += b.h;
    b.h = -b.h;
  }
  return b;
}

Box unionBox(const Box& a0, const Box& b0) {
  const Box a = normalizedBox(a0), b = normalizedBox(b0);
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

bool containsPoint(const Box& b, Point p) {
  return b.x <= p.x && p.x <= b.x + b.w && b.y <= p.y && p.y <= b.y + b.h;
}

ShapeLookup buildLookup(ShapeView shapes) {
  ShapeLookup lookup;
  lookup.reserve(shapes.size());
  // emplace does not overwrite, so with repeated ids the first shape stays.
  for (const auto& s : shapes) lookup.emplace(s->id, s);
  return lookup;
}

IdSet descendantClosure(const IdSet& ids, ShapeView shapes) { return closure(ids, shapes, false); }
IdSet groupClosure(const IdSet& ids, ShapeView shapes) { return closure(ids, shapes, true); }

// A parent missing from the lookup ends the walk with false, and so does revisiting an id, so a
// cyclic chain cannot loop.
bool isAncestor(const std::string& id, const std::string& candidate, const ShapeLookup& lookup) {
  IdSet seen{id};
  auto it = lookup.find(id);
  while (it != lookup.end() && it->second->parent) {
    const std::string& parent = *it->second->parent;
    if (parent == candidate) return true;
    if (!seen.insert(parent).second) return false;
    it = lookup.find(parent);
  }
  return false;
}

// Depth is incremented before the lookup, so a parent id with no shape still counts as one level
// before the walk stops.
int depthOf(const Shape& shape, const ShapeLookup& lookup) {
  IdSet seen{shape.id};
  int depth = 0;
  const Shape* cur = &shape;
  while (cur->parent && seen.insert(*cur->parent).second) {
    ++depth;
    auto it = lookup.find(*cur->parent);
    if (it == lookup.end()) break;
    cur = it->second.get();
  }
  return depth;
}

ShapePtr anchoredIcon(const Shape& container, const ShapeLookup& lookup) {
  if (container.kind != ShapeKind::Container || !container.anchorId) return nullptr;
  auto it = lookup.find(*container.anchorId);
  if (it == lookup.end()) return nullptr;
  const Shape& icon = *it->second;
  if (icon.parent != container.id) return nullptr;
  if (icon.kind != ShapeKind::Icon && icon.kind != ShapeKind::Image) return nullptr;
  return it->second;
}

Point pointerToElement(Point client, Point elementTopLeft) {
  return {client.x - elementTopLeft.x, client.y - elementTopLeft.y};
}

// Undoes pan, then zoom. Example: pan (100, 50), zoom 2 and element point (300, 150) give canvas
// (100, 50).
Point elementToCanvas(Point p, const View& view) {
  return {(p.x - view.pan.x) / view.zoom, (p.y - view.pan.y) / view.zoom};
}

Point rotatePoint(Point p, Point c, double degrees) {
  // Zero returns p exactly, with no rounding from cos and sin.
  if (degrees == 0) return p;
  const double r = degrees * std::numbers::pi / 180;
  const double dx = p.x - c.x, dy = p.y - c.y;
  const double cs = std::cos(r), sn = std::sin(r);
  return {c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs};
}

double effectiveRotation(const Shape& s) {
  if (s.kind == ShapeKind::Group || !s.rotation || !finite(*s.rotation)) return 0;
  return *s.rotation;
}

bool effectiveFlipH(const Shape& s) { return !flipsIgnored(s.kind) && s.flipH.value_or(false); }
bool effectiveFlipV(const Shape& s) { return !flipsIgnored(s.kind) && s.flipV.value_or(false); }

// Rotating by the negative rotation about the box centre undoes how the shape is drawn, so hit
// tests can compare against the unrotated box.
Point worldToLocal(Point p, const Shape& s) {
  return rotatePoint(p, centreOf(boxOf(s)), -effectiveRotation(s));
}
Point localToWorld(Point p, const Shape& s) {
  return rotatePoint(p, centreOf(boxOf(s)), effectiveRotation(s));
}

Point flipPoint(Point p, const Shape& s) {
  // Reflects about the box centre. Example: x = 10, w = 20 and p.x = 12 give 28.
  if (effectiveFlipH(s)) p.x = 2 * s.x + s.w - p.x;
  if (effectiveFlipV(s)) p.y = 2 * s.y + s.h - p.y;
  return p;
}

std::string flipTransform(const Shape& s) {
  const bool fh = effectiveFlipH(s), fv = effectiveFlipV(s);
  if (!fh && !fv) return "";
  // scale(-1) followed by translate(2·centre) reflects each coordinate about the box centre, the
  // same mapping flipPoint applies.
  const double tx = fh ? 2 * (s.x + s.w / 2) : 0, ty = fv ? 2 * (s.y + s.h / 2) : 0;
  return "translate(" + formatNumber(tx) + " " + formatNumber(ty) + ") scale(" + (fh ? "-1" : "1") + " " +
         (fv ? "-1" : "1") + ")";
}

std::vector<Point> scalePoints(std::span<const Point> pts, const Box& from, const Box& to) {
  // A zero-size source axis keeps factor 1 to avoid dividing by zero.
  const double fx = from.w == 0 ? 1 : to.w / from.w;
  const double fy = from.h == 0 ? 1 : to.h / from.h;
  std::vector<Point> out;
  out.reserve(pts.size());
  for (Point p : pts) out.push_back({p.x * fx, p.y * fy});
  return out;
}

std::vector<Point> translatePoints(std::span<const Point> pts, const Box& from, const Box& to) {
  // Adding old origin minus new origin keeps each origin-relative point at the same absolute
  // position. Example: an origin moving from 10 to 6 adds 4 to every x.
  const double dx = from.x - to.x, dy = from.y - to.y;
  std::vector<Point> out(pts.begin(), pts.end());
  if (dx == 0 && dy == 0) return out;
  for (Point& p : out) p = {p.x + dx, p.y + dy};
  return out;
}

std::vector<Point> mirrorPoints(std::span<const Point> pts, const Box& box, MirrorAxis axis) {
  std::vector<Point> out;
  out.reserve(pts.size());
  for (Point p : pts)
    out.push_back(axis == MirrorAxis::Horizontal ? Point{box.w - p.x, p.y} : Point{p.x, box.h - p.y});
  return out;
}

Value pointsValue(std::span<const Point> pts) {
  ValueList list;
  list.reserve(pts.size());
  for (Point p : pts) list.emplace_back(Fields{{"x", p.x}, {"y", p.y}});
  return Value(std::move(list));
}

double distanceToSegment(Point p, Point a, Point b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len2 = vx * vx + vy * vy;
  // t is p's projection onto the segment as a fraction of its length, clamped so the nearest point
  // lies on the segment; a zero-length segment uses a.
  double t = len2 == 0 ? 0 : ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

bool pointInPolygon(Point p, std::span<const Point> poly) {
  bool inside = false;
  // j trails i, so each edge is visited, including the closing edge from the last vertex to the
  // first.
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point a = poly[i], b = poly[j];
    // Counts crossings of a rightward ray from p. The first test passes only when the edge
    // straddles p.y, so b.y − a.y is never zero in the division.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

bool pointInShape(Point world, const Shape& s) {
  Point p = worldToLocal(world, s);
  if (s.kind == ShapeKind::Polygon && s.polygonVertices && s.polygonVertices->size() >= 3) {
    p = flipPoint(p, s);
    // Half the stroke width, but at least 1; with no stroke width, 1.5 / 2 = 0.75 is raised to 1.
    const double tolerance = std::max(1.0, s.strokeWidth.value_or(1.5) / 2);
    // The vertices lie in the box, so a point farther than the tolerance from it cannot hit.
    const Box b = normalizedBox(boxOf(s));
    if (p.x < b.x - tolerance || p.x > b.x + b.w + tolerance || p.y < b.y - tolerance ||
        p.y > b.y + b.h + tolerance)
      return false;
    std::vector<Point> poly;
    poly.reserve(s.polygonVertices->size());
    // Vertices are fractions of the box, so they are scaled by w and h and offset by x and y into
    // canvas units.
    for (Point v : *s.polygonVertices) poly.push_back({s.x + v.x * s.w, s.y + v.y * s.h});
    // A point within tolerance of any edge counts as a hit even outside the fill.
    for (std::size_t i = 0; i < poly.size(); ++i)
      if (distanceToSegment(p, poly[i], poly[(i + 1) % poly.size()]) <= tolerance) return true;
    return pointInPolygon(p, poly);
  }
  // The plain inclusive box test works on the raw box and does not normalise negative sizes.
  return s.x <= p.x && p.x <= s.x + s.w && s.y <= p.y && p.y <= s.y + s.h;
}

bool nearShape(Point world, const Shape& s, double r) {
  const Point p = worldToLocal(world, s);
  const Box b = normalizedBox(boxOf(s));
  // Per-axis distance outside the box is zero within that axis's span, so a point inside gives 0
  // and always passes.
  const double dx = std::max({b.x - p.x, 0.0, p.x - (b.x + b.w)});
  const double dy = std::max({b.y - p.y, 0.0, p.y - (b.y + b.h)});
  return std::hypot(dx, dy) <= r;
}

bool inEdgeBand(Point world, const Shape& s, double band) {
  if (!pointInShape(world, s)) return false;
  // A shape narrower or shorter than two bands has no inner area, so anywhere inside counts as the
  // band.
  if (s.w < 2 * band || s.h < 2 * band) return true;
  const Point p = worldToLocal(world, s);
  return p.x - s.x <= band || s.x + s.w - p.x <= band || p.y - s.y <= band || s.y + s.h - p.y <= band;
}

MarqueeCapture marqueeCapture(Box marquee, ShapeView shapes, ConnectorView connectors) {
  const Box m = normalizedBox(marquee);
  MarqueeCapture out;
  IdSet caught;
  for (const auto& s : shapes) {
    const Box b = normalizedBox(boxOf(*s));
    // A shape is caught only when its whole box lies within the marquee; the comparisons are
    // inclusive, so sharing an edge still counts.
    if (b.x >= m.x && b.y >= m.y && b.x + b.w <= m.x + m.w && b.y + b.h <= m.y + m.h) {
      out.shapeIds.push_back(s->id);
      caught.insert(s->id);
    }
  }
  // An attached end counts only when its shape was caught; otherwise the end is taken as free and
  // its point is tested.
  auto endInside = [&](const Endpoint& e) {
    if (const ShapeEnd* se = e.shapeEnd()) return caught.contains(se->shape);
    return containsPoint(m, e.freeEnd()->at);
  };
  for (const auto& c : connectors) {
    if (!endInside(c->from) || !endInside(c->to)) continue;
    // Every waypoint must lie within the marquee too; a connector without waypoints skips this
    // check.
    if (c->waypoints && !std::all_of(c->waypoints->begin(), c->waypoints->end(),
                                     [&](Point p) { return containsPoint(m, p); }))
      continue;
    out.connectorIds.push_back(c->id);
  }
  return out;
}

std::optional<Box> shapesBounds(ShapeView shapes) {
  std::optional<Box> out;
  for (const auto& s : shapes) out = out ? unionBox(*out, boxOf(*s)) : normalizedBox(boxOf(*s));
  return out;
}

std::optional<Box> diagramBounds(ShapeView shapes, ConnectorView connectors) {
  std::optional<Box> out = shapesBounds(shapes);
  auto add = [&](const Box& b) { out = out ? unionBox(*out, b) : normalizedBox(b); };
  for (const auto& c : connectors) {
    for (const Endpoint* e : {&c->from, &c->to})
      if (const FreeEnd* fe = e->freeEnd()) add({fe->at.x, fe->at.y, 0, 0});
    if (c->waypoints)
      for (Point p : *c->waypoints) add({p.x, p.y, 0, 0});
  }
  return out;
}

Box rotatedBoundingBox(const Shape& s) {
  const double r = effectiveRotation(s) * std::numbers::pi / 180;
  const double c = std::abs(std::cos(r)), sn = std::abs(std::sin(r));
  // Projects width and height onto each axis. Example: 100 × 50 at 90° gives W = 50 and H = 100 at
  // (x + 25, y − 25), keeping the centre.
  const double W = c * s.w + sn * s.h, H = sn * s.w + c * s.h;
  return {s.x + (s.w - W) / 2, s.y + (s.h - H) / 2, W, H};
}

bool shapeVisible(const Shape& s, LayerMode mode) { return !anyRackHidden(s) && layerVisible(s.layer, mode); }

bool connectorVisible(const Connector& c, LayerMode mode, const ShapeLookup& lookup) {
  // A free end, or an id missing from the lookup, resolves to null.
  const auto endShape = [&](const Endpoint& e) -> const Shape* {
    if (const ShapeEnd* se = e.shapeEnd())
      if (auto it = lookup.find(se->shape); it != lookup.end()) return it->second.get();
    return nullptr;
  };
  return connectorVisible(c, mode, endShape(c.from), endShape(c.to));
}

bool connectorVisible(const Connector& c, LayerMode mode, const Shape* from, const Shape* to) {
  // A connector without a layer counts as Blueprint. An attached end whose shape is null or hidden
  // hides the connector; free ends never do.
  if (!layerVisible(c.layer.value_or(Layer::Blueprint), mode)) return false;
  for (const auto& [e, shape] : {std::pair{&c.from, from}, std::pair{&c.to, to}})
    if (e->shapeEnd() && (!shape || !shapeVisible(*shape, mode))) return false;
  return true;
}

IdSet visibleIds(const Diagram& d, LayerMode mode) {
  IdSet out;
  out.reserve(d.shapes.size() + d.connectors.size());
  // Visible shape ids by view into the records; a connector end on a missing or hidden shape is
  // simply not in this set.
  std::unordered_set<std::string_view> shapes;
  // The views point at ids held in d.shapes, so the set is valid only while d is unchanged.
  shapes.reserve(d.shapes.size());
  for (const auto& s : d.shapes)
    if (shapeVisible(*s, mode)) {
      shapes.insert(s->id);
      out.insert(s->id);
    }
  for (const auto& c : d.connectors) {
    if (!layerVisible(c->layer.value_or(Layer::Blueprint), mode)) continue;
    const ShapeEnd* a = c->from.shapeEnd();
    const ShapeEnd* b = c->to.shapeEnd();
    if ((a && !shapes.contains(a->shape)) || (b && !shapes.contains(b->shape))) continue;
    out.insert(c->id);
  }
  return out;
}

} // namespace lumbra
