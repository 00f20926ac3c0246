/*
 * Exercises connector routing from end to end. The shared test builders make shapes and
 * connectors, routeEnds resolves where each end sits, and routePoints, routePath and the
 * lower-level helpers turn those ends into point lists and path strings. Local geometry helpers
 * check what every orthogonal route must satisfy: axis-aligned segments, stubs that leave and
 * arrive along the anchor sides, and no segment through a box interior. Further tests cover marker
 * insets, segment dragging and arc-length helpers. Others check how connector ends are rewritten
 * when shapes are deleted or partially copied, and connector bounds and container lookup.
 */
#include "builders.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

using test::at;
using test::cptr;
using test::makeConnector;
using test::makeShape;
using test::on;
using test::ptr;

// Reports whether segment p–q runs through the inside of box b rather than along or outside its
// border. The box is first shrunk by 0.5 on every side, so a segment lying on an edge does not
// count. For example, {0, 0, 100, 60} becomes {0.5, 0.5, 99, 59}, and (100, 30)–(300, 30) starts
// at x 100, past the shrunk right edge 99.5, so it does not cross.
bool crossesInterior(Point p, Point q, Box b) {
  b = {b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1};
  // Segments whose ends differ by less than 0.5 in y are treated as horizontal. The y must lie
  // strictly inside the box, and the segment's x interval must overlap the box's x interval by a
  // positive length.
  if (std::abs(p.y - q.y) < 0.5)
    return p.y > b.y && p.y < b.y + b.h &&
           std::max(std::min(p.x, q.x), b.x) < std::min(std::max(p.x, q.x), b.x + b.w);
  // Any other segment is treated as vertical, with the roles of x and y swapped.
  return p.x > b.x && p.x < b.x + b.w &&
         std::max(std::min(p.y, q.y), b.y) < std::min(std::max(p.y, q.y), b.y + b.h);
}

// Checks the properties every orthogonal route must have.
void expectOrthogonal(const std::vector<Point>& route) {
  // A route needs at least a start and an end point; with fewer, ASSERT returns from this helper
  // only, not from the calling test.
  ASSERT_GE(route.size(), 2u);
  for (std::size_t i = 1; i < route.size(); ++i) {
    const double dx = std::abs(route[i].x - route[i - 1].x), dy = std::abs(route[i].y - route[i - 1].y);
    // A segment passes when either its x or its y change is under 0.5, the same tolerance
    // crossesInterior uses.
    EXPECT_TRUE(dx < 0.5 || dy < 0.5) << "diagonal segment " << i;
  }
}

// Unit vector from a to b. The tests take its dot product with sideDirection, where 1 means the
// segment runs along the side's outward direction and -1 means it runs against it.
Point direction(Point a, Point b) {
  const double l = std::hypot(b.x - a.x, b.y - a.y);
  return {(b.x - a.x) / l, (b.y - a.y) / l};
}

// One row of the orthogonal router table. Fields left at their defaults switch the matching check
// off, so an empty `exact` or an absent `leaves` skips that expectation.
struct RouterCase {
  const char* name;
  std::optional<Box> fromBox, toBox; // a shape, or a free end at `fromPoint` / `toPoint`
  // Anchor names such as "right" or "auto", or a Point; only read when the matching box is
  // present.
  std::variant<std::string, Point> fromAnchor, toAnchor;
  // Positions of free ends, used when the matching box is absent.
  Point fromPoint, toPoint;
  // Rotation in degrees, applied to the source shape only and only when non-zero.
  double fromRotation = 0;
  std::vector<Point> waypoints;
  // When true the connector's waypointMode is set to "segments", where waypoints may slide and
  // need not appear in the route.
  bool segments = false;
  std::optional<Side> leaves, arrives; // first segment runs outwards along, last into
  // Switched off for the overlapping boxes, where the route starts inside the other box.
  bool avoidBoxes = true;
  std::vector<Point> exact; // the whole route, when fixed
};

// Each case builds one or two rectangles or free ends and routes an orthogonal connector. It then
// checks axis-aligned segments, ends at the resolved points, the optional exact route, stub
// directions, box avoidance and waypoint visits.
TEST(OrthogonalRouter, CasesLeaveAndArriveOnTheRightSidesAroundTheBoxes) {
  const Box a{0, 0, 100, 60};
  const std::string autoA = "auto";
  // In the offset case the vertical jog sits at x 200, halfway between the source's right side at
  // 100 and the target's left side at 300; the target's left midpoint is at y 130.
  const std::vector<RouterCase> cases{
      {"facing sides, level: straight",
       a,
       Box{300, 0, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {},
       false,
       Side::Right,
       Side::Left,
       true,
       {{100, 30}, {300, 30}}},
      {"facing sides, offset: Z through the middle",
       a,
       Box{300, 100, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {},
       false,
       Side::Right,
       Side::Left,
       true,
       {{100, 30}, {200, 30}, {200, 130}, {300, 130}}},
      {"right to right, target to the left and below",
       Box{300, 0, 100, 60},
       Box{0, 100, 100, 60},
       "right",
       "right",
       {},
       {},
       0,
       {},
       false,
       Side::Right,
       Side::Right,
       true,
       {}},
      {"right to left, target behind the source",
       Box{300, 0, 100, 60},
       Box{0, 0, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {},
       false,
       Side::Right,
       Side::Left,
       true,
       {}},
      {"bottom to top, stacked: straight",
       a,
       Box{0, 200, 100, 60},
       "bottom",
       "top",
       {},
       {},
       0,
       {},
       false,
       Side::Bottom,
       Side::Top,
       true,
       {{50, 60}, {50, 200}}},
      {"top to bottom, opposite sides",
       a,
       Box{200, 200, 100, 60},
       "top",
       "bottom",
       {},
       {},
       0,
       {},
       false,
       Side::Top,
       Side::Bottom,
       true,
       {}},
      {"both ends free", {}, {}, "", "", {0, 0}, {200, 100}, 0, {}, false, Side::Right, Side::Left, true, {}},
      {"auto anchors", a, Box{300, 200, 100, 60}, autoA, autoA, {}, {}, 0, {}, false, {}, {}, true, {}},
      {"rotated source leaves by its rotated side",
       a,
       {},
       "top",
       "",
       {},
       {300, 30},
       90,
       {},
       false,
       Side::Right,
       {},
       true,
       {}},
      {"overlapping boxes",
       Box{0, 0, 100, 100},
       Box{50, 50, 100, 100},
       "right",
       "left",
       {},
       {},
       0,
       {},
       false,
       Side::Right,
       Side::Left,
       false,
       {}},
      {"one waypoint",
       a,
       Box{400, 200, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {{200, 100}},
       false,
       Side::Right,
       Side::Left,
       true,
       {}},
      {"two waypoints",
       a,
       Box{400, 200, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {{200, 100}, {300, 300}},
       false,
       Side::Right,
       {},
       true,
       {}},
      {"segments: a vertical segment",
       a,
       Box{400, 200, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {{200, 30}, {200, 230}},
       true,
       Side::Right,
       Side::Left,
       true,
       {{100, 30}, {200, 30}, {200, 230}, {400, 230}}},
      {"segments: the segment slides to the ends' levels",
       a,
       Box{400, 200, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {{200, 50}, {200, 250}},
       true,
       Side::Right,
       Side::Left,
       true,
       {{100, 30}, {200, 30}, {200, 230}, {400, 230}}},
      {"segments: corners between diagonal waypoints",
       a,
       Box{400, 200, 100, 60},
       "right",
       "left",
       {},
       {},
       0,
       {{200, 30}, {300, 230}},
       true,
       Side::Right,
       Side::Left,
       true,
       {}},
      {"segments: one waypoint",
       a,
       Box{400, 200, 100, 60},
       "bottom",
       "top",
       {},
       {},
       0,
       {{250, 130}},
       true,
       Side::Bottom,
       Side::Top,
       true,
       {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<ShapePtr> shapes;
    // Both ends start free at the case's points and are replaced by shape ends below when a box is
    // given.
    Endpoint from = at(tc.fromPoint.x, tc.fromPoint.y), to = at(tc.toPoint.x, tc.toPoint.y);
    if (tc.fromBox) {
      // The source shape always has id "a" and the target "b", which the on(...) ends refer to.
      Shape s = makeShape("a", ShapeKind::Rect, tc.fromBox->x, tc.fromBox->y, tc.fromBox->w, tc.fromBox->h);
      if (tc.fromRotation != 0) s.rotation = tc.fromRotation;
      shapes.push_back(ptr(s));
      from = on("a", tc.fromAnchor);
    }
    if (tc.toBox) {
      shapes.push_back(
          ptr(makeShape("b", ShapeKind::Rect, tc.toBox->x, tc.toBox->y, tc.toBox->w, tc.toBox->h)));
      to = on("b", tc.toAnchor);
    }
    Connector c = makeConnector("c", from, to, Routing::Orthogonal);
    if (!tc.waypoints.empty()) c.waypoints = tc.waypoints;
    if (tc.segments) c.waypointMode = "segments";
    const ShapeLookup lookup = buildLookup(shapes);
    // routeEnds must resolve both ends; an ASSERT failure here ends the whole test, not only this
    // case.
    auto ends = routeEnds(c, lookup, 0, 0);
    ASSERT_TRUE(ends);
    const auto route = routePoints(c, *ends);
    expectOrthogonal(route);
    // The route must start and end exactly at the resolved end points, compared with ==, not
    // within a tolerance.
    EXPECT_EQ(route.front(), ends->from);
    EXPECT_EQ(route.back(), ends->to);
    if (!tc.exact.empty()) {
      EXPECT_EQ(route, tc.exact);
    }
    if (tc.leaves) {
      // The first segment's direction must equal the leaving side's outward direction, giving a
      // dot product of 1.
      const Point d = direction(route[0], route[1]), s = sideDirection(*tc.leaves);
      EXPECT_NEAR(d.x * s.x + d.y * s.y, 1, 1e-9);
      // Without waypoints the first stub must be at least 19.5 long.
      if (tc.waypoints.empty()) {
        EXPECT_GE(std::hypot(route[1].x - route[0].x, route[1].y - route[0].y), 19.5);
      }
    }
    if (tc.arrives) {
      const Point d = direction(route[route.size() - 2], route.back()), s = sideDirection(*tc.arrives);
      // The last segment must run into the side, against its outward direction, giving -1.
      EXPECT_NEAR(d.x * s.x + d.y * s.y, -1, 1e-9);
    }
    if (tc.avoidBoxes) {
      for (std::size_t i = 1; i < route.size(); ++i) {
        // Boxes come from the resolved ends, so free ends without a box are skipped.
        if (ends->fromBox) {
          EXPECT_FALSE(crossesInterior(route[i - 1], route[i], *ends->fromBox)) << "segment " << i;
        }
        if (ends->toBox) {
          EXPECT_FALSE(crossesInterior(route[i - 1], route[i], *ends->toBox)) << "segment " << i;
        }
      }
    }
    for (Point w : tc.waypoints) {
      // In the default mode each waypoint must appear verbatim in the route. In segments mode
      // waypoints can slide, as in the case where (200, 50) and (200, 250) end up at y 30 and 230,
      // so they are not looked up.
      if (!tc.segments) {
        EXPECT_NE(std::find(route.begin(), route.end(), w), route.end()) << "waypoint " << w.x << "," << w.y;
      }
    }
  }
}

// A free end only 10 below the bottom anchor. The route still leaves straight down by at least 20
// instead of heading straight for the point, so route[1] lies at or below y 80 before the route
// returns to y 70.
TEST(OrthogonalRouter, BottomToAFreePointJustBelowLeavesDownFirst) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const Connector c = makeConnector("c", on("a", std::string("bottom")), at(50, 70), Routing::Orthogonal);
  const auto ends = routeEnds(c, test::lookupOf({a}), 0, 0);
  const auto route = routePoints(c, *ends);
  expectOrthogonal(route);
  EXPECT_EQ(route.front(), (Point{50, 60}));
  EXPECT_EQ(route.back(), (Point{50, 70}));
  EXPECT_NEAR(route[1].x, 50, 1e-9);
  EXPECT_GE(route[1].y - route[0].y, 20);
}

// orthogonalCost scores a candidate route between two ends. The straight 200-long route costs
// exactly 200. A diagonal, a 10-long first stub, a backward step along the line and a detour
// through the target box each cost at least 1,000,000. A single-point route costs exactly
// 10,000,000.
TEST(OrthogonalRouter, CostForbidsDiagonalsReversalsAndShortStubs) {
  const OrthoEnd a{{0, 0}, Box{-100, -30, 100, 60}, Side::Right};
  const OrthoEnd b{{200, 0}, Box{200, -30, 100, 60}, Side::Left};
  const std::vector<Point> straight{{0, 0}, {200, 0}};
  EXPECT_EQ(orthogonalCost(straight, a, Side::Right, b, Side::Left), 200);
  const std::vector<Point> diagonal{{0, 0}, {100, 50}, {200, 0}};
  EXPECT_GE(orthogonalCost(diagonal, a, Side::Right, b, Side::Left), 1'000'000);
  const std::vector<Point> shortStub{{0, 0}, {10, 0}, {10, 40}, {200, 40}, {200, 0}};
  EXPECT_GE(orthogonalCost(shortStub, a, Side::Right, b, Side::Left), 1'000'000);
  const std::vector<Point> reversal{{0, 0}, {100, 0}, {50, 0}, {200, 0}};
  EXPECT_GE(orthogonalCost(reversal, a, Side::Right, b, Side::Left), 1'000'000);
  // (250, 0) lies inside b's box, which runs from x 200 to 300, so this route passes through the
  // target.
  const std::vector<Point> through{{0, 0}, {250, 0}, {250, 60}, {200, 60}, {200, 0}};
  EXPECT_GE(orthogonalCost(through, a, Side::Right, b, Side::Left), 1'000'000);
  EXPECT_EQ(orthogonalCost(std::vector<Point>{{0, 0}}, a, Side::Right, b, Side::Left), 10'000'000);
}

TEST(OrthogonalRouter, CleaningDropsRepeatsAndStraightRunsButKeepsLockedPointsAndRemovesSpikes) {
  // (0.2, 0.1) is within tolerance of (0, 0) and is dropped as a repeat. (50, 0) lies on the
  // straight run from (0, 0) to (100, 0) and is dropped as well.
  const std::vector<Point> pts{{0, 0}, {0.2, 0.1}, {50, 0}, {100, 0}, {100, 100}};
  EXPECT_EQ(cleanOrthogonal(pts), (std::vector<Point>{{0, 0}, {100, 0}, {100, 100}}));
  const std::vector<Point> locked{{50, 0}};
  // Passing (50, 0) as locked keeps it even though it is collinear.
  EXPECT_EQ(cleanOrthogonal(pts, locked), (std::vector<Point>{{0, 0}, {50, 0}, {100, 0}, {100, 100}}));
  // Down to 50, back up to 20, then right: the spike steps sideways by 20.
  const std::vector<Point> spike{{0, 0}, {0, 50}, {0, 20}, {100, 20}};
  // Because (0, 50) is locked, the turning point stays, and the result reaches y 20 at x 20
  // instead of retracing the same vertical line.
  const auto cleaned = cleanOrthogonal(spike, std::vector<Point>{{0, 50}});
  EXPECT_EQ(cleaned, (std::vector<Point>{{0, 0}, {0, 50}, {20, 50}, {20, 20}, {100, 20}}));
}

TEST(Routes, StraightCurvedAndPaths) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 300, 200, 100, 60));
  const ShapeLookup shapes = test::lookupOf({a, b});
  Connector s = makeConnector("s", on("a", std::string("right")), on("b", std::string("left")));
  // The middle waypoint is 0.001 from the first and is dropped as a repeat. The route runs through
  // the remaining two, with the ends at a's right and b's left midpoints.
  s.waypoints = std::vector<Point>{{200, 30}, {200.001, 30}, {200, 230}};
  auto ends = routeEnds(s, shapes, 0, 0);
  EXPECT_EQ(routePoints(s, *ends), (std::vector<Point>{{100, 30}, {200, 30}, {200, 230}, {300, 230}}));
  // routePath emits one M followed by an L per further point, printing whole numbers without
  // decimals.
  EXPECT_EQ(routePath(Routing::Straight, *ends, *s.waypoints, {}), "M 100 30 L 200 30 L 200 230 L 300 230");

  Connector c =
      makeConnector("c", on("a", std::string("bottom")), on("b", std::string("left")), Routing::Curved);
  ends = routeEnds(c, shapes, 0, 0);
  EXPECT_EQ(routePoints(c, *ends).size(), 25u);
  // The bottom end leaves vertically, the left end arrives horizontally.
  EXPECT_EQ(routePath(Routing::Curved, *ends, {}, {}), "M 50 60 C 50 145 175 230 300 230");
  c.waypoints = std::vector<Point>{{200, 100}};
  // The ends computed before the waypoint was added are reused; one waypoint raises the sampled
  // point count from 25 to 49.
  EXPECT_EQ(routePoints(c, *ends).size(), 49u);

  const std::vector<Point> corner{{0, 0}, {100, 0}, {100, 10}};
  // The requested radius 8 comes out as 5, half of the 10-long second leg. The corner is cut from
  // (95, 0) to (100, 5), with (100, 0) as the control point.
  EXPECT_EQ(roundedPathData(corner, 8), "M 0 0 L 95 0 Q 100 0 100 5 L 100 10");
}

TEST(Routes, MarkerInsetsLeaveRoomForTheMarkers) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 300, 0, 100, 60));
  const ShapeLookup shapes = test::lookupOf({a, b});
  Connector c = makeConnector("c", on("a", std::string("right")), on("b", std::string("left")));
  c.toMarker = Marker::Triangle;
  auto e = routeEndsWithMarkers(c, shapes);
  EXPECT_EQ(e->to, (Point{296.75, 30})); // 1.25 + 2 before the shape
  EXPECT_EQ(e->from, (Point{100, 30}));  // no marker at the start
  c.fromMarker = Marker::Arrow;
  // With an arrow at the start, the orthogonal from end moves 2 outwards from x 100. The top
  // anchor of b at (350, 0) moves 3.25 upwards, out from that side.
  c.routing = Routing::Orthogonal;
  c.to = on("b", std::string("top"));
  e = routeEndsWithMarkers(c, shapes);
  EXPECT_EQ(e->from, (Point{102, 30})); // outwards along the side
  EXPECT_EQ(e->to, (Point{350, -3.25}));
  c.to = at(500, 500);
  e = routeEndsWithMarkers(c, shapes);
  EXPECT_EQ(e->to, (Point{500, 500})); // free ends never move
}

TEST(Routes, SegmentDragMovesSnapsAndKeepsEndStubs) {
  const std::vector<Point> route{{100, 30}, {200, 30}, {200, 230}, {400, 230}};
  // Dragging segment 1, the vertical one at x 200, by 40 in x moves both of its points to x 240. A
  // drag of 3 with the same last argument 6 snaps back and returns an empty result.
  auto moved = dragSegment(route, 1, {40, 0}, 6);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<Point>{{100, 30}, {240, 30}, {240, 230}, {400, 230}}));
  EXPECT_FALSE(dragSegment(route, 1, {3, 0}, 6)); // snaps back to itself
  // The first segment keeps a stub of min(20, length / 3) at the start.
  auto first = dragSegment(route, 0, {0, 50}, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<Point>{{100, 30}, {120, 30}, {120, 80}, {200, 80}, {200, 230}, {400, 230}}));
  // Segment 2 is the last one and 200 long, so a stub of min(20, 66.7) = 20 is kept at the end.
  // The moved part runs at y 200 to x 380, then drops to (380, 230) before (400, 230).
  auto last = dragSegment(route, 2, {0, -30}, 0);
  EXPECT_EQ(*last,
            (std::vector<Point>{{100, 30}, {200, 30}, {200, 200}, {380, 200}, {380, 230}, {400, 230}}));
}

// The polyline is 200 long. Fraction 0.25 lands 50 along the first leg and 0.75 lands 50 down the
// second. Fractions past 1 clamp to the last point, an empty list gives the origin, and a
// zero-length line gives its only point.
TEST(ArcLength, PointAtFractionNearestFractionOffsetAndLengthLabel) {
  const std::vector<Point> l{{0, 0}, {100, 0}, {100, 100}};
  EXPECT_EQ(pointAtFraction(l, 0.25), (Point{50, 0}));
  EXPECT_EQ(pointAtFraction(l, 0.75), (Point{100, 50}));
  EXPECT_EQ(pointAtFraction(l, 7), (Point{100, 100}));
  EXPECT_EQ(pointAtFraction({}, 0.5), (Point{0, 0}));
  EXPECT_EQ(pointAtFraction(std::vector<Point>{{3, 3}, {3, 3}}, 0.5), (Point{3, 3}));
  // (120, 50) is nearest to (100, 50), which lies 150 of 200 along, giving 0.75; a zero-length
  // line gives 0.
  EXPECT_DOUBLE_EQ(fractionOfNearestPoint(l, {120, 50}), 0.75);
  EXPECT_EQ(fractionOfNearestPoint(std::vector<Point>{{1, 1}, {1, 1}}, {5, 5}), 0);
  // An offset of 3 shifts a rightward line to y 3.
  const auto off = parallelOffset(std::vector<Point>{{0, 0}, {100, 0}}, 3);
  EXPECT_EQ(off, (std::vector<Point>{{0, 3}, {100, 3}}));
  // The label sits at half the length, here the corner (100, 0). It shows whole lengths without
  // decimals and 123.44 with one decimal.
  auto label = routeLengthLabel(l);
  EXPECT_EQ(label.text, "200 px");
  EXPECT_EQ(label.at, (Point{100, 0}));
  auto h = routeLengthLabel(std::vector<Point>{{0, 0}, {123.44, 0}});
  EXPECT_EQ(h.text, "123.4 px");
  EXPECT_EQ(h.normal, (Point{0, -1})); // upwards
  auto v = routeLengthLabel(std::vector<Point>{{0, 0}, {0, 50}});
  EXPECT_EQ(v.normal, (Point{-1, 0})); // left of a vertical route
}

// Shape b and connector doomed are deleted. ab keeps its a end and gets a dangling free end where
// its arrow was drawn, 2 before b's left side. gone, which refers to a missing shape, is dropped,
// and free is kept as the very same record.
TEST(ShapeEdits, DeletingAShapeLeavesDanglingEndsWhereTheyWereDrawn) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 300, 0, 100, 60));
  const ShapeLookup before = test::lookupOf({a, b});
  const ConnectorPtr ab =
      cptr(makeConnector("ab", on("a", std::string("right")), on("b", std::string("left"))));
  const ConnectorPtr free = cptr(makeConnector("free", at(0, 0), at(5, 5)));
  const ConnectorPtr gone = cptr(makeConnector("gone", on("missing"), on("b")));
  const ConnectorPtr doomed = cptr(makeConnector("doomed", at(0, 0), at(1, 1)));
  const std::vector<ConnectorPtr> list{ab, free, gone, doomed};
  const auto after = connectorsAfterDeletion(list, before, {"b"}, {"doomed"});
  ASSERT_EQ(after.size(), 2u); // "gone" cannot be resolved any more, "doomed" was deleted
  EXPECT_EQ(after[0]->id, "ab");
  EXPECT_EQ(after[0]->from, ab->from);
  ASSERT_TRUE(after[0]->to.freeEnd());
  EXPECT_EQ(after[0]->to.freeEnd()->at, (Point{298, 30})); // the arrow's inset end
  EXPECT_EQ(after[0]->to.freeEnd()->dangling, true);
  EXPECT_TRUE(identical(after[1], free));
}

TEST(ShapeEdits, PartialCopyFreezesEndsAtUnrotatedAnchorPositions) {
  Shape s = makeShape("a", ShapeKind::Ellipse, 10, 20, 100, 60);
  s.rotation = 45;
  const ShapeLookup shapes = test::lookupOf({ptr(s)});
  struct Case {
    std::variant<std::string, Point> anchor;
    Point expected;
  };
  // The 45 degree rotation is ignored: the ellipse spans (10, 20) to (110, 80). auto and the
  // unknown "bogus" give the centre (60, 50), left gives (10, 50), and Point{1, 1} gives the
  // bottom-right corner (110, 80).
  for (const auto& c : std::vector<Case>{{std::string("auto"), {60, 50}},
                                         {std::string("left"), {10, 50}},
                                         {Point{1, 1}, {110, 80}},
                                         {std::string("bogus"), {60, 50}}}) {
    const Endpoint e = endAfterPartialCopy(on("a", c.anchor), {}, shapes);
    ASSERT_TRUE(e.freeEnd());
    EXPECT_EQ(e.freeEnd()->at, c.expected);
  }
  // When the shape id is in the copied set, the end stays attached to the shape.
  const Endpoint kept = endAfterPartialCopy(on("a"), {"a"}, shapes);
  EXPECT_TRUE(kept.shapeEnd());
}

TEST(ShapeEdits, BoundsAndContainer) {
  Shape outer = makeShape("outer", ShapeKind::Container, 0, 0, 1000, 1000);
  Shape inner = makeShape("inner", ShapeKind::Container, 0, 0, 500, 500);
  Shape notes = makeShape("notes", ShapeKind::Container, 0, 0, 500, 500);
  notes.layer = Layer::Notes;
  notes.z = 10;
  Shape a = makeShape("a", ShapeKind::Rect, 10, 10, 50, 50);
  Shape group = makeShape("g", ShapeKind::Group, 0, 0, 10, 10);
  const std::vector<ShapePtr> shapes{ptr(outer), ptr(inner), ptr(notes), ptr(a), ptr(group)};
  const ShapeLookup lookup = buildLookup(shapes);
  Connector c = makeConnector("c", on("a", std::string("right")), at(200, 300));
  c.waypoints = std::vector<Point>{{400, 5}};
  // a's right anchor is (60, 35). With the free end (200, 300) and the waypoint (400, 5), the
  // bounds run from x 60 to 400 and from y 5 to 300.
  EXPECT_EQ(connectorBounds(c, lookup), (Box{60, 5, 340, 295}));
  auto zOf = [](const Shape& s) { return s.z.value_or(0); };
  // In Blueprint mode the notes container is left out and inner is returned rather than outer.
  // With both layers and the z function, notes at z 10 wins over inner at z 0 of the same size.
  EXPECT_EQ(containerOfConnector(c, shapes, lookup, LayerMode::Blueprint, {}), "inner");
  EXPECT_EQ(containerOfConnector(c, shapes, lookup, LayerMode::Both, zOf), "notes");
  // Moving the end to (700, 700) widens the bounds past inner's 500, so only outer holds them; at
  // (2000, 0) none does.
  c.to = at(700, 700);
  EXPECT_EQ(containerOfConnector(c, shapes, lookup, LayerMode::Blueprint, {}), "outer");
  c.to = at(2000, 0);
  EXPECT_EQ(containerOfConnector(c, shapes, lookup, LayerMode::Blueprint, {}), std::nullopt);
  // An explicit parent is returned as is, here a 10 by 10 group that holds none of the bounds.
  c.parent = "g";
  EXPECT_EQ(containerOfConnector(c, shapes, lookup, LayerMode::Blueprint, {}), "g");
  // An end on a missing shape leaves the connector without bounds.
  c.from = on("missing");
  c.parent.reset();
  EXPECT_FALSE(connectorBounds(c, lookup));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

// Every pair of sides for a target placed all around the source, with room for the stubs: the
// route is orthogonal, leaves and arrives by the anchors' sides and never runs through a box.
TEST(OrthogonalRouter, EverySidePairAroundTheSourceStaysOutOfBothBoxes) {
  const Box a{0, 0, 100, 60};
  const Side sides[] = {Side::Top, Side::Right, Side::Bottom, Side::Left};
  int checked = 0;
  std::vector<std::string> failures;
  // Targets sit on a 5 by 5 grid of offsets. Each leaves a gap of at least 60 across or 50 down
  // from the 100 by 60 source, so every stub has room.
  for (double dx : {-300.0, -160.0, 0.0, 160.0, 300.0})
    for (double dy : {-200.0, -110.0, 0.0, 110.0, 200.0}) {
      // The centre offset would put the target on top of the source, so it is skipped.
      if (dx == 0 && dy == 0) continue;
      const Box b{dx, dy, 100, 60};
      for (Side sa : sides)
        for (Side sb : sides) {
          // Ends sit at the side anchors' world points on fresh shapes, with the box and side
          // passed straight to autoOrthogonalRoute.
          const OrthoEnd from{
              anchorWorldPoint(test::makeShape("a", ShapeKind::Rect, a.x, a.y, a.w, a.h), sideAnchor(sa)), a,
              sa};
          const OrthoEnd to{
              anchorWorldPoint(test::makeShape("b", ShapeKind::Rect, b.x, b.y, b.w, b.h), sideAnchor(sb)), b,
              sb};
          const auto route = autoOrthogonalRoute(from, to);
          ++checked;
          // A case passes only if every segment is axis-aligned and outside both boxes and both
          // stubs match their sides. Failures are collected, so one run lists all of them.
          bool ok = route.size() >= 2 && route.front() == from.point && route.back() == to.point;
          for (std::size_t i = 1; ok && i < route.size(); ++i) {
            const Point p = route[i - 1], q = route[i];
            if (std::abs(p.x - q.x) >= 0.5 && std::abs(p.y - q.y) >= 0.5) ok = false;
            if (crossesInterior(p, q, a) || crossesInterior(p, q, b)) ok = false;
          }
          if (ok) {
            const Point d0 = direction(route[0], route[1]), s0 = sideDirection(sa);
            const Point d1 = direction(route[route.size() - 2], route.back()), s1 = sideDirection(sb);
            ok = std::abs(d0.x * s0.x + d0.y * s0.y - 1) < 1e-9 &&
                 std::abs(d1.x * s1.x + d1.y * s1.y + 1) < 1e-9;
          }
          if (!ok)
            failures.push_back(std::string(toString(sa)) + "->" + std::string(toString(sb)) + " at " +
                               std::to_string(static_cast<int>(dx)) + "," +
                               std::to_string(static_cast<int>(dy)));
        }
    }
  // 5 × 5 offsets minus the skipped centre give 24 positions, each tried with 4 × 4 side pairs.
  EXPECT_EQ(checked, 24 * 16);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

} // namespace
} // namespace lumbra
