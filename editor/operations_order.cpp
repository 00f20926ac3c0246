// Z-order, flips, nudges and layers.
#include "editor/operations_p.hpp"

#include "connectors/routing.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra::detail {

namespace {

enum class Direction { Front, Back, Forward, Backward };

// A connector moves when it is selected or when its parent is in the shape closure. Front and Back
// move the whole moving block to one end, keeping its internal order. Forward and Backward place
// the block just past the nearest visible item beyond its last (or first) member. For example, in
// A B C D with B moving and C visible, Forward gives A C B D. Afterwards every item is renumbered
// 1..n in the new order.
void reorder(Draft& d, Direction direction) {
  const Diagram& before = *d.s.diagram;
  if (d.s.selectedIds->empty()) return;
  const SelectionClosure closure = selectionClosure(before, *d.s.selectedIds);
  const auto isMoving = [&](const PaintItem& item) {
    if (!item.connector) return closure.shapes.contains(before.shapes[item.index]->id);
    const Connector& c = *before.connectors[item.index];
    return closure.connectors.contains(c.id) || (c.parent && closure.shapes.contains(*c.parent));
  };
  const std::vector<PaintItem> order = paintOrder(before);
  std::vector<PaintItem> moving, rest;
  for (const auto& item : order) (isMoving(item) ? moving : rest).push_back(item);
  // A selection that matches nothing in the diagram changes nothing.
  if (moving.empty()) return;
  const ShapeLookup lookup = buildLookup(before.shapes);
  // Hidden items under the current layer mode are skipped as targets, so one step always passes
  // something the user can see.
  const auto visible = [&](const PaintItem& item) {
    return item.connector ? connectorVisible(*before.connectors[item.index], d.s.layerMode, lookup)
                          : shapeVisible(*before.shapes[item.index], d.s.layerMode);
  };
  std::vector<PaintItem> next;
  next.reserve(order.size());
  switch (direction) {
  case Direction::Front:
    next = rest;
    next.insert(next.end(), moving.begin(), moving.end());
    break;
  case Direction::Back:
    next = moving;
    next.insert(next.end(), rest.begin(), rest.end());
    break;
  case Direction::Forward: {
    // The index of the last moving item in the current paint order.
    std::size_t last = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
      if (isMoving(order[i])) last = i;
    std::optional<PaintItem> target;
    for (std::size_t i = last + 1; i < order.size() && !target; ++i)
      if (visible(order[i])) target = order[i];
    if (!target) return;
    for (const auto& item : rest) {
      next.push_back(item);
      // The block lands right after the target, in its own order.
      if (item == *target) next.insert(next.end(), moving.begin(), moving.end());
    }
    break;
  }
  case Direction::Backward: {
    std::size_t first = 0;
    while (!isMoving(order[first])) ++first;
    std::optional<PaintItem> target;
    // Counts down from first - 1 to 0, looking for the nearest visible item below the block.
    for (std::size_t i = first; i-- > 0 && !target;)
      if (visible(order[i])) target = order[i];
    if (!target) return;
    // If the target is a container that holds any moving shape or connector, the whole step is
    // refused.
    if (!target->connector && before.shapes[target->index]->kind == ShapeKind::Container) {
      // A child is never sent behind its container.
      const std::string& container = before.shapes[target->index]->id;
      for (const auto& item : moving) {
        const bool descends = item.connector ? before.connectors[item.index]->parent == container
                                             : isAncestor(before.shapes[item.index]->id, container, lookup);
        if (descends) return;
      }
    }
    for (const auto& item : rest) {
      // The block is inserted before the target, so it now paints just under it.
      if (item == *target) next.insert(next.end(), moving.begin(), moving.end());
      next.push_back(item);
    }
    break;
  }
  }
  auto out = std::make_shared<Diagram>(before);
  bool changed = false;
  for (std::size_t position = 0; position < next.size(); ++position) {
    // Positions become z values 1..n. Only records whose z differs are copied.
    const double z = static_cast<double>(position + 1);
    const PaintItem& item = next[position];
    if (item.connector) {
      const ConnectorPtr& c = before.connectors[item.index];
      if (c->z == z) continue;
      auto copy = std::make_shared<Connector>(*c);
      copy->z = z;
      out->connectors.set(item.index, std::move(copy));
    } else {
      const ShapePtr& s = before.shapes[item.index];
      if (s->z == z) continue;
      auto copy = std::make_shared<Shape>(*s);
      copy->z = z;
      out->shapes.set(item.index, std::move(copy));
    }
    changed = true;
  }
  // Renumbering that only compacts keys, without changing the visual order, records nothing. The
  // checkpoint comes only after this test.
  if (!changed || paintOrder(*out) == order) return;
  checkpoint(d);
  writeWithGroupRefit(d, std::move(out));
}

// The horizontal or vertical extent of a box.
struct Span {
  double lo, hi;
};
Span spanOf(const Box& b, bool horizontal) {
  return horizontal ? Span{b.x, b.x + b.w} : Span{b.y, b.y + b.h};
}

// The "estimate" step along one axis: the gap to the nearest neighbour in line, else the median
// gap between the other shapes; nothing without either.
std::optional<double> estimateStep(const Diagram& diagram, const IdSet& moving, const Box& box,
                                   bool horizontal, double sign) {
  std::vector<Box> candidates;
  for (const auto& s : diagram.shapes)
    if (!moving.contains(s->id) && s->kind != ShapeKind::Group && s->kind != ShapeKind::Container)
      candidates.push_back(normalizedBox(boxOf(*s)));
  const Span across = spanOf(box, !horizontal);
  const Span along = spanOf(box, horizontal);
  std::optional<double> nearest;
  for (const Box& c : candidates) {
    const Span cAcross = spanOf(c, !horizontal);
    // A candidate counts as in line when its span across the movement axis overlaps the moving
    // box's span; edges that only touch still count.
    if (cAcross.hi < across.lo || cAcross.lo > across.hi) continue; // touching counts as in line
    const Span cAlong = spanOf(c, horizontal);
    // Only positive gaps in the direction of movement are considered, so overlapping or trailing
    // shapes cannot be the nearest neighbour.
    const double gap = sign > 0 ? cAlong.lo - along.hi : along.lo - cAlong.hi;
    if (gap > 0 && (!nearest || gap < *nearest)) nearest = gap;
  }
  if (nearest) return nearest;
  // Groups and containers never serve as candidates.
  if (candidates.size() < 2) return std::nullopt;
  std::sort(candidates.begin(), candidates.end(),
            [&](const Box& a, const Box& b) { return spanOf(a, horizontal).lo < spanOf(b, horizontal).lo; });
  std::vector<double> gaps;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double gap = spanOf(candidates[i], horizontal).lo - spanOf(candidates[i - 1], horizontal).hi;
    if (gap > 0) gaps.push_back(gap);
  }
  if (gaps.empty()) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  const std::size_t n = gaps.size();
  return n % 2 == 1 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
}

std::optional<Box> unionOfShapes(const Diagram& diagram, const IdSet& ids) {
  std::optional<Box> box;
  for (const auto& s : diagram.shapes)
    if (ids.contains(s->id)) box = box ? unionBox(*box, boxOf(*s)) : normalizedBox(boxOf(*s));
  return box;
}

double signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Shapes in the closure get the layer. Connectors also move when selected, when owned by a moved
// shape or when both ends lie inside it, and one without a layer counts as Blueprint. With nothing
// to change, nothing is recorded. Afterwards, ids that the current layer mode hides are dropped
// from the selection.
void moveToLayer(Draft& d, const std::vector<std::string>& ids, Layer layer) {
  const Diagram& before = *d.s.diagram;
  const IdSet start(ids.begin(), ids.end());
  const IdSet shapes = descendantClosure(start, before.shapes);
  const auto inside = [&](const Endpoint& e) {
    const ShapeEnd* se = e.shapeEnd();
    return se != nullptr && shapes.contains(se->shape);
  };
  auto next = std::make_shared<Diagram>(before);
  bool changed = false;
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const ShapePtr& s = before.shapes[i];
    if (!shapes.contains(s->id) || s->layer == layer) continue;
    auto copy = std::make_shared<Shape>(*s);
    copy->layer = layer;
    next->shapes.set(i, std::move(copy));
    changed = true;
  }
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    const ConnectorPtr& c = before.connectors[i];
    const bool member = start.contains(c->id) || (c->parent && shapes.contains(*c->parent)) ||
                        (inside(c->from) && inside(c->to));
    if (!member || c->layer.value_or(Layer::Blueprint) == layer) continue;
    auto copy = std::make_shared<Connector>(*c);
    copy->layer = layer;
    next->connectors.set(i, std::move(copy));
    changed = true;
  }
  if (!changed) return;
  checkpoint(d);
  writeWithGroupRefit(d, std::move(next));
  setSelection(d, keepVisibleIds(*d.s.diagram, *d.s.selectedIds, d.s.layerMode));
}

} // namespace

void apply(Draft& d, const action::BringForward&) { reorder(d, Direction::Forward); }
void apply(Draft& d, const action::SendBackward&) { reorder(d, Direction::Backward); }
void apply(Draft& d, const action::BringToFront&) { reorder(d, Direction::Front); }
void apply(Draft& d, const action::SendToBack&) { reorder(d, Direction::Back); }

// Each shape is mirrored about the centre of the closure's union box, so new x = 2·centre − right
// edge. For example, in a box from 0 to 100, a shape at x 10 with width 20 moves to 70. Freehand
// points are mirrored within their own box. Racks, tables and groups get no flip flag. For other
// shapes the flag toggles between true and absent. Connectors are not touched here.
void apply(Draft& d, const action::FlipSelection& a) {
  const Diagram& before = *d.s.diagram;
  const SelectionClosure closure = selectionClosure(before, *d.s.selectedIds);
  const std::optional<Box> box = unionOfShapes(before, closure.shapes);
  if (!box) return;
  const Point c = centreOf(*box);
  const bool horizontal = a.axis == action::FlipAxis::Horizontal;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(before);
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const Shape& s = *before.shapes[i];
    if (!closure.shapes.contains(s.id)) continue;
    auto out = std::make_shared<Shape>(s);
    if (horizontal)
      out->x = 2 * c.x - (s.x + s.w);
    else
      out->y = 2 * c.y - (s.y + s.h);
    if (s.kind == ShapeKind::Freehand && s.points) {
      out->points =
          mirrorPoints(*s.points, boxOf(s), horizontal ? MirrorAxis::Horizontal : MirrorAxis::Vertical);
    } else if (s.kind != ShapeKind::Rack && s.kind != ShapeKind::Table && s.kind != ShapeKind::Group &&
               s.kind != ShapeKind::Freehand) {
      auto& flag = horizontal ? out->flipH : out->flipV;
      if (flag == true)
        flag.reset();
      else
        flag = true;
    }
    // Mirroring reverses the direction of turning, so a non-zero rotation is negated.
    if (s.rotation && *s.rotation != 0) out->rotation = -*s.rotation;
    next->shapes.set(i, std::move(out));
  }
  writeWithGroupRefit(d, std::move(next));
}

void apply(Draft& d, const action::NudgeSelection& a) {
  const Diagram& before = *d.s.diagram;
  const SelectionClosure closure = selectionClosure(before, *d.s.selectedIds);
  const std::optional<Box> box = unionOfShapes(before, closure.shapes);
  if (!box) return;
  double dx = a.dx, dy = a.dy;
  // Estimate mode uses only the sign of each delta. An axis with a sign moves by the estimated
  // step, or by 1 when no step is found.
  if (a.mode == action::NudgeMode::Estimate) {
    const double sx = signOf(a.dx), sy = signOf(a.dy);
    dx = sx;
    dy = sy;
    if (sx != 0)
      if (auto step = estimateStep(before, closure.shapes, *box, true, sx)) dx = sx * *step;
    if (sy != 0)
      if (auto step = estimateStep(before, closure.shapes, *box, false, sy)) dy = sy * *step;
  }
  // Non-finite or zero moves return before any history is recorded.
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return;

  std::vector<std::string> keyIds(closure.shapes.begin(), closure.shapes.end());
  keyIds.insert(keyIds.end(), closure.connectors.begin(), closure.connectors.end());
  std::sort(keyIds.begin(), keyIds.end());
  std::string key;
  // The key is the sorted closure ids joined by "|", so the same set gives the same key in any
  // selection order.
  for (const auto& id : keyIds) key += (key.empty() ? "" : "|") + id;
  // A nudge joins the previous one when it comes less than 400 `now` units later, `past` has not
  // changed since, and it moves the same set.
  const bool joins = d.h.pastAfterNudge && d.now - d.h.lastNudgeAt < 400 && d.s.past == d.h.pastAfterNudge &&
                     key == d.h.nudgeKey;

  auto next = std::make_shared<Diagram>(before);
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const Shape& s = *before.shapes[i];
    if (!closure.shapes.contains(s.id)) continue;
    auto out = std::make_shared<Shape>(s);
    out->x += dx;
    out->y += dy;
    next->shapes.set(i, std::move(out));
  }
  const auto inside = [&](const Endpoint& e) {
    const ShapeEnd* se = e.shapeEnd();
    return se != nullptr && closure.shapes.contains(se->shape);
  };
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    const Connector& c = *before.connectors[i];
    const bool owned = closure.connectors.contains(c.id) || (c.parent && closure.shapes.contains(*c.parent));
    const bool waypointsMove = owned || (inside(c.from) && inside(c.to));
    // Attached ends follow their shapes, so only an owned connector's free ends move. Its
    // waypoints move when it is owned or when both ends are inside the moved set.
    const bool freeEnds = owned && (c.from.freeEnd() || c.to.freeEnd());
    if (!freeEnds && !(waypointsMove && c.waypoints && !c.waypoints->empty())) continue;
    auto out = std::make_shared<Connector>(c);
    if (owned)
      for (Endpoint* e : {&out->from, &out->to})
        if (auto* f = std::get_if<FreeEnd>(&e->end)) f->at = {f->at.x + dx, f->at.y + dy};
    if (waypointsMove && out->waypoints)
      for (auto& p : *out->waypoints) p = {p.x + dx, p.y + dy};
    next->connectors.set(i, std::move(out));
  }
  if (joins) {
    // The move joins the previous nudge's entry: no checkpoint and no pending gesture.
    refitAllGroups(*next);
    d.s.diagram = std::move(next);
    d.s.dirty = true;
  } else {
    checkpoint(d);
    // Otherwise the nudge starts a new entry, and the next nudge can join it.
    writeWithGroupRefit(d, std::move(next));
  }
  d.h.lastNudgeAt = d.now;
  // `past` is read after any checkpoint, so the next nudge can check that nothing else was
  // recorded in between.
  d.h.pastAfterNudge = d.s.past;
  d.h.nudgeKey = std::move(key);
  reparentConnectors(d);
}

void apply(Draft& d, const action::SetShapeLayer& a) { moveToLayer(d, {a.id}, a.layer); }
void apply(Draft& d, const action::SetSelectionLayer& a) { moveToLayer(d, *d.s.selectedIds, a.layer); }
// Promote always targets the Blueprint layer and demote the Notes layer, whatever each shape's
// current layer.
void apply(Draft& d, const action::PromoteSelection&) { moveToLayer(d, *d.s.selectedIds, Layer::Blueprint); }
void apply(Draft& d, const action::DemoteSelection&) { moveToLayer(d, *d.s.selectedIds, Layer::Notes); }

} // namespace lumbra::detail
