/*
 * Answers point and area queries over a CanvasScene for one layer mode and zoom. Each query goes
 * through sorted(), which takes the grid's candidates for a box, drops items of the other kind or
 * hidden in this mode, and orders the rest for painting. Point queries walk that list from the
 * end, so the topmost item wins. pressTarget and connectorGroup climb parent ids through the
 * scene's shape lookup.
 */
#include "app/canvas_hits.hpp"

#include "connectors/drawing.hpp"

#include <algorithm>

namespace lumbra {

std::vector<ItemHandle> CanvasHits::sorted(const Box& area, ItemKind kind) const {
  std::vector<ItemHandle> found;
  scene_.query(area, found);
  std::erase_if(found, [&](ItemHandle h) {
    const SceneItem& it = scene_.item(h);
    if (it.kind != kind) return true;
    return kind == ItemKind::Shape
               ? !shapeVisible(*it.shape, mode_)
               : !connectorVisible(*it.connector, mode_, it.fromShape.get(), it.toShape.get());
  });
  scene_.sortInPaintOrder(found);
  return found;
}

ShapePtr CanvasHits::shapeAt(Point p) const {
  // A zero-size box still matches items whose bounds contain p, because the scene's overlap test
  // includes edges; pointInShape then decides.
  const auto found = sorted({p.x, p.y, 0, 0}, ItemKind::Shape);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const ShapePtr& s = scene_.item(*it).shape;
    if (pointInShape(p, *s)) return s;
  }
  return nullptr;
}

ConnectorPtr CanvasHits::connectorAt(Point p, double radiusPx, double* distanceOut) const {
  // The radius goes from screen pixels to diagram units: 10 px at zoom 2 is 5 units, which gives a
  // candidate box 10 units wide.
  const double r = radiusPx / zoom_;
  const auto found = sorted({p.x - r, p.y - r, 2 * r, 2 * r}, ItemKind::Connector);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const ConnectorPtr& c = scene_.item(*it).connector;
    const double d = distanceToPolyline(p, hitPolyline(*c, scene_.lookup()));
    // The first connector within reach from the top wins, even when one painted below it lies
    // closer.
    if (d <= r) {
      if (distanceOut) *distanceOut = d;
      return c;
    }
  }
  return nullptr;
}

std::vector<ShapePtr> CanvasHits::shapesIn(const Box& area) const {
  std::vector<ShapePtr> out;
  const Box a = normalizedBox(area);
  for (ItemHandle h : sorted(a, ItemKind::Shape)) {
    const ShapePtr& s = scene_.item(h).shape;
    // The scene's bounds are widened for captions, so each candidate is tested again against its
    // rotated box itself, edges included.
    const Box b = rotatedBoundingBox(*s);
    if (b.x <= a.x + a.w && a.x <= b.x + b.w && b.y <= a.y + a.h && a.y <= b.y + b.h) out.push_back(s);
  }
  return out;
}

std::vector<ConnectorPtr> CanvasHits::connectorsIn(const Box& area) const {
  std::vector<ConnectorPtr> out;
  for (ItemHandle h : sorted(normalizedBox(area), ItemKind::Connector))
    out.push_back(scene_.item(h).connector);
  return out;
}

ShapePtr CanvasHits::pressTarget(const ShapePtr& shape, const std::optional<std::string>& focusedGroup,
                                 bool throughGroups) const {
  if (!shape || throughGroups) return shape;
  ShapePtr target = shape;
  // An id that has already been climbed through stops the walk, so a cycle of parents ends instead
  // of looping.
  IdSet seen{shape->id};
  for (ShapePtr s = shape; s->parent;) {
    if (focusedGroup && *s->parent == *focusedGroup) break; // inside the focused group: its members
    auto p = scene_.lookup().find(*s->parent);
    if (p == scene_.lookup().end() || !seen.insert(p->second->id).second) break;
    s = p->second;
    // Parents that are not groups are climbed past without becoming the target.
    if (s->kind == ShapeKind::Group) target = s;
  }
  return target;
}

ShapePtr CanvasHits::connectorGroup(const Connector& c,
                                    const std::optional<std::string>& focusedGroup) const {
  // A connector directly inside the focused group stands for itself.
  if (!c.parent || (focusedGroup && *c.parent == *focusedGroup)) return nullptr;
  auto p = scene_.lookup().find(*c.parent);
  if (p == scene_.lookup().end() || p->second->kind != ShapeKind::Group) return nullptr;
  return pressTarget(p->second, focusedGroup, false);
}

double CanvasHits::paintKeyOf(const std::string& id, ItemKind kind) const {
  auto h = scene_.find(kind, id);
  return h ? scene_.paintKey(*h) : 0;
}

ShapePtr CanvasHits::shape(const std::string& id) const {
  auto found = scene_.lookup().find(id);
  return found == scene_.lookup().end() ? nullptr : found->second;
}

ConnectorPtr CanvasHits::connector(const std::string& id) const {
  auto h = scene_.find(ItemKind::Connector, id);
  return h ? scene_.item(*h).connector : nullptr;
}

} // namespace lumbra
