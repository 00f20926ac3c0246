/*
 * Turns a box request into shape patches, and refits group boxes around their contents.
 * setShapeBox clamps the size and may lock its aspect. It then rescales every group descendant
 * into the padded box, or shifts container children while growing the frame around them and
 * re-anchoring the icon, or resizes text by width or minimum height, or patches a plain box.
 * refitGroups works on its own, recomputing each group from its direct contents plus padding.
 */
#include "geometry/box_setting.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

void putNumber(Fields& patch, const char* key, double v) { patch.emplace_back(key, v); }

Fields boxPatch(const Box& b) { return {{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; }

// The descendant closure of `shape` without the shape itself, kept in the order of `shapes`.
std::vector<ShapePtr> descendantsOf(const Shape& shape, ShapeView shapes) {
  const IdSet ids = descendantClosure({shape.id}, shapes);
  std::vector<ShapePtr> out;
  for (const auto& s : shapes)
    if (s->id != shape.id && ids.contains(s->id)) out.push_back(s);
  return out;
}

} // namespace

std::string iconAnchorOf(const Shape& container) {
  const Value* v = extraField(container.extra, "iconAnchor");
  return v && v->isString() ? v->asString() : "top-left";
}

// Each name picks one of three columns (inset left, centred, inset right) and one of three rows.
// For a 200 by 100 container at the origin and a 20 by 20 icon, "center" gives (90, 40).
Point iconAnchorPosition(const Box& c, double iw, double ih, std::string_view pos) {
  const double i = kContainerIconInset;
  const double left = c.x + i, middleX = c.x + (c.w - iw) / 2, right = c.x + c.w - i - iw;
  const double top = c.y + i, middleY = c.y + (c.h - ih) / 2, bottom = c.y + c.h - i - ih;
  if (pos == "inside-top") return {middleX, top};
  if (pos == "top-right") return {right, top};
  if (pos == "inside-left") return {left, middleY};
  if (pos == "center") return {middleX, middleY};
  if (pos == "inside-right") return {right, middleY};
  if (pos == "bottom-left") return {left, bottom};
  if (pos == "inside-bottom") return {middleX, bottom};
  if (pos == "bottom-right") return {right, bottom};
  return {left, top}; // "top-left" and anything unknown
}

BoxSetResult setShapeBox(const Shape& shape, const BoxRequest& req, ShapeView shapes,
                         bool propagate) {
  BoxSetResult out;
  const double nx = req.x.value_or(shape.x), ny = req.y.value_or(shape.y);
  double nw = std::max(kMinShapeSize, req.w.value_or(shape.w));
  double nh = std::max(kMinShapeSize, req.h.value_or(shape.h));
  // With a locked aspect a width request wins over a height request. A 100 by 50 shape asked for w
  // 200 gets f = 2 and becomes 200 by 100. A zero current size skips this, so there is no division
  // by it.
  if (shape.iconConstraints && shape.iconConstraints->lockAspect && shape.w > 0 && shape.h > 0) {
    const double f = req.w ? nw / shape.w : (req.h ? nh / shape.h : 1);
    nw = std::max(kMinShapeSize, shape.w * f);
    nh = std::max(kMinShapeSize, shape.h * f);
  }
  const bool moved = nx != shape.x || ny != shape.y;
  const bool resized = nw != shape.w || nh != shape.h;
  if (!moved && !resized) return out;
  out.dx = nx - shape.x;
  out.dy = ny - shape.y;
  const Box oldBox = boxOf(shape);
  const Box newBox{nx, ny, nw, nh};
  // Only ids whose size is unchanged are listed as translated; resized ids are patched but not
  // listed.
  auto reportMove = [&](const std::string& id, bool sizeChanged) {
    if (!sizeChanged) out.translated.insert(id);
  };

  const std::vector<ShapePtr> desc = propagate ? descendantsOf(shape, shapes) : std::vector<ShapePtr>{};
  if (shape.kind == ShapeKind::Group && !desc.empty()) {
    std::vector<ShapePtr> refs;
    for (const auto& s : desc)
      if (s->parent == shape.id && s->kind != ShapeKind::Group) refs.push_back(s);
    if (refs.empty()) refs = desc;
    Box B = normalizedBox(boxOf(*refs.front()));
    for (const auto& s : refs) B = unionBox(B, boxOf(*s));
    const double p = kGroupPadding;
    // Members keep their layout relative to the union B, scaled so B fills the new box minus the
    // padding. With B.w 100 and nw − 2p 200, sx = 2, so a member at B.x + 30 lands at nx + p + 60
    // with twice its width. A zero-width union keeps scale 1.
    const double sx = B.w == 0 ? 1 : std::max(1.0, nw - 2 * p) / B.w;
    const double sy = B.h == 0 ? 1 : std::max(1.0, nh - 2 * p) / B.h;
    out.patches.push_back({shape.id, boxPatch(newBox)});
    reportMove(shape.id, resized);
    for (const auto& s : desc) {
      const Box b{nx + p + (s->x - B.x) * sx, ny + p + (s->y - B.y) * sy, s->w * sx, s->h * sy};
      Fields patch = boxPatch(b);
      const bool sizeChanged = b.w != s->w || b.h != s->h;
      // Freehand points are rescaled from the old box to the new one only when the size changes; a
      // pure move leaves them alone.
      if (s->kind == ShapeKind::Freehand && s->points && sizeChanged)
        patch.emplace_back("points", pointsValue(scalePoints(*s->points, boxOf(*s), b)));
      out.patches.push_back({s->id, std::move(patch)});
      reportMove(s->id, sizeChanged);
    }
    return out;
  }

  if (shape.kind == ShapeKind::Container && !desc.empty()) {
    const ShapeLookup lookup = buildLookup(shapes);
    const ShapePtr icon = anchoredIcon(shape, lookup);
    Box box = newBox;
    // A new box {0, 0, 100, 100} with a child landing at {80, 10, 50, 20} grows to width 130.
    // Growth applies only on resize, so a pure move keeps the requested box.
    if (resized) {
      // Never smaller than the moved children (the anchored icon follows the frame instead).
      double minX = box.x, minY = box.y, maxX = box.x + box.w, maxY = box.y + box.h;
      for (const auto& s : desc) {
        if (icon && s->id == icon->id) continue;
        const Box b = normalizedBox({s->x + out.dx, s->y + out.dy, s->w, s->h});
        minX = std::min(minX, b.x);
        minY = std::min(minY, b.y);
        maxX = std::max(maxX, b.x + b.w);
        maxY = std::max(maxY, b.y + b.h);
      }
      box = {minX, minY, maxX - minX, maxY - minY};
    }
    out.patches.push_back({shape.id, boxPatch(box)});
    reportMove(shape.id, box.w != shape.w || box.h != shape.h);
    for (const auto& s : desc) {
      Point at{s->x + out.dx, s->y + out.dy};
      if (icon && s->id == icon->id) at = iconAnchorPosition(box, s->w, s->h, iconAnchorOf(shape));
      out.patches.push_back({s->id, {{"x", at.x}, {"y", at.y}}});
      out.translated.insert(s->id);
    }
    return out;
  }

  // Shapes reach this point when there are no descendants or propagation is off, so groups and
  // containers can also end up here.
  Fields patch{{"x", nx}, {"y", ny}};
  if (shape.kind == ShapeKind::Text) {
    bool sizeChanged = false;
    if (req.w && nw != shape.w) {
      patch.emplace_back("autoSize", false);
      putNumber(patch, "w", nw);
      sizeChanged = true;
    }
    if (req.h && nh != shape.h) {
      putNumber(patch, "minH", nh);
      sizeChanged = true;
    }
    out.patches.push_back({shape.id, std::move(patch)});
    reportMove(shape.id, sizeChanged);
    return out;
  }
  putNumber(patch, "w", nw);
  putNumber(patch, "h", nh);
  if (shape.kind == ShapeKind::Freehand && shape.points && resized)
    patch.emplace_back("points", pointsValue(scalePoints(*shape.points, oldBox, newBox)));
  out.patches.push_back({shape.id, std::move(patch)});
  reportMove(shape.id, resized);
  return out;
}

// Sorts groups deepest first; the sort is stable, so equal depths keep `shapes` order. Patches
// come out in that order, and every union reads the boxes as given in `shapes`.
PatchList refitGroups(ShapeView shapes, ConnectorView connectors,
                      const ConnectorBounds& connectorBounds) {
  const ShapeLookup lookup = buildLookup(shapes);
  std::vector<std::pair<int, ShapePtr>> groups;
  for (const auto& s : shapes)
    if (s->kind == ShapeKind::Group) groups.emplace_back(depthOf(*s, lookup), s);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  PatchList out;
  for (const auto& [depth, g] : groups) {
    std::optional<Box> u;
    auto add = [&](const Box& b) { u = u ? unionBox(*u, b) : normalizedBox(b); };
    for (const auto& s : shapes)
      if (s->parent == g->id && s->kind != ShapeKind::Group) add(boxOf(*s));
    if (connectorBounds)
      for (const auto& c : connectors)
        if (c->parent == g->id)
          if (auto b = connectorBounds(*c)) add(*b);
    if (!u) continue;
    const double p = kGroupPadding;
    const Box next{u->x - p, u->y - p, u->w + 2 * p, u->h + 2 * p};
    // Contents spanning {10, 10, 50, 30} give {10 − p, 10 − p, 50 + 2p, 30 + 2p}; an unchanged box
    // yields no patch.
    if (next != boxOf(*g)) out.push_back({g->id, boxPatch(next)});
  }
  return out;
}

} // namespace lumbra
