// Resizing, rotating, drawing shapes with the tools, the pen, freeform shapes, the laser pointer,
// double clicks and the inline text editor's results.
#include "app/gestures_p.hpp"

#include "app/shape_factory.hpp"
#include "geometry/box_setting.hpp"
#include "geometry/outlines.hpp"
#include "geometry/point_math.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumbra {

namespace {

// Only finite, positive numbers count; anything else yields nothing, so callers fall back to their
// defaults.
std::optional<double> lastNumber(const Fields& style, std::string_view key) {
  const Value* v = findField(style, key);
  if (!v || !v->isNumber() || !std::isfinite(v->asNumber()) || v->asNumber() <= 0) return std::nullopt;
  return v->asNumber();
}

// Maps degrees into (-180, 180]. fmod keeps the sign, so 370 → 10, 190 → -170, -180 → 180 and 540
// → 180.
double normaliseDegrees(double r) {
  r = std::fmod(r, 360);
  if (r > 180) r -= 360;
  if (r <= -180) r += 360;
  return r;
}

/// Ramer–Douglas–Peucker with an explicit stack; both ends stay.
std::vector<Point> simplify(const std::vector<Point>& pts, double tolerance) {
  // With fewer than three points there is nothing in between to drop.
  if (pts.size() < 3) return pts;
  std::vector<bool> keep(pts.size(), false);
  keep.front() = keep.back() = true;
  // Each stacked range [a,b] finds its farthest interior point. If that point is beyond the
  // tolerance, it is kept and both halves are pushed; otherwise every interior point of the range
  // stays dropped. Example: (0,0),(5,1),(10,0) with tolerance 2 keeps only the ends.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, pts.size() - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    double worst = -1;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double d = distanceToSegment(pts[i], pts[a], pts[b]);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (worst > tolerance) {
      keep[at] = true;
      stack.emplace_back(a, at);
      stack.emplace_back(at, b);
    }
  }
  std::vector<Point> out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(pts[i]);
  return out;
}

// The bounding box needs at least one point because front() is read.
Box boundsOf(const std::vector<Point>& pts) {
  double x0 = pts.front().x, y0 = pts.front().y, x1 = x0, y1 = y0;
  for (Point p : pts) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

/// The text field the inline editor edits for a kind: the body inside boxes, else the label.
std::string_view editedField(const Shape& s) {
  // The box kinds edit their body text, unless they carry a notation, in which case the label is
  // edited.
  switch (s.kind) {
  case ShapeKind::Rect:
  case ShapeKind::Ellipse:
  case ShapeKind::Diamond:
  case ShapeKind::Polygon:
  case ShapeKind::Service:
  case ShapeKind::Note: return s.notation ? "label" : "body";
  default: return "label";
  }
}

/// Typed text as label markup: line ends become line feeds; other control characters go.
std::string labelMarkup(std::string_view text) {
  // CR and CRLF both become one LF, and a tab becomes a space. Bytes below 0x20 are dropped; the
  // unsigned cast keeps UTF-8 lead and continuation bytes. Example: "a\r\nb\tc" becomes "a\nb c".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
      out += c == '\t' ? ' ' : c;
    }
  }
  return out;
}

} // namespace

// ---- handles ----------------------------------------------------------------------------------------

std::optional<Handle> CanvasGestures::Impl::resizeHandleAt(Point p, const ShapePtr& s, const Box& box) const {
  const double z = zoom();
  // Hit tests run in the shape's local frame against the normalised box, so rotation and negative
  // sizes do not matter. The first handle in kHandles order wins where handles overlap.
  const Point local = s ? worldToLocal(p, *s) : p;
  const Box b = normalizedBox(box);
  const bool text = s && s->kind == ShapeKind::Text;
  for (Handle h : kHandles) {
    const Point at = handlePosition(b, h);
    double hw = kResizeHandlePx / z, hh = kResizeHandlePx / z;
    // A text shape's side handles stretch along the side: half of max(30% of the side, 7 screen
    // px). For h=100 at zoom 1, that is a 15-unit half-height.
    if (text && (h == Handle::E || h == Handle::W)) hh = std::max(0.3 * b.h, 7 / z) / 2;
    if (text && (h == Handle::N || h == Handle::S)) hw = std::max(0.3 * b.w, 7 / z) / 2;
    if (std::abs(local.x - at.x) <= hw && std::abs(local.y - at.y) <= hh) return h;
  }
  return std::nullopt;
}

bool CanvasGestures::Impl::rotationHandleAt(Point p, const Shape& s) const {
  // Groups and rotation-locked icons have no rotation handle. The handle sits a fixed screen
  // distance left of the box, at mid-height.
  if (s.kind == ShapeKind::Group || (s.iconConstraints && s.iconConstraints->lockRotation)) return false;
  const double z = zoom();
  const Box b = normalizedBox(boxOf(s));
  const Point local = worldToLocal(p, s);
  const Point handle{b.x - kRotationHandleOffsetPx / z, b.y + b.h / 2};
  return std::abs(local.x - handle.x) <= kRotationHandlePx / z &&
         std::abs(local.y - handle.y) <= kRotationHandlePx / z;
}

// ---- resizing --------------------------------------------------------------------------------------

void CanvasGestures::Impl::startResize(const PointerInput& e, Point p, const ShapePtr& s, Handle h) {
  begin(GestureKind::Resizing, e, p);
  g.handle = h;
  g.startShape = s;
  // The press-time box is the base that every later move resizes from.
  g.startBox = boxOf(*s);
  const Diagram& d = *state().diagram;
  // Groups and containers record their descendants. A container also records the union of those
  // boxes, without its anchored icon, as the smallest size it may take. When there are no such
  // children there is no minimum.
  if (s->kind == ShapeKind::Group || s->kind == ShapeKind::Container) {
    IdSet below = descendantClosure({s->id}, d.shapes);
    below.erase(s->id);
    const auto& lookup = svc.scene.lookup();
    const ShapePtr icon = anchoredIcon(*s, lookup);
    std::optional<Box> others;
    for (const auto& id : below)
      if (auto found = lookup.find(id); found != lookup.end()) {
        g.members.push_back(found->second);
        if (s->kind == ShapeKind::Container && found->second != icon) {
          const Box b = normalizedBox(boxOf(*found->second));
          others = others ? unionBox(*others, b) : b;
        }
      }
    if (s->kind == ShapeKind::Container) g.containerMinimum = others;
    if (s->kind == ShapeKind::Group)
      for (const ConnectorPtr& c : d.connectors) {
        // A group also records connectors parented to it or to a descendant, but only their free
        // ends and waypoints, since those are the parts the resize moves.
        if (!c->parent || (*c->parent != s->id && !below.contains(*c->parent))) continue;
        ConnectorPart part;
        part.id = c->id;
        if (auto f = c->from.freeEnd()) part.from = f->at;
        if (auto t = c->to.freeEnd()) part.to = t->at;
        if (c->waypoints && !c->waypoints->empty()) part.waypoints = *c->waypoints;
        if (part.from || part.to || part.waypoints) g.parts.push_back(std::move(part));
      }
  }
  tip(isCornerHandle(h) ? "resize-corner" : "resize-edge");
}

void CanvasGestures::Impl::startResizeMulti(const PointerInput& e, Point p, Handle h) {
  begin(GestureKind::ResizingMulti, e, p);
  g.handle = h;
  const CanvasHits hh = hits();
  bool first = true;
  for (const auto& id : selection())
    if (auto s = hh.shape(id)) {
      g.members.push_back(s);
      const Box b = normalizedBox(boxOf(*s));
      // The start box is the union of the normalised boxes of the selected shapes. Ids that no
      // longer resolve are skipped.
      g.startBox = first ? b : unionBox(g.startBox, b);
      first = false;
    }
  tip(isCornerHandle(h) ? "resize-corner" : "resize-edge");
}

void CanvasGestures::Impl::resizeMove(Point p) {
  const Point delta = p - g.startCanvas;
  // Any non-zero offset counts as movement; resizing has no move threshold.
  if (delta.x != 0 || delta.y != 0) g.moved = true;
  if (!g.moved) return;
  // Snapping happens only with no modifier held. Snap targets are built once, without the shapes
  // being resized.
  const bool snapping = !mods.shift && !mods.mod() && !mods.alt;
  const double z = zoom();
  auto targetsFor = [&](const IdSet& moving) -> const SnapIndex& {
    if (!g.targets) g.targets = buildTargets(moving);
    return *g.targets;
  };
  preview.guides = {};
  preview.hints.clear();

  if (g.kind == GestureKind::ResizingMulti) {
    ResizeOptions opt{mods.shift, mods.mod()};
    Point d = delta;
    if (snapping) {
      IdSet moving;
      for (const auto& s : g.members) moving.insert(s->id);
      const SnapIndex& targets = targetsFor(moving);
      // The snapped box is turned back into an offset on the sides the handle names. For "se", a
      // resized right edge of 200 snapped to 203 adds 3 to d.x.
      const Box resized = resizeBox(g.startBox, g.handle, d.x, d.y, opt);
      const SnappedBox snap = snapResize(resized, g.startBox, g.handle, targets, targets, z, snapOptions());
      const std::string_view name = toString(g.handle);
      if (name.find('e') != std::string_view::npos) d.x += snap.box.x + snap.box.w - (resized.x + resized.w);
      if (name.find('w') != std::string_view::npos) d.x += snap.box.x - resized.x;
      if (name.find('s') != std::string_view::npos) d.y += snap.box.y + snap.box.h - (resized.y + resized.h);
      if (name.find('n') != std::string_view::npos) d.y += snap.box.y - resized.y;
      preview.guides = snap.guides;
      preview.hints = snap.hints;
    }
    PatchList patches = resizeSelection(g.members, g.handle, d.x, d.y, opt);
    std::vector<std::pair<std::string, Fields>> live;
    for (auto& entry : patches) live.emplace_back(entry.id, std::move(entry.patch));
    if (!live.empty()) dispatch(action::UpdateShapesLive{std::move(live)});
    return;
  }

  const Shape& start = *g.startShape;
  const double rotation = effectiveRotation(start);
  // Text is resized from the offset turned into its own frame, without snapping.
  if (start.kind == ShapeKind::Text) {
    const Point local = rotatePoint(delta, {0, 0}, -rotation);
    if (auto patch = resizeTextShape(start, g.handle, local))
      dispatch(action::UpdateShapeLive{start.id, *patch});
    return;
  }
  const ResizeOptions opt = resizeOptionsFor(start, mods.shift, mods.mod());
  BoxSnap snapFn;
  if (snapping) {
    IdSet moving{start.id};
    for (const auto& m : g.members) moving.insert(m->id);
    const SnapIndex& targets = targetsFor(moving);
    SnapOptions so = snapOptions();
    // Only the shape snap is turned off for rotated boxes; grid snapping still applies.
    if (rotation != 0) so.shape = false; // a turned box aligns with nothing
    snapFn = [&, so](const Box& b) {
      const SnappedBox snap = snapResize(b, g.startBox, g.handle, targets, targets, z, so);
      preview.guides = snap.guides;
      preview.hints = snap.hints;
      return snap.box;
    };
  }
  Box box = resizeRotated(g.startBox, rotation, g.handle, delta, opt, snapFn);
  // The result is the union of the new box and the children's bounds. For example, box (0,0,50,50)
  // with children at (10,10,80,30) becomes (0,0,90,50).
  if (g.containerMinimum) {
    // A container never shrinks inside its children.
    const Box n = normalizedBox(box), m = *g.containerMinimum;
    const double x0 = std::min(n.x, m.x), y0 = std::min(n.y, m.y);
    const double x1 = std::max(n.x + n.w, m.x + m.w), y1 = std::max(n.y + n.h, m.y + m.h);
    box = {x0, y0, x1 - x0, y1 - y0};
  }
  std::vector<std::pair<std::string, Fields>> live;
  Fields own = positionPatch(box.x, box.y);
  own.emplace_back("w", Value(box.w));
  own.emplace_back("h", Value(box.h));
  // Freehand points are rescaled from the press box to the new box so the stroke stretches with
  // it.
  if (start.kind == ShapeKind::Freehand && start.points)
    own.emplace_back("points",
                     pointsValue(scalePoints(*start.points, normalizedBox(g.startBox), normalizedBox(box))));
  live.emplace_back(start.id, std::move(own));

  if (start.kind == ShapeKind::Group && !g.members.empty()) {
    // Members keep their offsets from the fixed corner (or the centre), scaled with the box.
    const std::string_view name = toString(g.handle);
    const bool movesX = name.find('e') != std::string_view::npos || name.find('w') != std::string_view::npos;
    const bool movesY = name.find('n') != std::string_view::npos || name.find('s') != std::string_view::npos;
    // A factor applies only on an axis the handle moves. For "e" with a press width of 100 and a
    // new width of 200, sx=2 and sy=1. A zero press size keeps factor 1.
    const double sx = movesX && g.startBox.w != 0 ? box.w / g.startBox.w : 1;
    const double sy = movesY && g.startBox.h != 0 ? box.h / g.startBox.h : 1;
    const Point fixed = opt.fromCenter ? centreOf(g.startBox) : oppositeAnchor(g.startBox, g.handle);
    const Point fixedNow = opt.fromCenter ? centreOf(box) : oppositeAnchor(box, g.handle);
    auto map = [&](Point q) {
      return Point{fixedNow.x + (q.x - fixed.x) * sx, fixedNow.y + (q.y - fixed.y) * sy};
    };
    // Members are mapped from their press-time boxes, so each move recomputes their positions from
    // scratch instead of compounding.
    for (const auto& m : g.members) {
      const Point at = map({m->x, m->y});
      const Box mb = normalizedBox({at.x, at.y, m->w * sx, m->h * sy});
      Fields patch = positionPatch(mb.x, mb.y);
      patch.emplace_back("w", Value(mb.w));
      patch.emplace_back("h", Value(mb.h));
      if (m->kind == ShapeKind::Freehand && m->points)
        patch.emplace_back("points", pointsValue(scalePoints(*m->points, boxOf(*m), mb)));
      live.emplace_back(m->id, std::move(patch));
    }
    // The shape patches are sent first, then one live update per recorded connector part, moving
    // its free ends and waypoints with the same mapping.
    dispatch(action::UpdateShapesLive{std::move(live)});
    for (const auto& part : g.parts) {
      Fields patch;
      if (part.from) patch.emplace_back("from", endpointValue(freeEndAt(map(*part.from))));
      if (part.to) patch.emplace_back("to", endpointValue(freeEndAt(map(*part.to))));
      if (part.waypoints) {
        std::vector<Point> pts = *part.waypoints;
        for (Point& q : pts) q = map(q);
        patch.emplace_back("waypoints", waypointsValue(pts));
      }
      dispatch(action::UpdateConnectorLive{part.id, std::move(patch)});
    }
    return;
  }
  if (start.kind == ShapeKind::Container) {
    // The anchored icon keeps its place in the container.
    const ShapePtr icon = anchoredIcon(start, svc.scene.lookup());
    if (icon) {
      // The container's anchored icon is placed again at its anchor inside the new box.
      const Point at = iconAnchorPosition(normalizedBox(box), icon->w, icon->h, iconAnchorOf(start));
      live.emplace_back(icon->id, positionPatch(at.x, at.y));
    }
  }
  dispatch(action::UpdateShapesLive{std::move(live)});
}

void CanvasGestures::Impl::resizeRelease() {
  // A press with no movement ends without any change.
  if (!g.moved) {
    finish(false);
    return;
  }
  // Replays the last pointer position so the final state matches it. Then finishResize runs on the
  // shapes as they stand now; shapes that have disappeared are skipped.
  resizeMove(toCanvas(lastScreen));
  // Boxes end normalised; an auto-sized text keeps its opposite corner where it was.
  std::vector<std::string> ids;
  if (g.kind == GestureKind::ResizingMulti)
    for (const auto& m : g.members) ids.push_back(m->id);
  else
    ids.push_back(g.startShape->id);
  const Diagram& d = *state().diagram;
  std::unordered_map<std::string, ShapePtr> now;
  const IdSet wanted(ids.begin(), ids.end());
  for (const ShapePtr& s : d.shapes)
    if (wanted.contains(s->id)) now.emplace(s->id, s);
  std::vector<std::pair<std::string, Fields>> live;
  for (const auto& id : ids) {
    auto found = now.find(id);
    if (found == now.end()) continue;
    const Shape& s = *found->second;
    Fields patch = finishResize(s);
    if (!patch.empty()) live.emplace_back(id, std::move(patch));
  }
  if (!live.empty()) dispatch(action::UpdateShapesLive{std::move(live)});
  // Text counts as auto-sized unless AutoSize is explicitly Off. Its measured size is re-anchored
  // from the press box at the corner opposite the handle, and it is moved only if the position
  // actually changes.
  if (g.kind == GestureKind::Resizing && g.startShape->kind == ShapeKind::Text &&
      g.startShape->autoSize.value_or(AutoSize::On) != AutoSize::Off) {
    for (const ShapePtr& s : state().diagram->shapes)
      if (s->id == g.startShape->id) {
        // The measured box, anchored at the corner opposite the handle.
        const Point at = reanchorMeasured(boxOf(*g.startShape), s->w, s->h, g.handle);
        if (at.x != s->x || at.y != s->y) dispatch(action::UpdateShapeLive{s->id, positionPatch(at.x, at.y)});
        break;
      }
  }
  finish(true);
}

// ---- rotating --------------------------------------------------------------------------------------

void CanvasGestures::Impl::startRotate(const PointerInput& e, Point p, const ShapePtr& s) {
  begin(GestureKind::Rotating, e, p);
  g.startShape = s;
  // Angles are in degrees, measured from the box centre. Containers also record their descendants
  // so they turn with them.
  g.centre = centreOf(normalizedBox(boxOf(*s)));
  g.startRotation = effectiveRotation(*s);
  g.startAngle = std::atan2(p.y - g.centre.y, p.x - g.centre.x) * 180 / std::numbers::pi;
  if (s->kind == ShapeKind::Container) {
    IdSet below = descendantClosure({s->id}, state().diagram->shapes);
    below.erase(s->id);
    for (const auto& id : below)
      if (auto found = svc.scene.lookup().find(id); found != svc.scene.lookup().end())
        g.members.push_back(found->second);
  }
  tip("rotate-free");
}

void CanvasGestures::Impl::rotateMove(Point p) {
  const double angle = std::atan2(p.y - g.centre.y, p.x - g.centre.x) * 180 / std::numbers::pi;
  // The rotation is relative to the press. For a start rotation of 30, a press angle of 0 and a
  // pointer at 90, the rotation is 120. It snaps to kRotationStep unless snapping is off or Alt is
  // held.
  double rotation = g.startRotation + (angle - g.startAngle);
  if (state().prefs.snapEnabled && !mods.alt) rotation = std::round(rotation / kRotationStep) * kRotationStep;
  rotation = normaliseDegrees(rotation);
  // -0 compares equal to 0, so this assignment replaces a negative zero with positive zero.
  if (rotation == 0) rotation = 0; // no negative zero in files
  // The gesture counts as moved only once the rotation really differs from the press value.
  if (std::abs(rotation - g.startRotation) > 1e-12) g.moved = true;
  const double turn = rotation - g.startRotation;
  std::vector<std::pair<std::string, Fields>> live;
  Fields own;
  own.emplace_back("rotation", Value(rotation));
  live.emplace_back(g.startShape->id, std::move(own));
  // Each member's centre orbits the container's centre by the turn since the press, and its box is
  // re-centred there. Groups get no rotation field of their own.
  for (const auto& m : g.members) {
    const Box b = normalizedBox(boxOf(*m));
    const Point c = rotatePoint(centreOf(b), g.centre, turn);
    Fields patch = positionPatch(c.x - b.w / 2, c.y - b.h / 2);
    if (m->kind != ShapeKind::Group)
      patch.emplace_back("rotation", Value(normaliseDegrees(effectiveRotation(*m) + turn)));
    live.emplace_back(m->id, std::move(patch));
  }
  dispatch(action::UpdateShapesLive{std::move(live)});
}

// ---- drawing shapes --------------------------------------------------------------------------------

void CanvasGestures::Impl::startCreateShape(const PointerInput& e, Point p, const std::string& tool) {
  begin(GestureKind::CreatingShape, e, p);
  g.tool = tool;
  // The start point is snapped once at the press, against targets that exclude nothing.
  g.snappedStart = p;
  const SnapOptions o = snapOptions();
  if (o.shape || o.grid) {
    g.targets = buildTargets({});
    g.snappedStart = snapPoint(p, *g.targets, zoom(), o);
  }
  preview.createTool = tool;
  if (tool == "rect")
    tip("shift-perfect-square");
  else if (tool == "ellipse")
    tip("shift-perfect-circle");
  else if (tool == "diamond")
    tip("shift-perfect-diamond");
}

void CanvasGestures::Impl::createShapeMove(Point p) {
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  CreateSnapOptions o;
  const SnapOptions so = snapOptions();
  o.shape = so.shape;
  o.grid = so.grid;
  // Shift squares only the rect, ellipse and diamond tools; the text tool has no minimum size.
  o.square = mods.shift && (g.tool == "rect" || g.tool == "ellipse" || g.tool == "diamond");
  o.minSize = g.tool == "text" ? 0 : kCreateMinSize;
  if (!g.targets) g.targets = buildTargets({});
  const SnappedBox snap = snapCreateRect(g.snappedStart, p, *g.targets, zoom(), o);
  preview.createRect = snap.box;
  preview.guides = snap.guides;
  preview.hints = snap.hints;
}

void CanvasGestures::Impl::createShapeRelease(Point p) {
  createShapeMove(p);
  // Without movement there is no box. A box is "small" only when both sides are under
  // kSmallestShape.
  const std::optional<Box> box = g.moved ? preview.createRect : std::nullopt;
  const bool small = !box || (box->w < kSmallestShape && box->h < kSmallestShape);
  const std::string tool = g.tool;
  const Point start = g.snappedStart;
  reset();
  // A small text drag creates an auto-sized text at the snapped start; otherwise the dragged box
  // gets fixed-size text.
  if (tool == "text") {
    addTextAt(small ? start : Point{box->x, box->y}, small ? std::nullopt : box);
  } else if (!small) {
    const EditorState& s = state();
    ShapePtr shape = shapeForTool(tool, *box, s, newSeed(svc.random));
    // When the tool has no built-in shape, the active tool's hotkey binding may supply a label or
    // icon, and a service shape is built on a rect of the same box.
    if (!shape) {
      // A custom tool key draws a service shape with the binding's label and icon.
      const auto& bindings = *s.prefs.hotkeyBindings;
      auto b = bindings.find(s.activeTool);
      if (b != bindings.end() && (!b->second.icon.empty() || !b->second.label.empty())) {
        auto service = std::make_shared<Shape>(*shapeForTool("rect", *box, s, newSeed(svc.random)));
        service->kind = ShapeKind::Service;
        service->id = newId("service");
        service->label = b->second.label;
        if (!b->second.icon.empty()) service->icon = b->second.icon;
        shape = std::move(service);
      }
    }
    if (shape) {
      // The add and the adoption into a container are dispatched between history batch markers. A
      // container is never adopted into another container here.
      dispatch(action::BeginHistoryBatch{});
      dispatch(action::AddShape{shape});
      if (shape->kind != ShapeKind::Container) dispatch(action::AdoptIntoContainer{shape->id});
      dispatch(action::EndHistoryBatch{});
    }
  }
  returnToSelect();
}

void CanvasGestures::Impl::addTextAt(Point p, std::optional<Box> box, std::optional<double> fontSize) {
  const EditorState& s = state();
  const Box b = box ? *box : Box{p.x, p.y, 0, 0};
  auto text = std::make_shared<Shape>(*shapeForTool("text", b, s, newSeed(svc.random)));
  text->label = "";
  // Fixed-box text takes its font size from the box height: h=30 gives round(25) = 25, clamped to
  // 8..200. Auto-sized text starts at zero size and uses the passed size, else the last used size,
  // else the tool default.
  if (box) {
    text->autoSize = AutoSize::Off;
    text->fontSize = std::clamp(std::round(box->h / 1.2), 8.0, 200.0);
  } else {
    text->w = text->h = 0;
    text->autoSize = AutoSize::On;
    text->fontSize =
        fontSize ? *fontSize : lastNumber(s.prefs.lastStyles, "fontSize").value_or(kTextToolFontSize);
  }
  const std::string id = text->id;
  dispatch(action::BeginHistoryBatch{});
  dispatch(action::AddShape{text});
  dispatch(action::AdoptIntoContainer{id});
  dispatch(action::EndHistoryBatch{});
  dispatch(action::SetEditingShapeId{id});
  // Marks the text as new, so textEdit discards it if it is committed empty or cancelled.
  freshTextId = id;
  tip("label-edit-newline");
}

// ---- pen, freeform, laser --------------------------------------------------------------------------

void CanvasGestures::Impl::penMove(Point p) {
  // Points closer than one screen pixel to the last kept point are skipped.
  if (!g.points.empty() && distance(p, g.points.back()) * zoom() < 1) return;
  g.points.push_back(p);
  // A freeform stroke that reaches the cap is halved by keeping the even indices, so 8 points keep
  // indices 0, 2, 4 and 6. Sampling then goes on.
  if (g.kind == GestureKind::Freeform && g.points.size() >= kFreeformMaxPoints) {
    std::vector<Point> half;
    for (std::size_t i = 0; i < g.points.size(); i += 2) half.push_back(g.points[i]);
    g.points = std::move(half);
  }
  g.moved = true;
  preview.trail = g.points;
}

void CanvasGestures::Impl::penRelease() {
  const std::vector<Point> pts = g.points;
  reset();
  // A stroke needs at least two points. The box is padded by kPenPadding and the points are stored
  // relative to the padded origin.
  if (pts.size() < 2) return;
  const EditorState& s = state();
  const Box b = boundsOf(pts);
  auto shape = std::make_shared<Shape>();
  shape->id = newId("pen");
  shape->kind = ShapeKind::Freehand;
  shape->x = b.x - kPenPadding;
  shape->y = b.y - kPenPadding;
  shape->w = b.w + 2 * kPenPadding;
  shape->h = b.h + 2 * kPenPadding;
  std::vector<Point> relative;
  for (Point q : pts) relative.push_back({q.x - shape->x, q.y - shape->y});
  shape->points = std::move(relative);
  shape->stroke = s.penColor;
  shape->strokeWidth = s.penWidth;
  shape->layer = s.activeLayer;
  dispatch(action::AddShape{shape});
  dispatch(action::SetSelected{});
}

void CanvasGestures::Impl::freeformRelease(Point p) {
  std::vector<Point> pts = g.points;
  // The release point is appended unless it repeats the last point.
  if (pts.empty() || distance(p, pts.back()) > 0) pts.push_back(p);
  reset();
  const double z = zoom();
  // The tolerance is a screen distance converted to world units, so simplification looks the same
  // at any zoom.
  const std::vector<Point> vertices = simplify(pts, kFreeformTolerancePx / z);
  bool ok = vertices.size() >= 3 && vertices.size() <= kFreeformMaxPoints;
  Box b;
  if (ok) {
    b = boundsOf(vertices);
    double area = 0;
    // The area is the sum of the fan triangles from vertex 0, each taken as positive.
    for (std::size_t i = 1; i + 1 < vertices.size(); ++i)
      area += std::abs(cross(vertices[i] - vertices[0], vertices[i + 1] - vertices[0]) / 2);
    // Sizes in screen pixels: a near-straight stroke makes nothing.
    ok = b.w * z >= 3 && b.h * z >= 3 && area * z * z >= 9;
  }
  if (ok) {
    const EditorState& s = state();
    auto shape = std::make_shared<Shape>(*shapeForTool("rect", b, s, newSeed(svc.random)));
    shape->kind = ShapeKind::Polygon;
    shape->id = newId("polygon");
    shape->cornerRadius.reset();
    std::vector<Point> fractions;
    // Vertices are stored as fractions of the bounding box, from 0 to 1 on each axis.
    for (Point q : vertices) fractions.push_back({(q.x - b.x) / b.w, (q.y - b.y) / b.h});
    shape->polygonVertices = std::move(fractions);
    dispatch(action::BeginHistoryBatch{});
    dispatch(action::AddShape{shape});
    dispatch(action::AdoptIntoContainer{shape->id});
    dispatch(action::EndHistoryBatch{});
  }
  returnToSelect();
}

void CanvasGestures::Impl::laserAdd(Point p) {
  laser.push_back({p, svc.host.now()});
  g.moved = true;
  // Only one laser timer runs at a time; laserTick re-arms it while any points remain.
  if (!laserTimer)
    laserTimer = svc.host.startTimer(kAutoPanFrameMs * 3, [this] {
      laserTimer = 0;
      laserTick();
    });
}

void CanvasGestures::Impl::laserTick() {
  const std::int64_t now = svc.host.now();
  while (!laser.empty() && now - laser.front().time > kLaserLifetimeMs) laser.pop_front();
  svc.changed();
  if (!laser.empty())
    laserTimer = svc.host.startTimer(kAutoPanFrameMs * 3, [this] {
      laserTimer = 0;
      laserTick();
    });
}

// ---- double click and the inline editor --------------------------------------------------------------

void CanvasGestures::Impl::openEditorFor(const Shape& s, Point p) {
  // A table opens the editor of the cell under p. An icon or image anchored in a container opens
  // the icon picker at the screen position p × zoom + pan instead.
  if (s.kind == ShapeKind::Table) {
    const CellIndex cell = tableCellAt(s, p);
    dispatch(action::SetSelected{{s.id}});
    dispatch(action::SetEditingCell{CellRef{s.id, cell.row, cell.col}});
    tip("label-edit-newline");
    return;
  }
  if (s.kind == ShapeKind::Icon || s.kind == ShapeKind::Image) {
    if (s.parent)
      if (auto c = svc.scene.lookup().find(*s.parent); c != svc.scene.lookup().end())
        if (c->second->kind == ShapeKind::Container && c->second->anchorId == s.id) {
          const Point screen = p * zoom() + state().pan;
          svc.push({{"type", "openIconPicker"},
                    {"payload", {{"containerId", c->second->id}, {"x", screen.x}, {"y", screen.y}}}});
          return;
        }
  }
  // Freehand strokes and groups have no text to edit.
  if (s.kind == ShapeKind::Freehand || s.kind == ShapeKind::Group) return;
  dispatch(action::SetSelected{{s.id}});
  dispatch(action::SetEditingShapeId{s.id});
  tip("label-edit-newline");
}

void CanvasGestures::Impl::doubleClick(Point screen, const Modifiers& m) {
  if (activeTool() != "select") return;
  // A pending connector, such as one in click mode, is cancelled first. Any other gesture in
  // progress stops the double click.
  if (g.kind == GestureKind::CreatingConnector) cancel();
  if (g.kind != GestureKind::Idle) return;
  mods = m;
  const Point p = toCanvas(screen);
  const CanvasHits h = hits();
  const EditorState& s = state();
  const ShapePtr under = h.shapeAt(p);
  const ConnectorPtr connector = h.connectorAt(p, kConnectorHitLoosePx);
  const ShapePtr target = h.pressTarget(under, s.focusedGroupId, false);
  const bool unfocusedGroup = target && target->kind == ShapeKind::Group && s.focusedGroupId != target->id;
  // A connector over a container or an unfocused group wins, so its label can be edited. An
  // unfocused group on its own is focused instead. A shape inside an unfocused group focuses that
  // group before opening its editor. Empty canvas creates a text at the default font size.
  if (target && connector && (target->kind == ShapeKind::Container || unfocusedGroup)) {
    dispatch(action::SetSelected{{connector->id}});
    dispatch(action::SetEditingConnectorId{connector->id});
    tip("label-edit-newline");
    return;
  }
  if (unfocusedGroup) {
    dispatch(action::SetFocusedGroup{target->id});
    dispatch(action::SetSelected{});
    return;
  }
  if (under) {
    if (under->parent && s.focusedGroupId != under->parent)
      if (auto parent = h.shape(*under->parent); parent && parent->kind == ShapeKind::Group) {
        dispatch(action::SetFocusedGroup{parent->id});
        dispatch(action::SetSelected{{under->id}});
      }
    openEditorFor(*under, p);
    return;
  }
  if (connector) {
    dispatch(action::SetSelected{{connector->id}});
    dispatch(action::SetEditingConnectorId{connector->id});
    tip("label-edit-newline");
    return;
  }
  addTextAt(p, std::nullopt, kTextToolFontSize);
}

void CanvasGestures::Impl::textEdit(bool commit, std::string_view raw) {
  const EditorState& s = state();
  // The fresh-text mark is taken and cleared on every call, so it only applies to the edit that
  // directly follows the text's creation.
  const std::string text = labelMarkup(raw);
  const std::optional<std::string> fresh = freshTextId;
  freshTextId.reset();
  tip(std::nullopt);
  if (s.editingShapeId) {
    const std::string id = *s.editingShapeId;
    dispatch(action::SetEditingShapeId{std::nullopt});
    ShapePtr shape;
    for (const ShapePtr& sh : s.diagram->shapes)
      if (sh->id == id) shape = sh;
    if (!shape) return;
    const bool isFresh = fresh == id;
    // An empty commit clears the field, except on a fresh text, which is discarded like a cancel.
    // Cancelling a text that existed before leaves it unchanged.
    if (commit && !(isFresh && text.empty())) {
      Fields patch;
      patch.emplace_back(std::string(editedField(*shape)), text.empty() ? Value() : Value(text));
      dispatch(action::UpdateShape{id, std::move(patch)});
    } else if (isFresh) {
      dispatch(action::DiscardEmptyTextShape{id});
    }
    return;
  }
  // Only one editor is closed per call: a shape first, then a connector label, then a table cell.
  if (s.editingConnectorId) {
    const std::string id = *s.editingConnectorId;
    dispatch(action::SetEditingConnectorId{std::nullopt});
    if (commit)
      dispatch(action::UpdateConnector{id, Fields{{"label", text.empty() ? Value() : Value(text)}}});
    return;
  }
  if (s.editingCell) {
    const CellRef cell = *s.editingCell;
    dispatch(action::SetEditingCell{std::nullopt});
    if (commit) dispatch(action::SetCellText{cell.shapeId, cell.row, cell.col, text});
  }
}

} // namespace lumbra
