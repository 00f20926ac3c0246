/*
 * Computes where connectors run and how their paths are written as SVG path data. routeEnds
 * resolves both ends against a shape lookup and pulls them back by marker insets. routePoints then
 * picks a strategy. Orthogonal routes without waypoints come from autoOrthogonalRoute, which
 * cleans each candidate path with cleanOrthogonal and keeps the cheapest one under orthogonalCost.
 * With waypoints they come from waypointOrthogonalRoute or segmentOrthogonalRoute. Curved routes
 * are cubic pieces built by curvePieces, and straight routes are merged polylines. Arc-length
 * helpers, label placement and connector edits after shape deletion or partial copy work on those
 * same point lists, and no state is shared between calls.
 */
#include "connectors/routing.hpp"

#include "geometry/point_math.hpp"
#include "model/number_format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumbra {

namespace {

// Added once per broken rule (diagonal, crossing an end's own box, a short stub, a reversal). A
// path with fewer broken rules wins unless its length is worse by more than this amount.
constexpr double kForbidden = 1'000'000;
// Charged per interior vertex, so an extra bend is taken only when it saves more than 90 of
// length.
constexpr double kPointCost = 90;
// Charged per segment crossing the grown box of an end, other than the stub that must leave or
// enter that end.
constexpr double kNearCost = 160;
constexpr double kNearGrow = 18; // 0.9 · margin

bool horizontalSide(Side s) { return s == Side::Left || s == Side::Right; }
// Per-axis (square) tolerance test, inclusive at the edge.
bool near(Point a, Point b, double tol) { return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol; }
// Returns -1, 0 or 1, with a dead zone of ±tol treated as 0.
int signOf(double v, double tol) { return v > tol ? 1 : v < -tol ? -1 : 0; }

// Picks the side by the dominant axis, and ties go horizontal. For example, (0,0) towards (10,-30)
// gives Top, and a zero offset gives Right.
Side facingSide(Point from, Point towards) {
  const double dx = towards.x - from.x, dy = towards.y - from.y;
  if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? Side::Right : Side::Left;
  return dy >= 0 ? Side::Bottom : Side::Top;
}

// A negative d shrinks the box, and its width or height can then drop to zero or below.
Box grown(const Box& b, double d) { return {b.x - d, b.y - d, b.w + 2 * d, b.h + 2 * d}; }

// A segment crosses a box when it runs through the inside of the box shrunk by the tolerance.
bool crosses(Point p, Point q, Box b) {
  b = normalizedBox(b);
  b = grown(b, -kRouterTolerance);
  // A box shrunk to nothing by the tolerance is never crossed.
  if (b.w <= 0 || b.h <= 0) return false;
  // A nearly horizontal segment is tested as horizontal at p.y and anything else as vertical at
  // p.x. Diagonals are not handled separately here because orthogonalCost already penalises them.
  if (std::abs(q.y - p.y) < kRouterTolerance) {
    const double y = p.y;
    if (!(y > b.y && y < b.y + b.h)) return false;
    // The open intervals must overlap, so touching the edge does not count. For p=(0,5), q=(10,5)
    // and a shrunken box spanning x 4..8 and y 0..10, max(0,4)=4 < min(10,8)=8, so the segment
    // crosses.
    return std::max(std::min(p.x, q.x), b.x) < std::min(std::max(p.x, q.x), b.x + b.w);
  }
  const double x = p.x;
  if (!(x > b.x && x < b.x + b.w)) return false;
  return std::max(std::min(p.y, q.y), b.y) < std::min(std::max(p.y, q.y), b.y + b.h);
}

bool isLocked(Point p, std::span<const Point> locked) {
  return std::any_of(locked.begin(), locked.end(), [&](Point l) { return near(p, l, kWaypointTolerance); });
}

// Drops points that repeat the last kept point or lie on a straight run through it, except locked
// points. The start is always kept exactly.
std::vector<Point> simplify(std::span<const Point> pts, std::span<const Point> locked) {
  std::vector<Point> out;
  if (pts.empty()) return out;
  out.push_back(pts[0]);
  // Only interior points are tested. prev is the last kept point, not pts[i-1], so a run of
  // dropped points is measured against the last survivor.
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const Point p = pts[i], prev = out.back(), next = pts[i + 1];
    if (near(p, prev, kRouterTolerance)) continue;
    // On the run means between its neighbours; a point where the path turns back is a spike,
    // which the second step handles.
    const bool straight =
        (std::abs(prev.y - p.y) < kRouterTolerance && std::abs(p.y - next.y) < kRouterTolerance &&
         (p.x - prev.x) * (next.x - p.x) >= 0) ||
        (std::abs(prev.x - p.x) < kRouterTolerance && std::abs(p.x - next.x) < kRouterTolerance &&
         (p.y - prev.y) * (next.y - p.y) >= 0);
    if (straight && !isLocked(p, locked)) continue;
    out.push_back(p);
  }
  // If the only kept point is the start and the end is within tolerance of it, the end is not
  // added and a single point is returned.
  if (pts.size() > 1) {
    const Point last = pts.back();
    // The end point is exact: a repeat replaces the near-equal point before it.
    if (out.size() > 1 && near(last, out.back(), kRouterTolerance))
      out.back() = last;
    else if (!near(last, out.back(), kRouterTolerance))
      out.push_back(last);
  }
  return out;
}

// Where a path runs back on itself along one axis, the spike is replaced by a detour offset by
// kStubMargin to the side. The offset goes towards the path's final point on the other axis. For a
// vertical spike at x=100 with a next point at x=100 and the end at x=50, travel is -50, so the
// detour steps left.
std::vector<Point> removeSpikes(std::vector<Point> pts) {
  if (pts.size() < 3) return pts;
  // The true end is saved first because pts[i + 1] is rewritten, and that can be the last point
  // itself.
  const Point last = pts.back();
  std::vector<Point> out{pts[0]};
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    // prev comes from out, so after a detour the next test starts from the inserted side point.
    const Point p = pts[i], prev = out.back(), n = pts[i + 1];
    const Point in = p - prev, o = n - p;
    const bool vertical = std::abs(in.x) < kRouterTolerance && std::abs(o.x) < kRouterTolerance &&
                          signOf(in.y, kRouterTolerance) * signOf(o.y, kRouterTolerance) < 0;
    const bool horizontal = std::abs(in.y) < kRouterTolerance && std::abs(o.y) < kRouterTolerance &&
                            signOf(in.x, kRouterTolerance) * signOf(o.x, kRouterTolerance) < 0;
    out.push_back(p);
    if (vertical) {
      const double travel = last.x - n.x;
      const double step = travel < -kRouterTolerance ? -kStubMargin : kStubMargin;
      out.push_back({p.x + step, p.y});
      // The following input point moves to the detour's offset line, so the path continues from
      // there.
      pts[i + 1] = {p.x + step, n.y};
    } else if (horizontal) {
      const double travel = last.y - n.y;
      const double step = travel < -kRouterTolerance ? -kStubMargin : kStubMargin;
      out.push_back({p.x, p.y + step});
      pts[i + 1] = {n.x, p.y + step};
    }
  }
  if (!near(last, out.back(), kRouterTolerance)) out.push_back(last);
  return out;
}

// Levels for candidate middles: the given values in order, near-duplicates and non-finite dropped.
void addLevel(std::vector<double>& levels, double v) {
  if (!std::isfinite(v)) return;
  for (double l : levels)
    if (std::abs(l - v) <= kRouterTolerance) return;
  levels.push_back(v);
}

Point cubicAt(const CubicSegment& c, double t) {
  const double u = 1 - t;
  // Bernstein weights of the cubic Bézier at t.
  const double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
  return {a * c.from.x + b * c.c1.x + d * c.c2.x + e * c.to.x,
          a * c.from.y + b * c.c1.y + d * c.c2.y + e * c.to.y};
}

// Drops points closer than tol (Euclidean) to the last kept one. The empty case is covered because
// the final fix-up only runs when out has a point.
std::vector<Point> mergeClose(std::span<const Point> pts, double tol) {
  std::vector<Point> out;
  for (Point p : pts)
    if (out.empty() || distance(out.back(), p) >= tol) out.push_back(p);
  // The last point is kept exactly: it replaces the close one before it.
  if (!out.empty() && !(out.back() == pts.back())) out.back() = pts.back();
  return out;
}

// Values within 1e-9 of zero are written as 0, so no "-0" or tiny exponent reaches path data.
void appendNumber(std::string& out, double v) { appendShortestNumber(out, std::abs(v) < 1e-9 ? 0 : v); }
void appendPoint(std::string& out, Point p) {
  appendNumber(out, p.x);
  out += ' ';
  appendNumber(out, p.y);
}

bool vertexEqual(Point a, Point b, double tol) { return near(a, b, tol); }

} // namespace

double strokeWidthOf(const Connector& c) {
  // Falls back to 1.25 when the width is unset or not finite.
  return c.strokeWidth && std::isfinite(*c.strokeWidth) ? *c.strokeWidth : 1.25;
}

// An arrow pulls its end back by 2 and a triangle by width + 2, which is 3.25 at the default 1.25.
// Every other marker gives 0.
double markerInset(Marker marker, double strokeWidth) {
  if (marker == Marker::Arrow) return 2;
  if (marker == Marker::Triangle) return strokeWidth + 2;
  return 0;
}

// Each end is resolved against the other end. Shape boxes are recorded for obstacle avoidance.
// Each end on a shape is then pulled back by its inset: straight connectors along the line to the
// other end, other routings along the anchor's outward side.
std::optional<RouteEnds> routeEnds(const Connector& c, const ShapeLookup& shapes, double fromInset,
                                   double toInset) {
  auto from = resolveEnd(c.from, c.to, shapes);
  if (!from) return std::nullopt;
  auto to = resolveEnd(c.to, c.from, shapes);
  if (!to) return std::nullopt;
  RouteEnds e;
  e.from = from->point;
  e.to = to->point;
  e.fromAnchor = from->anchor;
  e.toAnchor = to->anchor;
  e.fromRotation = from->rotation;
  e.toRotation = to->rotation;
  // A rotated shape is kept clear by its rotated bounds: its unrotated box is not where it is drawn.
  if (from->shape) e.fromBox = from->rotation != 0 ? rotatedBoundingBox(*from->shape) : boxOf(*from->shape);
  if (to->shape) e.toBox = to->rotation != 0 ? rotatedBoundingBox(*to->shape) : boxOf(*to->shape);
  // Free ends have no shape to leave room at, so they get no inset.
  if (!from->shape) fromInset = 0;
  if (!to->shape) toInset = 0;
  const bool straight = c.routing == Routing::Straight;
  const double d = distance(e.from, e.to);
  auto move = [&](Point& p, Point towards, const std::optional<Anchor>& anchor, double rotation,
                  double inset) {
    if (!(inset > 0)) return;
    // A straight connector of zero length cannot interpolate, so it falls back to the anchor
    // direction when there is one.
    if (straight && d > 0) {
      p = lerp(p, towards, inset / d);
    } else if (anchor) {
      p = p + sideDirection(outwardSide(*anchor, rotation)) * inset;
    }
  };
  // Both moves use the original ends, which keeps the insets independent. For ends (0,0) and
  // (100,0) with insets 2 and 3.25, the ends become (2,0) and (96.75,0).
  const Point f0 = e.from, t0 = e.to;
  move(e.from, t0, e.fromAnchor, e.fromRotation, fromInset);
  move(e.to, f0, e.toAnchor, e.toRotation, toInset);
  return e;
}

std::optional<RouteEnds> routeEndsWithMarkers(const Connector& c, const ShapeLookup& shapes) {
  const double a = strokeWidthOf(c);
  return routeEnds(c, shapes, markerInset(fromMarkerOf(c), a), markerInset(toMarkerOf(c), a));
}

// ---- orthogonal ------------------------------------------------------------------------------------

OrthoEnd fromOrthoEnd(const RouteEnds& e) {
  // The side is set only for an anchored end. Otherwise leavingSide infers it later.
  OrthoEnd o{e.from, e.fromBox, std::nullopt};
  if (e.fromAnchor) o.side = outwardSide(*e.fromAnchor, e.fromRotation);
  return o;
}
OrthoEnd toOrthoEnd(const RouteEnds& e) {
  OrthoEnd o{e.to, e.toBox, std::nullopt};
  if (e.toAnchor) o.side = outwardSide(*e.toAnchor, e.toRotation);
  return o;
}

// The explicit side wins. Otherwise the side of the box centre facing the other end is used, else
// the side of the point facing it.
Side leavingSide(const OrthoEnd& end, Point towards) {
  if (end.side) return *end.side;
  if (end.box) return facingSide(centreOf(normalizedBox(*end.box)), towards);
  return facingSide(end.point, towards);
}

// Returns the Manhattan length of the path plus penalties. Lower is better. A path of fewer than
// two points scores 10,000,000, above any single kForbidden.
double orthogonalCost(std::span<const Point> path, const OrthoEnd& a, Side aSide, const OrthoEnd& b,
                      Side bSide) {
  if (path.size() < 2) return 10'000'000;
  double cost = 0;
  const std::size_t segments = path.size() - 1;
  const std::optional<Box> nearA =
      a.box ? std::optional<Box>(grown(normalizedBox(*a.box), kNearGrow)) : std::nullopt;
  const std::optional<Box> nearB =
      b.box ? std::optional<Box>(grown(normalizedBox(*b.box), kNearGrow)) : std::nullopt;
  for (std::size_t i = 0; i < segments; ++i) {
    const Point p = path[i], q = path[i + 1];
    const double dx = std::abs(q.x - p.x), dy = std::abs(q.y - p.y);
    cost += dx + dy;
    // Diagonal segment.
    if (dx > kRouterTolerance && dy > kRouterTolerance) cost += kForbidden;
    if (a.box && crosses(p, q, *a.box)) cost += kForbidden;
    if (b.box && crosses(p, q, *b.box)) cost += kForbidden;
    // The first segment is exempt near A and the last near B, because the stubs must pass through
    // the grown boxes of their own ends.
    if (i > 0 && nearA && crosses(p, q, *nearA)) cost += kNearCost;
    if (i + 1 < segments && nearB && crosses(p, q, *nearB)) cost += kNearCost;
  }
  const Point da = sideDirection(aSide), db = sideDirection(bSide);
  const Point first = path[1] - path[0];
  // The first segment must travel at least a stub margin in the leaving direction, measured as a
  // dot product with the side direction.
  if (first.x * da.x + first.y * da.y < kStubMargin - kRouterTolerance) cost += kForbidden;
  const Point lastSeg = path[segments] - path[segments - 1];
  // The last segment must travel into B, against B's outward side, by at least a stub margin.
  if (-(lastSeg.x * db.x + lastSeg.y * db.y) < kStubMargin - kRouterTolerance) cost += kForbidden;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    const Point in = path[i] - path[i - 1], out = path[i + 1] - path[i];
    const int ix = signOf(in.x, kRouterTolerance), iy = signOf(in.y, kRouterTolerance);
    const int ox = signOf(out.x, kRouterTolerance), oy = signOf(out.y, kRouterTolerance);
    // The path turning straight back on either axis is forbidden.
    if ((ix != 0 && ox == -ix) || (iy != 0 && oy == -iy)) cost += kForbidden;
  }
  cost += kPointCost * static_cast<double>(path.size() - 2);
  return cost;
}

// Removes redundant points first, then replaces spikes with detours. Locked points survive the
// first step.
std::vector<Point> cleanOrthogonal(std::span<const Point> pts, std::span<const Point> locked) {
  return removeSpikes(simplify(pts, locked));
}

// Stubs a and b lie one margin outside each end. Candidate middles are tried: none, a centre
// channel when both sides share an axis, the two L corners, then a full-width horizontal channel
// at each y level and a vertical one at each x level. Each candidate is cleaned and scored, and on
// equal cost the first one is kept.
std::vector<Point> autoOrthogonalRoute(const OrthoEnd& A, const OrthoEnd& B) {
  const double m = kStubMargin;
  const Side sa = leavingSide(A, B.point);
  const Side sb = leavingSide(B, A.point);
  const Point a = A.point + sideDirection(sa) * m;
  const Point b = B.point + sideDirection(sb) * m;

  std::vector<std::vector<Point>> middles;
  middles.push_back({});
  // For example, with horizontal sides, a=(120,50) and b=(280,150), xm=200 gives the Z route
  // (120,50), (200,50), (200,150), (280,150).
  if (horizontalSide(sa) == horizontalSide(sb)) {
    if (horizontalSide(sa)) {
      const double xm = (a.x + b.x) / 2;
      middles.push_back({{xm, a.y}, {xm, b.y}});
    } else {
      const double ym = (a.y + b.y) / 2;
      middles.push_back({{a.x, ym}, {b.x, ym}});
    }
  }
  middles.push_back({{b.x, a.y}});
  middles.push_back({{a.x, b.y}});

  std::optional<Box> boxA, boxB;
  if (A.box) boxA = normalizedBox(*A.box);
  if (B.box) boxB = normalizedBox(*B.box);
  std::vector<double> ys{}, xs{};
  addLevel(ys, a.y);
  addLevel(ys, b.y);
  addLevel(ys, (a.y + b.y) / 2);
  addLevel(xs, a.x);
  addLevel(xs, b.x);
  addLevel(xs, (a.x + b.x) / 2);
  // Levels outside the union of both boxes let a route go around both ends at once.
  if (boxA || boxB) {
    double top = std::numeric_limits<double>::infinity(), bottom = -top, left = top, right = -top;
    for (const auto& bx : {boxA, boxB})
      if (bx) {
        top = std::min(top, bx->y);
        bottom = std::max(bottom, bx->y + bx->h);
        left = std::min(left, bx->x);
        right = std::max(right, bx->x + bx->w);
      }
    addLevel(ys, top - m);
    addLevel(ys, bottom + m);
    addLevel(xs, left - m);
    addLevel(xs, right + m);
  }
  // Levels just outside each single box hug that box.
  for (const auto& bx : {boxA, boxB})
    if (bx) {
      addLevel(ys, bx->y - m);
      addLevel(ys, bx->y + bx->h + m);
      addLevel(xs, bx->x - m);
      addLevel(xs, bx->x + bx->w + m);
    }
  for (double y : ys) middles.push_back({{a.x, y}, {b.x, y}});
  for (double x : xs) middles.push_back({{x, a.y}, {x, b.y}});

  std::vector<Point> best;
  double bestCost = std::numeric_limits<double>::infinity();
  std::vector<Point> raw;
  for (const auto& middle : middles) {
    raw.clear();
    raw.push_back(A.point);
    raw.push_back(a);
    raw.insert(raw.end(), middle.begin(), middle.end());
    raw.push_back(b);
    raw.push_back(B.point);
    std::vector<Point> path = cleanOrthogonal(raw);
    const double cost = orthogonalCost(path, A, sa, B, sb);
    if (cost < bestCost) {
      bestCost = cost;
      best = std::move(path);
    }
  }
  if (best.empty()) {
    const std::vector<Point> fallback{A.point, a, b, B.point};
    best = cleanOrthogonal(fallback);
  }
  return best;
}

// Drops near-duplicates by the per-axis tol and collapses three axis-aligned collinear points to
// their outer two. Unlike simplify, it has no direction check and no locked points. For example,
// (0,0), (10,0), (20,0) becomes (0,0), (20,0).
std::vector<Point> mergeStraightRuns(std::span<const Point> pts, double tol) {
  std::vector<Point> out;
  for (Point p : pts) {
    if (!out.empty() && vertexEqual(out.back(), p, tol)) continue;
    if (out.size() >= 2) {
      const Point a = out[out.size() - 2], b = out.back();
      const bool straight = (std::abs(a.x - b.x) < tol && std::abs(b.x - p.x) < tol) ||
                            (std::abs(a.y - b.y) < tol && std::abs(b.y - p.y) < tol);
      if (straight)
        out.back() = p;
      else
        out.push_back(p);
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Routes through every waypoint, alternating axes. The first axis comes from whether the first
// waypoint lines up with A vertically or horizontally, else from A's leaving side.
std::vector<Point> waypointOrthogonalRoute(const OrthoEnd& A, const OrthoEnd& B,
                                           std::span<const Point> waypoints) {
  if (waypoints.empty()) return autoOrthogonalRoute(A, B);
  const Point w0 = waypoints.front();
  bool horizontal;
  if (std::abs(w0.x - A.point.x) < kRouterTolerance)
    horizontal = false;
  else if (std::abs(w0.y - A.point.y) < kRouterTolerance)
    horizontal = true;
  else
    horizontal = horizontalSide(leavingSide(A, B.point));
  std::vector<Point> pts{A.point};
  Point cur = A.point;
  // A waypoint on the current axis is joined directly. Otherwise a corner is inserted along the
  // current axis first. For example, from (0,0) going horizontally to (100,50) adds the corner
  // (100,0). The axis flips after every waypoint.
  for (Point w : waypoints) {
    if (horizontal && std::abs(w.y - cur.y) < kRouterTolerance) {
      pts.push_back(w);
    } else if (!horizontal && std::abs(w.x - cur.x) < kRouterTolerance) {
      pts.push_back(w);
    } else {
      pts.push_back(horizontal ? Point{w.x, cur.y} : Point{cur.x, w.y});
      pts.push_back(w);
    }
    horizontal = !horizontal;
    cur = w;
  }
  // With a known arrival side, the last approach runs along B's axis: a horizontal side first
  // moves vertically to B's y, and a vertical side first moves horizontally to B's x.
  std::optional<Side> arrive = B.side;
  if (!arrive && B.box) arrive = facingSide(centreOf(normalizedBox(*B.box)), cur);
  if (arrive) {
    if (horizontalSide(*arrive)) {
      if (std::abs(cur.y - B.point.y) >= kRouterTolerance) pts.push_back({cur.x, B.point.y});
    } else if (std::abs(cur.x - B.point.x) >= kRouterTolerance) {
      pts.push_back({B.point.x, cur.y});
    }
  } else if (std::abs(cur.x - B.point.x) >= kRouterTolerance &&
             std::abs(cur.y - B.point.y) >= kRouterTolerance) {
    pts.push_back(horizontal ? Point{B.point.x, cur.y} : Point{cur.x, B.point.y});
  }
  pts.push_back(B.point);
  // The waypoints are locked so that cleaning does not drop them even when they lie on a straight
  // run.
  return cleanOrthogonal(pts, waypoints);
}

namespace {

// Corners between waypoints that differ on both axes, continuing the previous axis change.
std::vector<Point> orthogonalWaypoints(std::span<const Point> wps, const OrthoEnd& A) {
  std::vector<Point> out;
  bool lastVertical = A.side ? !horizontalSide(*A.side) : false;
  for (std::size_t i = 0; i < wps.size(); ++i) {
    if (i > 0) {
      const Point p = out.back(), w = wps[i];
      const bool dx = std::abs(w.x - p.x) >= kWaypointTolerance,
                 dy = std::abs(w.y - p.y) >= kWaypointTolerance;
      if (dx && dy) {
        if (lastVertical) {
          out.push_back({w.x, p.y});
          lastVertical = true; // the corner's second leg is vertical
        } else {
          out.push_back({p.x, w.y});
          lastVertical = false;
        }
      } else if (dy) {
        lastVertical = true;
      } else if (dx) {
        lastVertical = false;
      }
    }
    out.push_back(wps[i]);
  }
  return mergeStraightRuns(out);
}

// The leg from end A to waypoint w (next waypoint n when there is one); w may slide along its
// segment. Returns the leg, ending at the (possibly moved) waypoint.
std::vector<Point> legTo(const OrthoEnd& A, Point& w, const std::optional<Point>& n) {
  const bool segmentVertical = n && std::abs(n->x - w.x) < kWaypointTolerance;
  const bool segmentHorizontal = n && !segmentVertical;
  if (n) {
    const bool joinHorizontal = segmentVertical;
    const bool agrees = !A.side || horizontalSide(*A.side) == joinHorizontal;
    if (agrees) {
      if (segmentVertical)
        w.y = A.point.y;
      else
        w.x = A.point.x;
      if (A.box) {
        const Box b = normalizedBox(*A.box);
        const bool inside = w.x >= b.x - kWaypointTolerance && w.x <= b.x + b.w + kWaypointTolerance &&
                            w.y >= b.y - kWaypointTolerance && w.y <= b.y + b.h + kWaypointTolerance;
        if (inside) {
          if (segmentVertical)
            w.y = n->y < w.y ? b.y - kStubMargin : b.y + b.h + kStubMargin;
          else
            w.x = n->x < w.x ? b.x - kStubMargin : b.x + b.w + kStubMargin;
        }
      }
    }
  }
  // When w now lies on A's line and in front of A's leaving side, one straight leg is enough.
  const bool lined = segmentVertical     ? std::abs(A.point.y - w.y) < kWaypointTolerance
                     : segmentHorizontal ? std::abs(A.point.x - w.x) < kWaypointTolerance
                                         : false;
  if (lined) {
    const Point d = w - A.point;
    const bool towards = !A.side || [&] {
      const Point s = sideDirection(*A.side);
      return d.x * s.x + d.y * s.y > kWaypointTolerance;
    }();
    if (towards) return {A.point, w};
  }
  // Otherwise a route is made into w, arriving across the segment's axis from A's side. For
  // example, a horizontal segment with A above w uses Top, so the leg comes down into w.
  Side arrive;
  if (segmentHorizontal)
    arrive = A.point.y <= w.y ? Side::Top : Side::Bottom;
  else if (segmentVertical)
    arrive = A.point.x <= w.x ? Side::Left : Side::Right;
  else {
    // A single waypoint: arrive along the axis A leaves by.
    const bool h = horizontalSide(leavingSide(A, w));
    arrive =
        h ? (A.point.x <= w.x ? Side::Left : Side::Right) : (A.point.y <= w.y ? Side::Top : Side::Bottom);
  }
  return autoOrthogonalRoute(A, OrthoEnd{w, std::nullopt, arrive});
}

} // namespace

// The first and last legs come from legTo, the interior waypoints are kept as they are, and the
// last leg is reversed so it runs from its waypoint to B. A single waypoint is passed as copies
// without a neighbour, so it never slides.
std::vector<Point> segmentOrthogonalRoute(const OrthoEnd& A, const OrthoEnd& B,
                                          std::span<const Point> waypoints) {
  if (waypoints.empty()) return autoOrthogonalRoute(A, B);
  std::vector<Point> w = orthogonalWaypoints(waypoints, A);
  std::vector<Point> first, last;
  if (w.size() == 1) {
    Point wa = w[0], wb = w[0];
    first = legTo(A, wa, std::nullopt);
    last = legTo(B, wb, std::nullopt);
  } else {
    // The first leg is computed first. With two waypoints, the last leg therefore sees the first
    // waypoint already slid.
    first = legTo(A, w.front(), w[1]);
    last = legTo(B, w.back(), w[w.size() - 2]);
  }
  std::reverse(last.begin(), last.end());
  std::vector<Point> route = first;
  for (std::size_t i = 1; i + 1 < w.size(); ++i) route.push_back(w[i]);
  route.insert(route.end(), last.begin(), last.end());
  // The first leg ends and the reversed last leg starts at waypoints. With one waypoint that point
  // appears twice, and merging removes the repeat.
  return mergeStraightRuns(route);
}

// Moves segment i across its own axis. The result snaps to its old coordinate or those of the
// neighbouring segments within snap, and the nearest wins because s shrinks with each match. It
// returns nothing when i is past the last segment or the net move is below tolerance.
std::optional<std::vector<Point>> dragSegment(std::span<const Point> route, std::size_t i, Point movement,
                                              double snap) {
  if (i + 1 >= route.size()) return std::nullopt;
  const Point p = route[i], q = route[i + 1];
  const bool horizontal = std::abs(p.y - q.y) < kWaypointTolerance;
  auto coord = [&](Point v) { return horizontal ? v.y : v.x; };
  double value = coord(p) + (horizontal ? movement.y : movement.x);
  double s = snap;
  std::vector<double> candidates{coord(p)};
  if (i > 0) candidates.push_back(coord(route[i - 1]));
  if (i + 2 < route.size()) candidates.push_back(coord(route[i + 2]));
  for (double c : candidates) {
    const double d = std::abs(value - c);
    if (d <= s) {
      value = c;
      s = d;
    }
  }
  if (std::abs(value - coord(p)) < kWaypointTolerance) return std::nullopt;
  auto moved = [&](Point v) { return horizontal ? Point{v.x, value} : Point{value, v.y}; };
  std::vector<Point> out;
  const double len = distance(p, q);
  // Using at most a third of the segment leaves room for both end stubs. For example, dragging
  // segment 0 of (0,0), (100,0), (100,80) down by 30 gives (0,0), (s,0), (s,30), (100,30),
  // (100,80), where s = min(kStubMargin, 100/3).
  const double stub = std::min(kStubMargin, len / 3);
  for (std::size_t k = 0; k < route.size(); ++k) {
    if (k == i) {
      if (i == 0) {
        // The start keeps a stub in its original line before jogging.
        const Point dir = len > 0 ? (q - p) * (1 / len) : Point{};
        const Point s1 = p + dir * stub;
        out.push_back(p);
        out.push_back(s1);
        out.push_back(moved(s1));
      } else {
        out.push_back(moved(p));
      }
    } else if (k == i + 1) {
      if (i + 2 == route.size()) {
        const Point dir = len > 0 ? (p - q) * (1 / len) : Point{};
        const Point s1 = q + dir * stub;
        out.push_back(moved(s1));
        out.push_back(s1);
        out.push_back(q);
      } else {
        out.push_back(moved(q));
      }
    } else {
      out.push_back(route[k]);
    }
  }
  return mergeStraightRuns(out);
}

// ---- routes ----------------------------------------------------------------------------------------

std::vector<CubicSegment> curvePieces(const RouteEnds& e, std::span<const Point> waypoints) {
  std::vector<Point> all{e.from};
  all.insert(all.end(), waypoints.begin(), waypoints.end());
  all.push_back(e.to);
  const std::vector<Point> p = mergeClose(all, kWaypointTolerance);
  if (p.size() < 2) return {};
  if (waypoints.empty() || p.size() == 2) {
    const Point F = p.front(), T = p.back();
    const bool fromVertical =
        waypoints.empty() && e.fromAnchor && !horizontalSide(outwardSide(*e.fromAnchor, e.fromRotation));
    const bool toVertical =
        waypoints.empty() && e.toAnchor && !horizontalSide(outwardSide(*e.toAnchor, e.toRotation));
    const Point c1 = fromVertical ? Point{F.x, F.y + (T.y - F.y) / 2} : Point{F.x + (T.x - F.x) / 2, F.y};
    const Point c2 = toVertical ? Point{T.x, T.y - (T.y - F.y) / 2} : Point{T.x - (T.x - F.x) / 2, T.y};
    return {{F, c1, c2, T}};
  }
  const std::size_t n = p.size();
  // Points before the first and after the last are reflections, such as 2·p0 − p1, so the end
  // pieces get tangents too.
  auto at = [&](std::ptrdiff_t i) -> Point {
    if (i < 0) return p[0] * 2 - p[1];
    if (i >= static_cast<std::ptrdiff_t>(n)) return p[n - 1] * 2 - p[n - 2];
    return p[static_cast<std::size_t>(i)];
  };
  std::vector<CubicSegment> out;
  for (std::ptrdiff_t i = 0; i + 1 < static_cast<std::ptrdiff_t>(n); ++i) {
    // Catmull–Rom tangents converted to Bézier controls: each control is the point ± (next −
    // previous)/6.
    const Point c1 = at(i) + (at(i + 1) - at(i - 1)) * (0.5 / 3);
    const Point c2 = at(i + 1) - (at(i + 2) - at(i)) * (0.5 / 3);
    out.push_back({at(i), c1, c2, at(i + 1)});
  }
  return out;
}

// The first piece gives steps + 1 samples and later pieces give steps each, skipping the shared
// start. The total is pieces·steps + 1 points.
std::vector<Point> sampleCubics(std::span<const CubicSegment> pieces, int steps) {
  std::vector<Point> out;
  for (std::size_t k = 0; k < pieces.size(); ++k)
    for (int i = k == 0 ? 0 : 1; i <= steps; ++i)
      out.push_back(cubicAt(pieces[k], static_cast<double>(i) / steps));
  return out;
}

std::vector<Point> routePoints(const Connector& c, const RouteEnds& e) {
  const std::span<const Point> wps =
      c.waypoints ? std::span<const Point>(*c.waypoints) : std::span<const Point>();
  switch (c.routing) {
  case Routing::Orthogonal: {
    const OrthoEnd a = fromOrthoEnd(e), b = toOrthoEnd(e);
    if (wps.empty()) return autoOrthogonalRoute(a, b);
    // Segment mode is chosen only by the exact string "segments". Any other mode uses waypoint
    // routing.
    if (c.waypointMode && *c.waypointMode == "segments") return segmentOrthogonalRoute(a, b, wps);
    return waypointOrthogonalRoute(a, b, wps);
  }
  case Routing::Curved: {
    const auto pieces = curvePieces(e, wps);
    // The ends coincide, so the route is one point.
    if (pieces.empty()) return {e.from};
    return sampleCubics(pieces, kCurveSteps);
  }
  case Routing::Straight: break;
  }
  std::vector<Point> all{e.from};
  all.insert(all.end(), wps.begin(), wps.end());
  all.push_back(e.to);
  return mergeClose(all, kWaypointTolerance);
}

std::string polylinePathData(std::span<const Point> pts) {
  std::string out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    out += i == 0 ? "M " : " L ";
    appendPoint(out, pts[i]);
  }
  return out;
}

// Each interior corner becomes a line to a point r before it and a quadratic through the corner to
// a point r after it. r is capped at half of each adjacent segment so neighbouring arcs cannot
// overlap. For a corner at (100,0) between (0,0) and (100,80) with radius 8, the output is L 92 0
// Q 100 0 100 8.
std::string roundedPathData(std::span<const Point> pts, double radius) {
  std::string out;
  if (pts.empty()) return out;
  out += "M ";
  appendPoint(out, pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Point p = pts[i];
    if (i + 1 < pts.size()) {
      const double in = distance(pts[i - 1], p), o = distance(p, pts[i + 1]);
      if (in > 0 && o > 0) {
        const double r = std::min({radius, in / 2, o / 2});
        if (r > 0) {
          const Point before = lerp(p, pts[i - 1], r / in);
          const Point after = lerp(p, pts[i + 1], r / o);
          out += " L ";
          appendPoint(out, before);
          out += " Q ";
          appendPoint(out, p);
          out += ' ';
          appendPoint(out, after);
          continue;
        }
      }
    }
    out += " L ";
    appendPoint(out, p);
  }
  return out;
}

std::string routePath(Routing routing, const RouteEnds& e, std::span<const Point> waypoints,
                      const std::optional<std::string>& waypointMode) {
  // A temporary connector carries the routing inputs, so routePoints can be reused.
  Connector c;
  c.routing = routing;
  if (!waypoints.empty()) c.waypoints = std::vector<Point>(waypoints.begin(), waypoints.end());
  c.waypointMode = waypointMode;
  switch (routing) {
  case Routing::Orthogonal: return roundedPathData(routePoints(c, e), kCornerRadius);
  // Curves are written as exact C commands instead of sampled points.
  case Routing::Curved: {
    const auto pieces = curvePieces(e, waypoints);
    if (pieces.empty()) return "M " + formatNumber(e.from.x) + " " + formatNumber(e.from.y);
    std::string out = "M ";
    appendPoint(out, pieces[0].from);
    for (const auto& s : pieces) {
      out += " C ";
      appendPoint(out, s.c1);
      out += ' ';
      appendPoint(out, s.c2);
      out += ' ';
      appendPoint(out, s.to);
    }
    return out;
  }
  case Routing::Straight: break;
  }
  return polylinePathData(routePoints(c, e));
}

// ---- arc length ------------------------------------------------------------------------------------

std::vector<double> cumulativeLengths(std::span<const Point> pts) {
  std::vector<double> out;
  out.reserve(pts.size());
  double total = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i > 0) total += distance(pts[i - 1], pts[i]);
    out.push_back(total);
  }
  return out;
}

// Non-finite t counts as the start, and t is clamped to [0,1]. A zero-length route gives its first
// point. For example, along (0,0), (100,0), (100,100), t=0.75 gives target 150 and (100,50).
Point pointAtFraction(std::span<const Point> pts, double t) {
  if (pts.empty()) return {0, 0};
  if (pts.size() == 1) return pts[0];
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  const auto lengths = cumulativeLengths(pts);
  const double total = lengths.back();
  if (!(total > 0)) return pts[0];
  const double target = t * total;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (lengths[i] >= target) {
      const double seg = lengths[i] - lengths[i - 1];
      const double k = seg > 0 ? (target - lengths[i - 1]) / seg : 0;
      return lerp(pts[i - 1], pts[i], k);
    }
  }
  return pts.back();
}

// Projects p onto each segment, clamped to the segment, and returns the arc-length fraction of the
// nearest projection. On equal distances the earliest segment wins.
double fractionOfNearestPoint(std::span<const Point> pts, Point p) {
  if (pts.size() < 2) return 0;
  const auto lengths = cumulativeLengths(pts);
  const double total = lengths.back();
  if (!(total > 0)) return 0;
  double best = std::numeric_limits<double>::infinity(), at = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Point a = pts[i - 1], b = pts[i];
    const Point d = b - a;
    const double len2 = d.x * d.x + d.y * d.y;
    double k = len2 > 0 ? ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2 : 0;
    k = std::clamp(k, 0.0, 1.0);
    const Point q = a + d * k;
    const double dd = distance(p, q);
    if (dd < best) {
      best = dd;
      at = lengths[i - 1] + k * (lengths[i] - lengths[i - 1]);
    }
  }
  return at / total;
}

// Each vertex moves by d along (−u.y, u.x), where u is the mean of its two segment directions. A
// rightward run moves by +d in y. At a right angle each adjacent segment ends up about 0.71·d
// away. Where the two directions cancel, the vertex stays put.
std::vector<Point> parallelOffset(std::span<const Point> pts, double d) {
  std::vector<Point> out;
  out.reserve(pts.size());
  auto unit = [](Point a, Point b) {
    const double l = distance(a, b);
    return l > 0 ? (b - a) * (1 / l) : Point{0, 0};
  };
  for (std::size_t i = 0; i < pts.size(); ++i) {
    Point sum{0, 0};
    if (i > 0) sum = sum + unit(pts[i - 1], pts[i]);
    if (i + 1 < pts.size()) sum = sum + unit(pts[i], pts[i + 1]);
    const double l = length(sum);
    const Point u = l > 0 ? sum * (1 / l) : Point{0, 0};
    out.push_back({pts[i].x - u.y * d, pts[i].y + u.x * d});
  }
  return out;
}

// The text is the total length rounded to one decimal plus " px", placed at the arc-length
// midpoint. The normal comes from the direction between the 0.49 and 0.51 points, else from the
// first non-zero segment, else it is (0,-1).
RouteLengthLabel routeLengthLabel(std::span<const Point> pts) {
  RouteLengthLabel out;
  const auto lengths = cumulativeLengths(pts);
  const double total = lengths.empty() ? 0 : lengths.back();
  double rounded = std::round(total * 10) / 10;
  out.text = (std::isfinite(rounded) ? formatNumber(rounded) : std::string("0")) + " px";
  out.at = pointAtFraction(pts, 0.5);
  Point d = pointAtFraction(pts, 0.51) - pointAtFraction(pts, 0.49);
  if (length(d) == 0) {
    for (std::size_t i = 1; i < pts.size(); ++i)
      if (distance(pts[i - 1], pts[i]) > 0) {
        d = pts[i] - pts[i - 1];
        break;
      }
  }
  const double l = length(d);
  Point n = l > 0 ? Point{-d.y / l, d.x / l} : Point{0, -1};
  // The normal is turned to point up, or left when it is horizontal. For example, a rightward
  // route gives (0,1), which is flipped to (0,-1).
  if (n.y > 0 || (n.y == 0 && n.x > 0)) n = -n;
  out.normal = n;
  return out;
}

// ---- connectors and shape edits --------------------------------------------------------------------

std::vector<ConnectorPtr> connectorsAfterDeletion(ConnectorView connectors,
                                                  const ShapeLookup& shapesBefore, const IdSet& deletedShapes,
                                                  const IdSet& deletedConnectors) {
  std::vector<ConnectorPtr> out;
  out.reserve(connectors.size());
  for (const ConnectorPtr& c : connectors) {
    if (deletedConnectors.count(c->id)) continue;
    const ShapeEnd* f = c->from.shapeEnd();
    const ShapeEnd* t = c->to.shapeEnd();
    const bool fromGone = f && deletedShapes.count(f->shape);
    const bool toGone = t && deletedShapes.count(t->shape);
    if (!fromGone && !toGone) {
      out.push_back(c);
      continue;
    }
    auto ends = routeEndsWithMarkers(*c, shapesBefore);
    if (!ends) continue;
    Connector next = *c;
    if (fromGone) next.from = Endpoint{FreeEnd{ends->from, true}, c->from.extra};
    if (toGone) next.to = Endpoint{FreeEnd{ends->to, true}, c->to.extra};
    out.push_back(std::make_shared<const Connector>(std::move(next)));
  }
  return out;
}

// An end on a shape outside the copied set becomes a free end at the anchor's fraction of the
// shape's box, or the centre when the anchor does not parse. For x=10, y=20, w=100, h=40 and
// fraction (1,0.5), the result is (110,40). Ends on copied shapes or on missing shapes stay
// unchanged.
Endpoint endAfterPartialCopy(const Endpoint& end, const IdSet& copied, const ShapeLookup& shapes) {
  const ShapeEnd* se = end.shapeEnd();
  if (!se || copied.count(se->shape)) return end;
  auto it = shapes.find(se->shape);
  if (it == shapes.end() || !it->second) return end;
  const Shape& s = *it->second;
  const Box b{s.x, s.y, std::abs(s.w), std::abs(s.h)};
  Point f{0.5, 0.5};
  if (auto a = parseAnchor(se->anchor)) f = a->fraction;
  return Endpoint{FreeEnd{{b.x + f.x * b.w, b.y + f.y * b.h}, std::nullopt}, end.extra};
}

// The box spans the ends without marker insets plus the waypoints, and nothing else of the route.
std::optional<Box> connectorBounds(const Connector& c, const ShapeLookup& shapes) {
  auto e = routeEnds(c, shapes, 0, 0);
  if (!e) return std::nullopt;
  double x0 = std::min(e->from.x, e->to.x), y0 = std::min(e->from.y, e->to.y);
  double x1 = std::max(e->from.x, e->to.x), y1 = std::max(e->from.y, e->to.y);
  if (c.waypoints)
    for (Point w : *c.waypoints) {
      x0 = std::min(x0, w.x);
      y0 = std::min(y0, w.y);
      x1 = std::max(x1, w.x);
      y1 = std::max(y1, w.y);
    }
  return Box{x0, y0, x1 - x0, y1 - y0};
}

// An explicit parent that is a group wins. Otherwise the result is the highest-z Container holding
// both ends, with edges inclusive. A container that is hidden in the mode still counts when it is
// the connector's own parent.
std::optional<std::string> containerOfConnector(const Connector& c, ShapeView shapes,
                                                const ShapeLookup& lookup, LayerMode mode,
                                                const std::function<double(const Shape&)>& zOf) {
  if (c.parent) {
    auto it = lookup.find(*c.parent);
    if (it != lookup.end() && it->second && it->second->kind == ShapeKind::Group) return c.parent;
  }
  auto e = routeEnds(c, lookup, 0, 0);
  if (!e) return std::nullopt;
  const Shape* best = nullptr;
  double bestZ = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = *shapes[i];
    if (s.kind != ShapeKind::Container) continue;
    if (!shapeVisible(s, mode) && !(c.parent && *c.parent == s.id)) continue;
    auto inside = [&](Point p) { return s.x <= p.x && p.x <= s.x + s.w && s.y <= p.y && p.y <= s.y + s.h; };
    if (!inside(e->from) || !inside(e->to)) continue;
    // Without zOf, list position stands in for z. The strict comparison keeps the earlier
    // container on ties.
    const double z = zOf ? zOf(s) : static_cast<double>(i);
    if (!best || z > bestZ) {
      best = &s;
      bestZ = z;
    }
  }
  if (!best) return std::nullopt;
  return best->id;
}

} // namespace lumbra
