// Connectors on the canvas: drawing them (by dragging, or click and click from a port), attaching
// their ends to ports or shapes, re-attaching ends, moving waypoints, dragging segments of
// orthogonal routes, moving labels along the route and moving connectors whose ends are free.
#include "app/gestures_p.hpp"

#include "connectors/drawing.hpp"
#include "connectors/routing.hpp"
#include "geometry/point_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumbra {

namespace {

// Rounds v to the nearest multiple of step, with halves going away from zero. For example,
// roundTo(23, 10) = round(2.3) * 10 = 20, and roundTo(25, 10) = 30.
double roundTo(double v, double step) { return std::round(v / step) * step; }

/// The control polyline of a straight or curved connector: from, waypoints, to.
std::vector<Point> controlPolyline(const Connector& c, const RouteEnds& ends) {
  std::vector<Point> pts{ends.from};
  // Waypoints are optional. Without them, the polyline is just the two route ends, which gives one
  // segment.
  if (c.waypoints) pts.insert(pts.end(), c.waypoints->begin(), c.waypoints->end());
  pts.push_back(ends.to);
  return pts;
}

// Returns the index i of the segment pts[i]→pts[i+1] closest to p. The strict comparison keeps the
// earlier segment on ties. With fewer than two points the loop never runs and 0 is returned.
// Example: for (0,0),(10,0),(10,10) and p=(9,5), segment 0 is 5 away and segment 1 is 1 away, so
// the result is 1.
std::size_t nearestSegment(const std::vector<Point>& pts, Point p) {
  std::size_t best = 0;
  double bestD = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double d = distanceToSegment(p, pts[i], pts[i + 1]);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

} // namespace

// The capture distance is in screen pixels, so it is divided by zoom to get a world radius. For
// example, 12 px at zoom 2 gives r=6, which queries a 12×12 world square centred on p. Only the
// shapes in that square are offered to captureAnchor.
std::optional<CapturedAnchor> CanvasGestures::Impl::captureAt(Point p, double distancePx,
                                                              const std::string& skipShape) const {
  const double r = distancePx / zoom();
  const std::vector<ShapePtr> near = hits().shapesIn({p.x - r, p.y - r, 2 * r, 2 * r});
  const auto& lookup = svc.scene.lookup();
  const EditorState& s = state();
  AnchorCaptureOptions o;
  o.distancePx = distancePx;
  const bool global = s.prefs.smartAnchorsGlobal;
  const int count = s.prefs.smartAnchorCountGlobal;
  // Per shape, the smart port count is asked for only when smart ports are wanted there; otherwise
  // it is 0. The lambda holds references to lookup and skipShape, so it is only valid for the
  // duration of this call.
  o.smartCount = [&lookup, global, count](const Shape& sh) {
    return smartPortsWanted(sh, lookup, global) ? smartPortCount(sh, count) : 0;
  };
  // An empty skipShape means no filter. Otherwise the named shape, such as the connector's own
  // start shape, cannot capture the end.
  if (!skipShape.empty()) o.filter = [&skipShape](const Shape& sh) { return sh.id != skipShape; };
  return captureAnchor(p, near, lookup, zoom(), o);
}

// ---- drawing a connector -----------------------------------------------------------------------------

void CanvasGestures::Impl::startConnector(const PointerInput& e, Point p, const std::string& tool) {
  std::optional<CapturedAnchor> port;
  ShapePtr from;
  std::optional<Anchor> anchor;
  Point at = p;
  // Alt turns off port capture at the press. With the grid on, the larger immediate-capture radius
  // is used; otherwise the dwell radius is used.
  if (!e.mods.alt) {
    const bool grid = state().prefs.gridSnapEnabled;
    port = captureAt(p, grid ? kAnchorCapturePx : kAnchorDwellPx);
  }
  // A captured port fixes both the start shape and an explicit fraction anchor, and the line
  // starts at the port. Failing that, a plain shape counts only when pressed inside its edge band,
  // and groups and freehand strokes never count. In that case fromAnchor stays empty and the
  // anchor is chosen at release.
  if (port) {
    from = port->shape;
    anchor = fractionAnchor(port->fraction.x, port->fraction.y);
    at = port->world;
  } else if (const ShapePtr under = hits().shapeAt(p); under && under->kind != ShapeKind::Group &&
                                                       under->kind != ShapeKind::Freehand &&
                                                       inEdgeBand(p, *under)) {
    from = under;
  }
  begin(GestureKind::CreatingConnector, e, p);
  g.connectorTool = tool;
  g.fromShape = from;
  g.fromAnchor = anchor;
  g.fromPoint = at;
  // A connector started by dragging never switches to click-and-click mode; a release without
  // movement cancels it in connectorRelease.
  g.portClick = false;
  tip("drag-connector");
}

// Starts a connector from a known shape. Without an anchor, fromAuto is set so the start end is
// attached with no anchor at release, and the preview starts from the box centre.
void CanvasGestures::Impl::startConnectorFrom(const PointerInput& e, Point p, const ShapePtr& from,
                                              std::optional<Anchor> anchor, bool portClick,
                                              const std::string& tool) {
  begin(GestureKind::CreatingConnector, e, p);
  g.connectorTool = tool;
  g.fromShape = from;
  g.fromAnchor = anchor;
  g.fromAuto = !anchor;
  g.fromPoint = anchor ? anchorWorldPoint(*from, *anchor) : centreOf(normalizedBox(boxOf(*from)));
  g.portClick = portClick;
  tip("drag-connector");
}

// Resolves where a moving connector end would land for pointer p. Both preview markers are cleared
// on every call, so only this step's port state is shown. Alt always gives a free end at p and
// drops any latched port.
CanvasGestures::Impl::EndTarget CanvasGestures::Impl::endTargetAt(Point p, bool atRelease,
                                                                  const std::string& startShape) {
  (void)atRelease;
  preview.dwelling.reset();
  preview.armed.reset();
  if (mods.alt) {
    latch.reset();
    return {nullptr, std::nullopt, p};
  }
  const EditorState& s = state();
  const std::int64_t now = svc.host.now();
  const CanvasHits h = hits();
  // The fallback target is the shape under q, joined by a ray anchor toward q. Groups and freehand
  // strokes are skipped, and q itself stays as a free point when nothing qualifies.
  auto underPointer = [&](Point q) -> EndTarget {
    ShapePtr under = h.shapeAt(q);
    if (under && (under->kind == ShapeKind::Group || under->kind == ShapeKind::Freehand)) under = nullptr;
    // A container is a frame: an end lands on it only near its sides, else it stays free inside.
    if (under && under->kind == ShapeKind::Container && !inEdgeBand(q, *under)) under = nullptr;
    if (!under) return {nullptr, std::nullopt, q};
    const Anchor a = rayAnchor(*under, q);
    return {under, a, anchorWorldPoint(*under, a)};
  };
  // In grid mode, the pointer is first rounded to the grid, so with step 10, p=(23,37) becomes
  // q=(20,40). A port latches at once. A free end lands on q, while a shape under the raw pointer
  // still gets a ray anchor aimed from p.
  if (s.prefs.gridSnapEnabled) {
    // With the grid on, ports capture at once and hold while the pointer stays near.
    const double step = gridStep(zoom());
    const Point q{roundTo(p.x, step), roundTo(p.y, step)};
    const auto step2 =
        latch.update(captureAt(q, kAnchorCapturePx, startShape), q, zoom(), now, AnchorLatch::Mode::Latch, 0);
    if (step2.captured) {
      preview.armed = step2.captured;
      const auto& c = *step2.captured;
      return {c.shape, fractionAnchor(c.fraction.x, c.fraction.y), c.world};
    }
    EndTarget t = underPointer(p);
    if (!t.shape) t.point = q;
    return t;
  }
  // Without the grid, a port has to be held for the dwell time before it arms. The dwell is longer
  // or shorter depending on whether shape snapping is on.
  const int dwell = s.prefs.shapeSnapEnabled ? kAnchorDwellSnappingMs : kAnchorDwellMs;
  const auto found = captureAt(p, kAnchorDwellPx, startShape);
  const auto step2 = latch.update(found, p, zoom(), now, AnchorLatch::Mode::Dwell, dwell);
  if (step2.captured && step2.armed) {
    preview.armed = step2.captured;
    const auto& c = *step2.captured;
    return {c.shape, fractionAnchor(c.fraction.x, c.fraction.y), c.world};
  }
  // A port that is captured but not yet armed is shown as dwelling. Meanwhile, the end falls back
  // to the shape or point under the pointer.
  if (step2.captured) {
    preview.dwelling = step2.captured;
    // The port arms after the dwell time even if the pointer does not move again.
    if (!dwellTimer)
      dwellTimer = svc.host.startTimer(dwell, [this] {
        dwellTimer = 0;
        dwellTick();
      });
  }
  return underPointer(p);
}

// Re-runs the current move step after the dwell timer fires, so the latch can arm while the
// pointer is still. If the gesture has since become something other than a connector or endpoint
// drag, it does nothing.
void CanvasGestures::Impl::dwellTick() {
  if (g.kind != GestureKind::CreatingConnector && g.kind != GestureKind::DragEndpoint) return;
  moveStep();
  svc.changed();
}

void CanvasGestures::Impl::connectorMove(Point p) {
  // Nothing happens until the pointer passes the move threshold. After that, g.moved stays set for
  // the rest of the gesture.
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  EndTarget t = endTargetAt(p, false);
  Point from = g.fromPoint;
  if (g.fromShape) {
    // An explicit start anchor is kept. Otherwise the start point is re-aimed each move by a ray
    // toward the target shape's centre, or toward the free end, so the start slides around the
    // shape's outline.
    const Anchor a =
        g.fromAnchor ? *g.fromAnchor : rayAnchor(*g.fromShape, t.shape ? centreOf(boxOf(*t.shape)) : t.point);
    from = anchorWorldPoint(*g.fromShape, a);
  }
  // Example of the axis lock: from (0,0) to (30,10), |30| ≥ |10|, so y is locked and the end
  // becomes (30,0). Ties lock to the horizontal.
  if (!t.shape && mods.shift) {
    // Shift keeps a free end on the start's axis.
    if (std::abs(t.point.x - from.x) >= std::abs(t.point.y - from.y))
      t.point.y = from.y;
    else
      t.point.x = from.x;
  }
  // Moving only updates the preview line; the connector is created at release.
  preview.lineFrom = from;
  preview.lineTo = t.point;
  preview.lineTarget = t.shape;
}

void CanvasGestures::Impl::connectorRelease(Point p) {
  // A release without movement either turns a port click into click mode, where the next press
  // completes the connector, or cancels the gesture. Once click mode is on, the second click's
  // release goes on even without movement.
  if (!g.clickMode && !g.moved && !moved(p)) {
    if (g.portClick) {
      g.clickMode = true; // the next press completes it
      return;
    }
    reset();
    return;
  }
  const EditorState& s = state();
  const CanvasHits h = hits();
  const bool alt = mods.alt;
  // The end's target.
  EndTarget target{nullptr, std::nullopt, p};
  if (!alt) {
    // Click mode looks for a port directly, without the latch or dwell, because there is no hover
    // sequence. A container is hit only near its sides.
    if (g.clickMode) {
      if (auto port = captureAt(p, kAnchorCapturePx)) {
        target = {port->shape, fractionAnchor(port->fraction.x, port->fraction.y), port->world};
      } else if (ShapePtr under = h.shapeAt(p);
                 under && under->kind != ShapeKind::Group && under->kind != ShapeKind::Freehand &&
                 (under->kind != ShapeKind::Container || inEdgeBand(p, *under))) {
        const Anchor a = rayAnchor(*under, p);
        target = {under, a, anchorWorldPoint(*under, a)};
      }
    } else {
      target = endTargetAt(p, true);
    }
  }
  const auto& lookup = svc.scene.lookup();
  // An end dropped back on the start shape is kept only when that shape wants smart ports;
  // otherwise it becomes a free end at p.
  if (target.shape && g.fromShape && target.shape->id == g.fromShape->id &&
      !smartPortsWanted(*g.fromShape, lookup, s.prefs.smartAnchorsGlobal))
    target = {nullptr, std::nullopt, p};
  // The start end.
  Endpoint from =
      freeEndAt(g.fromShape && g.fromAnchor ? anchorWorldPoint(*g.fromShape, *g.fromAnchor) : g.startCanvas);
  const bool explicitPort = g.fromAnchor.has_value();
  const bool sameShape = target.shape && g.fromShape && target.shape->id == g.fromShape->id;
  // The start is attached unless Alt was held without an explicit port, or the end landed on the
  // same shape. The anchor is chosen in this order: the explicit port, then no anchor (auto), then
  // the nearest side or corner in click mode, and otherwise a ray from the press point.
  if (g.fromShape && !(alt && !explicitPort) && !sameShape) {
    if (explicitPort)
      from = attachedEnd(g.fromShape->id, g.fromAnchor);
    else if (g.fromAuto)
      from = attachedEnd(g.fromShape->id, std::nullopt);
    else if (g.clickMode)
      from = attachedEnd(g.fromShape->id, nearestSideOrCornerAnchor(*g.fromShape, g.startCanvas));
    else
      from = attachedEnd(g.fromShape->id, rayAnchor(*g.fromShape, g.startCanvas));
  }
  // The end.
  Endpoint to;
  if (target.shape) {
    to = attachedEnd(target.shape->id, target.anchor);
  } else {
    Point q = p;
    if (mods.shift) {
      // The shift lock of a free end measures from the start's free point, or from the preview
      // start when the start end is attached.
      const Point start = from.freeEnd() ? from.freeEnd()->at : g.fromPoint;
      if (std::abs(q.x - start.x) >= std::abs(q.y - start.y))
        q.y = start.y;
      else
        q.x = start.x;
    }
    to = freeEndAt(q);
  }
  // Two free ends inside one container hang on it.
  if (from.freeEnd() && to.freeEnd() && !alt) {
    const Point a = from.freeEnd()->at, b = to.freeEnd()->at;
    const Box span = normalizedBox({a.x, a.y, b.x - a.x, b.y - a.y});
    ShapePtr best;
    double bestKey = 0;
    for (const ShapePtr& c : h.shapesIn(span)) {
      if (c->kind != ShapeKind::Container) continue;
      const Box cb = normalizedBox(boxOf(*c));
      if (!containsPoint(cb, a) || !containsPoint(cb, b)) continue;
      const double key = h.paintKeyOf(c->id, ItemKind::Shape);
      if (!best || key >= bestKey) {
        best = c;
        bestKey = key;
      }
    }
    if (best) {
      const Box cb = normalizedBox(boxOf(*best));
      auto fraction = [&](Point q) {
        return fractionAnchor(cb.w > 0 ? std::clamp((q.x - cb.x) / cb.w, 0.0, 1.0) : 0.5,
                              cb.h > 0 ? std::clamp((q.y - cb.y) / cb.h, 0.0, 1.0) : 0.5);
      };
      from = attachedEnd(best->id, fraction(a));
      to = attachedEnd(best->id, fraction(b));
    }
  }
  // Only the select tool produces orthogonal routing. The line tool has no arrowhead and a solid
  // stroke, and every other tool ends in an arrow.
  auto c = std::make_shared<Connector>();
  c->id = newId("c");
  c->from = std::move(from);
  c->to = std::move(to);
  c->layer = s.activeLayer;
  // Copied into a local because the tool is still read after reset() below.
  const std::string tool = g.connectorTool;
  c->routing = tool == "select" ? Routing::Orthogonal : Routing::Straight;
  c->fromMarker = Marker::None;
  c->toMarker = tool == "line" ? Marker::None : Marker::Arrow;
  if (tool == "line") c->style = StrokeStyle::Solid;
  // The last used connector style overrides the defaults field by field. A width is taken only if
  // positive, a style only if it parses, and hop only when it is true.
  const Fields& last = s.prefs.lastConnectorStyle;
  if (const Value* v = findField(last, "stroke"); v && v->isString()) c->stroke = v->asString();
  if (const Value* v = findField(last, "strokeWidth"); v && v->isNumber() && v->asNumber() > 0)
    c->strokeWidth = v->asNumber();
  if (const Value* v = findField(last, "style"); v && v->isString())
    if (auto style = parseStrokeStyle(v->asString())) c->style = *style;
  if (const Value* v = findField(last, "fromMarkerSize"); v && v->isNumber())
    c->fromMarkerSize = v->asNumber();
  if (const Value* v = findField(last, "toMarkerSize"); v && v->isNumber()) c->toMarkerSize = v->asNumber();
  if (const Value* v = findField(last, "hop"); v && v->isBool() && v->asBool())
    c->extra.emplace_back("hop", Value(true));
  reset();
  dispatch(action::AddConnector{std::move(c)});
  // The line and arrow tools are one-shot and return to select; the other connector tools stay
  // active.
  if (tool == "line" || tool == "arrow") returnToSelect();
}

// ---- ends, waypoints, segments and labels ------------------------------------------------------------

void CanvasGestures::Impl::startEndpoint(const PointerInput& e, Point p, const ConnectorPtr& c,
                                         bool fromSide) {
  // fromSide picks which end the drag moves. The connector at press is kept for later steps.
  begin(GestureKind::DragEndpoint, e, p);
  g.connectorId = c->id;
  g.startConnector = c;
  g.fromSide = fromSide;
  tip("drag-connector");
}

void CanvasGestures::Impl::endpointMove(Point p) {
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  const EndTarget t = endTargetAt(p, false);
  // Shapes within a fixed screen radius of the pointer are listed so their ports can be previewed
  // while the end is being dragged.
  const double r = kEndPortsRadiusPx / zoom();
  preview.portShapes.clear();
  for (const ShapePtr& s : hits().shapesIn({p.x - r, p.y - r, 2 * r, 2 * r}))
    if (s->kind != ShapeKind::Group && s->kind != ShapeKind::Freehand && nearShape(p, *s, r))
      preview.portShapes.push_back(s);
  // The end is attached when the target has a shape, and free at the target point otherwise. Only
  // the dragged end's field is patched live.
  const Endpoint end = t.shape ? attachedEnd(t.shape->id, t.anchor) : freeEndAt(t.point);
  dispatch(
      action::UpdateConnectorLive{g.connectorId, Fields{{g.fromSide ? "from" : "to", endpointValue(end)}}});
}

void CanvasGestures::Impl::startWaypoint(const PointerInput& e, Point p, const ConnectorPtr& c,
                                         std::size_t index) {
  begin(GestureKind::DragWaypoint, e, p);
  g.connectorId = c->id;
  g.startConnector = c;
  g.index = index;
  tip("right-click-delete-bend");
}

void CanvasGestures::Impl::waypointMove(Point p) {
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  const auto& start = *g.startConnector;
  // A waypoint index that no longer exists in the press-time connector makes the move a no-op.
  if (!start.waypoints || g.index >= start.waypoints->size()) return;
  std::vector<Point> pts = *start.waypoints;
  // The waypoint moves by the total offset from the press, measured against its press-time
  // position, so moves do not accumulate. Example: waypoint (10,10), press (50,50), pointer
  // (57,48) gives q=(17,8); with grid step 10 that becomes (20,10).
  Point q = pts[g.index] + (p - g.startCanvas);
  if (state().prefs.gridSnapEnabled && !mods.alt) {
    const double step = gridStep(zoom());
    q = {roundTo(q.x, step), roundTo(q.y, step)};
  }
  pts[g.index] = q;
  dispatch(action::UpdateConnectorLive{g.connectorId, Fields{{"waypoints", waypointsValue(pts)}}});
}

void CanvasGestures::Impl::startCreateWaypoint(const PointerInput& e, Point p, const ConnectorPtr& c,
                                               std::optional<std::size_t> segment) {
  begin(GestureKind::CreateWaypoint, e, p);
  g.connectorId = c->id;
  g.startConnector = c;
  const auto& lookup = svc.scene.lookup();
  // Orthogonal connectors drag a whole segment of the routed polyline as it was at the press. A
  // passed segment index is used only if it names a real segment.
  if (c->routing == Routing::Orthogonal) {
    g.segmentMode = true;
    g.routeStart = hitPolyline(*c, lookup);
    g.index = segment && *segment + 1 < g.routeStart.size() ? *segment : nearestSegment(g.routeStart, p);
  } else if (auto ends = routeEnds(*c, lookup, 0, 0)) {
    // The control polyline starts with the from point, so the index of segment i is also the
    // insertion index among the waypoints. For [from, w0, to], segment 0 inserts before w0.
    g.index = nearestSegment(controlPolyline(*c, *ends), p);
  }
  tip("right-click-delete-bend");
}

void CanvasGestures::Impl::createWaypointMove(Point p) {
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  const Connector& start = *g.startConnector;
  if (g.segmentMode) {
    if (g.routeStart.size() < 2) return;
    // The snap distance is in screen pixels converted to world units; Alt turns snapping off by
    // passing 0.
    const double snap = mods.alt ? 0 : kSegmentSnapPx / zoom();
    auto route = dragSegment(g.routeStart, g.index, p - g.startCanvas, snap);
    Fields patch;
    // An empty result means the segment is back where it was, so the press-time waypoints and mode
    // are restored. A result of two points or fewer is a direct route, so both fields are cleared.
    // Otherwise the interior points become the waypoints in "segments" mode.
    if (!route) {
      // Back where it was: the route as it was at the press.
      patch.emplace_back("waypoints", start.waypoints ? waypointsValue(*start.waypoints) : Value());
      patch.emplace_back("waypointMode", start.waypointMode ? Value(*start.waypointMode) : Value());
    } else if (route->size() <= 2) {
      patch.emplace_back("waypoints", Value());
      patch.emplace_back("waypointMode", Value());
    } else {
      patch.emplace_back("waypoints",
                         waypointsValue(std::vector<Point>(route->begin() + 1, route->end() - 1)));
      patch.emplace_back("waypointMode", Value("segments"));
    }
    dispatch(action::UpdateConnectorLive{g.connectorId, std::move(patch)});
    return;
  }
  // Each move inserts one point into the press-time waypoints, so exactly one new bend exists. The
  // insertion index is clamped to the list length.
  std::vector<Point> pts = start.waypoints ? *start.waypoints : std::vector<Point>{};
  Point q = p;
  if (state().prefs.gridSnapEnabled && !mods.alt) {
    const double step = gridStep(zoom());
    q = {roundTo(q.x, step), roundTo(q.y, step)};
  }
  pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(std::min(g.index, pts.size())), q);
  g.committed = true;
  dispatch(action::UpdateConnectorLive{g.connectorId, Fields{{"waypoints", waypointsValue(pts)}}});
}

void CanvasGestures::Impl::startLabelDrag(const PointerInput& e, Point p, const ConnectorPtr& c) {
  begin(GestureKind::DraggingConnectorLabel, e, p);
  g.connectorId = c->id;
  g.startConnector = c;
  // A connector without a label position starts at 0.5, which is the middle of the route.
  g.labelStart = c->labelPosition.value_or(0.5);
}

void CanvasGestures::Impl::labelMove(Point p) {
  if (!g.moved && !moved(p)) return;
  g.moved = true;
  const auto ends = routeEnds(*g.startConnector, svc.scene.lookup(), 0, 0);
  if (!ends) return;
  // The label goes to the fraction along the press-time route of the route point nearest the
  // pointer, not to an offset from the press.
  const double t = fractionOfNearestPoint(routePoints(*g.startConnector, *ends), p);
  dispatch(action::UpdateConnectorLive{g.connectorId, Fields{{"labelPosition", Value(t)}}});
}

void CanvasGestures::Impl::startTranslateConnector(const PointerInput& e, Point p, const ConnectorPtr& c) {
  begin(GestureKind::TranslateConnector, e, p);
  g.connectorId = c->id;
  g.startConnector = c;
  ConnectorPart part;
  part.id = c->id;
  // Both ends are read as free ends, so this gesture is only for connectors whose ends are both
  // free.
  part.from = c->from.freeEnd()->at;
  part.to = c->to.freeEnd()->at;
  // An empty waypoint list is stored as absent, so later moves send no waypoints patch.
  if (c->waypoints && !c->waypoints->empty()) part.waypoints = *c->waypoints;
  g.parts.push_back(std::move(part));
}

void CanvasGestures::Impl::translateMove(Point p) {
  if (!g.moved) {
    if (!moved(p)) return;
    g.moved = true;
    tip("drag-connector");
  }
  Point delta = p - g.startCanvas;
  // Shift keeps the dominant axis of the offset, so (12,-5) becomes (12,0). The snap options are
  // then told which axis is held.
  const bool lockToX = mods.shift && std::abs(delta.x) >= std::abs(delta.y);
  if (mods.shift) (lockToX ? delta.y : delta.x) = 0;
  const ConnectorPart& part = g.parts.front();
  SnapOptions o = snapOptions();
  o.lockX = mods.shift && !lockToX;
  o.lockY = mods.shift && lockToX;
  preview.guides = {};
  preview.hints.clear();
  // Snapping treats the bounding box of both ends and all waypoints, moved by the offset, as one
  // box. The snap correction is added to the offset. Targets are built once per gesture and
  // reused.
  if (o.shape || o.grid) {
    std::vector<Point> pts{*part.from, *part.to};
    if (part.waypoints) pts.insert(pts.end(), part.waypoints->begin(), part.waypoints->end());
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (Point q : pts) {
      x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    }
    if (!g.targets) g.targets = buildTargets({});
    const Box box{x0 + delta.x, y0 + delta.y, x1 - x0, y1 - y0};
    const MoveSnap snap = snapMove(box, {box.x, box.y}, *g.targets, zoom(), o);
    delta = delta + Point{snap.dx, snap.dy};
    preview.guides = snap.guides;
  }
  Fields patch;
  patch.emplace_back("from", endpointValue(freeEndAt(*part.from + delta)));
  patch.emplace_back("to", endpointValue(freeEndAt(*part.to + delta)));
  if (part.waypoints) {
    std::vector<Point> pts = *part.waypoints;
    for (Point& q : pts) q = q + delta;
    patch.emplace_back("waypoints", waypointsValue(pts));
  }
  dispatch(action::UpdateConnectorLive{g.connectorId, std::move(patch)});
}

// Checks the selected connectors in order and removes the waypoint under p from the first
// non-orthogonal one that has a waypoint handle there. Removing the last waypoint clears the
// field. Returns whether a waypoint was removed.
bool CanvasGestures::Impl::removeWaypointAt(Point p) {
  const CanvasHits h = hits();
  for (const auto& id : selection()) {
    const ConnectorPtr c = h.connector(id);
    if (!c || !c->waypoints || c->routing == Routing::Orthogonal) continue;
    auto handle = connectorHandleAt(p, *c, svc.scene.lookup(), zoom());
    if (!handle || handle->kind != ConnectorHandle::Kind::Waypoint) continue;
    std::vector<Point> pts = *c->waypoints;
    pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(handle->index));
    dispatch(
        action::UpdateConnector{c->id, Fields{{"waypoints", pts.empty() ? Value() : waypointsValue(pts)}}});
    return true;
  }
  return false;
}

} // namespace lumbra
