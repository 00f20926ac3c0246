/*
 * Checks the geometry primitives with GoogleTest against hand-worked numbers. The areas covered
 * are rotation about a centre and its inverse, which shape kinds honour flips,
 * pointer/element/canvas mapping, point-list transforms, hit testing, parent-chain walks that must
 * end on cycles, marquee capture, bounds, layer visibility and geometry patches. Each test builds
 * its own shapes through the test_shapes helpers, so no state is shared between tests. Comparisons
 * that pass through trigonometry use the tolerance kEps instead of exact equality.
 */
#include "geometry/primitives.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

using test::child;
using test::makeShape;
using test::ptr;
using test::rect;

// Absolute tolerance for coordinates that go through sin/cos, where rounding makes exact equality
// fail.
constexpr double kEps = 1e-9;

// The angles include zero, negative, above 180 and non-integral values, and one point equals the
// centre, so it must map to itself.
TEST(Rotation, RotateThenUnrotateReturnsThePoint) {
  const Point c{50, 40};
  for (double deg : {0.0, 15.0, 90.0, -135.0, 270.0, 359.5}) {
    for (Point p : {Point{0, 0}, Point{123.5, -7}, Point{50, 40}}) {
      // Rotating by −deg about the same centre must undo +deg.
      const Point back = rotatePoint(rotatePoint(p, c, deg), c, -deg);
      // The angle is streamed into the failure message so a failing case identifies itself.
      EXPECT_NEAR(back.x, p.x, kEps) << deg;
      EXPECT_NEAR(back.y, p.y, kEps) << deg;
    }
  }
  // Clockwise on screen with y down: +90° takes east to south.
  const Point q = rotatePoint({10, 0}, {0, 0}, 90);
  EXPECT_NEAR(q.x, 0, kEps);
  EXPECT_NEAR(q.y, 10, kEps);
}

// The point (71, −3) lies above the shape at (10, 20), so the round trip is checked outside the
// box as well as inside it.
TEST(Rotation, WorldToLocalInvertsLocalToWorld) {
  Shape s = makeShape("r", ShapeKind::Rect, 10, 20, 100, 40);
  s.rotation = 33;
  const Point p{71, -3};
  const Point back = worldToLocal(localToWorld(p, s), s);
  EXPECT_NEAR(back.x, p.x, kEps);
  EXPECT_NEAR(back.y, p.y, kEps);
}

// Only a non-group with a finite angle keeps its rotation; a missing, NaN or infinite angle reads
// as 0.
TEST(Rotation, EffectiveRotationRules) {
  struct Case {
    ShapeKind kind;
    std::optional<double> rotation;
    double expected;
  };
  const Case cases[] = {
      {ShapeKind::Rect, 30, 30},          {ShapeKind::Group, 30, 0}, // a group ignores rotation
      {ShapeKind::Rect, std::nullopt, 0}, {ShapeKind::Rect, std::nan(""), 0}, {ShapeKind::Rect, INFINITY, 0},
  };
  for (const auto& c : cases) {
    Shape s = makeShape("s", c.kind, 0, 0, 10, 10);
    s.rotation = c.rotation;
    EXPECT_EQ(effectiveRotation(s), c.expected);
  }
}

// Unrotated, the box spans x 0..100, which contains (95, 10). Turned 90° about (50, 10) it would
// span x 40..60, so the hit proves the group's angle is ignored, and the bounds stay the plain
// box.
TEST(Rotation, GroupIgnoresRotationInHitTestAndBounds) {
  Shape g = makeShape("g", ShapeKind::Group, 0, 0, 100, 20);
  g.rotation = 90;
  EXPECT_TRUE(pointInShape({95, 10}, g)); // would be outside if turned upright
  EXPECT_EQ(rotatedBoundingBox(g), (Box{0, 0, 100, 20}));
}

// Both flip flags are set, so only Rect, Polygon and Icon report flips. For those kinds flipPoint
// mirrors inside the box x 10..110, y 0..50: (20, 5) becomes (10+110−20, 0+50−5) = (100, 45).
TEST(Flip, FlipsAreIgnoredForTablesRacksGroupsAndFreehand) {
  struct Case {
    ShapeKind kind;
    bool flipped;
  };
  const Case cases[] = {{ShapeKind::Rect, true},     {ShapeKind::Polygon, true}, {ShapeKind::Icon, true},
                        {ShapeKind::Table, false},   {ShapeKind::Rack, false},   {ShapeKind::Group, false},
                        {ShapeKind::Freehand, false}};
  for (const auto& c : cases) {
    Shape s = makeShape("s", c.kind, 10, 0, 100, 50);
    s.flipH = true;
    s.flipV = true;
    EXPECT_EQ(effectiveFlipH(s), c.flipped) << toString(c.kind);
    EXPECT_EQ(effectiveFlipV(s), c.flipped) << toString(c.kind);
    // flipTransform returns an empty string exactly when no flip applies.
    EXPECT_EQ(flipTransform(s).empty(), !c.flipped);
    const Point p = flipPoint({20, 5}, s);
    EXPECT_EQ(p, (c.flipped ? Point{100, 45} : Point{20, 5}));
  }
}

TEST(Flip, FlipTransformAndPointMapping) {
  Shape s = makeShape("s", ShapeKind::Rect, 10, 20, 100, 50);
  s.flipH = true;
  // The transform maps x to 120 − x, and 120 is the left edge 10 plus the right edge 110, so the
  // box lands on itself.
  EXPECT_EQ(flipTransform(s), "translate(120 0) scale(-1 1)");
  // Flipping twice returns the point.
  s.flipV = true;
  const Point p{33, 41};
  EXPECT_EQ(flipPoint(flipPoint(p, s), s), p);
}

TEST(Coordinates, ElementToCanvasUndoesPanAndZoom) {
  // Pan is subtracted and then zoom divided: ((120−20)/2, (60−10)/2) = (50, 25). pointerToElement
  // subtracts the element origin: (300−100, 200−50).
  EXPECT_EQ(elementToCanvas({120, 60}, View{{20, 10}, 2}), (Point{50, 25}));
  EXPECT_EQ(pointerToElement({300, 200}, {100, 50}), (Point{200, 150}));
}

TEST(PointLists, ScaleTranslateMirror) {
  const std::vector<Point> pts{{0, 0}, {10, 20}};
  // Only the box sizes enter the factors: width 10→20 gives ×2 and height 20→10 gives ×0.5, so
  // (10, 20) becomes (20, 10). The target origin (5, 5) does not move (0, 0).
  EXPECT_EQ(scalePoints(pts, {0, 0, 10, 20}, {5, 5, 20, 10}), (std::vector<Point>{{0, 0}, {20, 10}}));
  EXPECT_EQ(scalePoints(pts, {0, 0, 0, 0}, {0, 0, 20, 10}), pts); // zero-sized: factor 1
  // Points shift by the origin difference (2−5, 1−5) = (−3, −4); the sizes play no part.
  EXPECT_EQ(translatePoints(pts, {5, 5, 1, 1}, {2, 1, 1, 1}), (std::vector<Point>{{3, 4}, {13, 24}}));
  // Horizontal mirroring maps x to 0+10−x; vertical mirroring maps y to 0+20−y.
  EXPECT_EQ(mirrorPoints(pts, {0, 0, 10, 20}, MirrorAxis::Horizontal),
            (std::vector<Point>{{10, 0}, {0, 20}}));
  EXPECT_EQ(mirrorPoints(pts, {0, 0, 10, 20}, MirrorAxis::Vertical), (std::vector<Point>{{0, 20}, {10, 0}}));
}

// The corner (100, 20) counts as inside, so the edges are inclusive, while 100.01 is outside.
TEST(HitTest, BoxIsInclusiveAndRotated) {
  Shape s = makeShape("r", ShapeKind::Rect, 0, 0, 100, 20);
  EXPECT_TRUE(pointInShape({100, 20}, s));
  EXPECT_FALSE(pointInShape({100.01, 20}, s));
  // Turned about (50, 10), the box spans x 40..60 and y −40..60.
  s.rotation = 90; // now stands upright about (50, 10)
  EXPECT_TRUE(pointInShape({50, 50}, s));
  EXPECT_FALSE(pointInShape({95, 10}, s));
}

TEST(HitTest, FreeFormPolygonUsesEvenOddAndEdgeTolerance) {
  // A square ring drawn as one self-overlapping outline: outer square, then inner square.
  Shape s = makeShape("p", ShapeKind::Polygon, 0, 0, 100, 100);
  s.polygonVertices = std::vector<Point>{{0, 0},     {1, 0},     {1, 1},     {0, 1},     {0, 0},
                                         {0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}, {0.3, 0.3}};
  struct Case {
    Point p;
    bool inside;
  };
  const Case cases[] = {
      {{10, 50}, true},   // in the ring
      {{50, 50}, false},  // the hole, by even-odd
      {{30.9, 50}, true}, // within 1 of the inner edge
      {{101, 50}, true},  // within 1 of the outer edge
      {{102, 50}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pointInShape(c.p, s), c.inside) << c.p.x << "," << c.p.y;
  // Half of 8 is 4, so x 103.5, which is 3.5 past the edge at 100, now counts while it would not
  // under the tolerance of 1.
  s.strokeWidth = 8; // tolerance grows to half the stroke
  EXPECT_TRUE(pointInShape({103.5, 50}, s));
}

TEST(HitTest, FlippedPolygonIsMirrored) {
  Shape s = makeShape("p", ShapeKind::Polygon, 0, 0, 100, 100);
  // Under flipH, (10, 30) and (90, 30) swap roles because 0+100−10 = 90.
  s.polygonVertices = std::vector<Point>{{0, 0}, {1, 0}, {0, 1}}; // upper-left triangle
  EXPECT_TRUE(pointInShape({10, 30}, s));
  EXPECT_FALSE(pointInShape({90, 30}, s));
  s.flipH = true;
  EXPECT_FALSE(pointInShape({10, 30}, s));
  EXPECT_TRUE(pointInShape({90, 30}, s));
}

TEST(HitTest, NearShapeAndEdgeBand) {
  const Shape s = makeShape("r", ShapeKind::Rect, 0, 0, 100, 100);
  // With margin 48 the right edge at 100 reaches x 148 but not 149. A margin of 0 still includes
  // the interior.
  EXPECT_TRUE(nearShape({148, 50}, s, 48));
  EXPECT_FALSE(nearShape({149, 50}, s, 48));
  EXPECT_TRUE(nearShape({50, 50}, s, 0));
  struct Case {
    Point p;
    bool attaches;
  };
  // The band reaches 14 units in from each side: (86, 50) is 14 from the right side and (50, 14)
  // is 14 from the top, but (50, 15) is 15 from the top.
  const Case cases[] = {
      {{5, 50}, true},                                          // near the left side
      {{86, 50}, true},                                         // within 14 of the right side
      {{50, 50}, false},                                        // interior: a free start point
      {{50, 14}, true},  {{50, 15}, false}, {{150, 50}, false}, // outside
  };
  for (const auto& c : cases) EXPECT_EQ(inEdgeBand(c.p, s), c.attaches) << c.p.x << "," << c.p.y;
  // A shape lower than 28 units attaches anywhere inside.
  EXPECT_TRUE(inEdgeBand({50, 10}, makeShape("thin", ShapeKind::Rect, 0, 0, 100, 20)));
}

TEST(ParentChains, ClosuresAndAncestorsSurviveCycles) {
  Shape a = makeShape("a", ShapeKind::Group, 0, 0, 1, 1);
  Shape b = makeShape("b", ShapeKind::Container, 0, 0, 1, 1);
  // a is a group holding b and d, and b is a container holding c; x and y name each other as
  // parents.
  const std::vector<ShapePtr> shapes{ptr(a), child(b, "a"),
                                     child(makeShape("c", ShapeKind::Rect, 0, 0, 1, 1), "b"),
                                     child(makeShape("d", ShapeKind::Rect, 0, 0, 1, 1), "a"),
                                     // a cycle: x ↔ y
                                     child(makeShape("x", ShapeKind::Group, 0, 0, 1, 1), "y"),
                                     child(makeShape("y", ShapeKind::Group, 0, 0, 1, 1), "x")};
  // descendantClosure follows every parent link from the seeds, whatever the parent's kind.
  EXPECT_EQ(descendantClosure({"a"}, shapes), (IdSet{"a", "b", "c", "d"}));
  EXPECT_EQ(groupClosure({"a"}, shapes), (IdSet{"a", "b", "d"})); // c's parent is a container
  EXPECT_EQ(descendantClosure({"x"}, shapes), (IdSet{"x", "y"}));
  const ShapeLookup lookup = buildLookup(shapes);
  // The first argument is the descendant and the second the candidate ancestor.
  EXPECT_TRUE(isAncestor("c", "a", lookup));
  EXPECT_FALSE(isAncestor("a", "c", lookup));
  EXPECT_FALSE(isAncestor("x", "nobody", lookup)); // stops at the repeated id
  EXPECT_TRUE(isAncestor("x", "y", lookup));
  // depthOf counts parent steps: c → b → a gives 2. For x the walk ends at y because y's parent x
  // repeats.
  EXPECT_EQ(depthOf(*lookup.at("c"), lookup), 2);
  EXPECT_EQ(depthOf(*lookup.at("x"), lookup), 1);
}

// anchoredIcon returns the shape named by anchorId only when it is an Icon or Image whose parent
// is the anchoring shape.
TEST(ParentChains, AnchoredIconNeedsAChildIconOrImage) {
  Shape box = makeShape("box", ShapeKind::Container, 0, 0, 100, 100);
  box.anchorId = "ic";
  // Builds a lookup in which the anchored id "ic" has the given kind and parent.
  const auto lookupWith = [&](ShapeKind kind, std::optional<std::string> parent) {
    Shape icon = makeShape("ic", kind, 0, 0, 10, 10);
    icon.parent = parent;
    return buildLookup(std::vector<ShapePtr>{ptr(box), ptr(icon)});
  };
  EXPECT_NE(anchoredIcon(box, lookupWith(ShapeKind::Icon, "box")), nullptr);
  EXPECT_NE(anchoredIcon(box, lookupWith(ShapeKind::Image, "box")), nullptr);
  EXPECT_EQ(anchoredIcon(box, lookupWith(ShapeKind::Rect, "box")), nullptr);
  EXPECT_EQ(anchoredIcon(box, lookupWith(ShapeKind::Icon, std::nullopt)), nullptr);
}

TEST(Marquee, CatchesWhollyInsideShapesAndConnectors) {
  // "in" spans 10..30 and lies wholly inside the marquee, while "half" spans 90..110 and crosses
  // its right edge.
  const std::vector<ShapePtr> shapes{rect("in", 10, 10, 20, 20), rect("half", 90, 10, 20, 20)};
  Connector withWaypointOut = *test::connector("c3", test::shapeEnd("in"), test::freeEnd(50, 50));
  withWaypointOut.waypoints = std::vector<Point>{{200, 200}};
  // c1 ends at a free point inside the area, c2 reaches "half", and c3's waypoint (200, 200) lies
  // outside.
  const std::vector<ConnectorPtr> connectors{
      test::connector("c1", test::shapeEnd("in"), test::freeEnd(50, 50)),
      test::connector("c2", test::shapeEnd("in"), test::shapeEnd("half")),
      std::make_shared<const Connector>(withWaypointOut)};
  // Dragged from bottom-right to top-left: normalised first.
  const MarqueeCapture cap = marqueeCapture({100, 100, -100, -100}, shapes, connectors);
  EXPECT_EQ(cap.shapeIds, std::vector<std::string>{"in"});
  EXPECT_EQ(cap.connectorIds, std::vector<std::string>{"c1"});
}

TEST(Bounds, DiagramBoundsAndRotatedBox) {
  // With no shapes and no connectors there are no bounds at all, rather than an empty box.
  EXPECT_FALSE(diagramBounds({}, {}).has_value());
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 10, 10)};
  Connector c = *test::connector("c", test::shapeEnd("a"), test::freeEnd(50, -5));
  c.waypoints = std::vector<Point>{{-20, 3}};
  const std::vector<ConnectorPtr> conns{std::make_shared<const Connector>(c)};
  // x runs from the waypoint −20 to the free end 50, so w is 70. y runs from the free end −5 to
  // the shape's bottom 10, so h is 15.
  EXPECT_EQ(diagramBounds(shapes, conns), (Box{-20, -5, 70, 15}));
  Shape s = makeShape("r", ShapeKind::Rect, 0, 0, 100, 20);
  s.rotation = 90;
  // Rotated 90° about (50, 10), the 100×20 box covers x 40..60 and y −40..60.
  const Box r = rotatedBoundingBox(s);
  EXPECT_NEAR(r.x, 40, kEps);
  EXPECT_NEAR(r.y, -40, kEps);
  EXPECT_NEAR(r.w, 20, kEps);
  EXPECT_NEAR(r.h, 100, kEps);
}

TEST(Visibility, LayersHiddenRackMembersAndConnectors) {
  Shape notes = makeShape("n", ShapeKind::Rect, 0, 0, 1, 1);
  notes.layer = Layer::Notes;
  Shape hiddenUnit = makeShape("u", ShapeKind::Rect, 0, 0, 1, 1);
  RackUnit unit;
  unit.hidden = true;
  hiddenUnit.rackUnit = unit;
  Diagram d;
  // u is a hidden rack unit and is absent from every mode.
  d.shapes = {rect("b", 0, 0, 1, 1), ptr(notes), ptr(hiddenUnit)};
  Connector toNotes = *test::connector("c-notes", test::shapeEnd("b"), test::shapeEnd("n"));
  Connector onNotes = *test::connector("c-on-notes", test::freeEnd(0, 0), test::freeEnd(1, 1));
  onNotes.layer = Layer::Notes;
  // c-missing points at a shape "gone" that is not in the diagram, and it is never visible.
  d.connectors = {std::make_shared<const Connector>(toNotes), std::make_shared<const Connector>(onNotes),
                  test::connector("c-missing", test::shapeEnd("b"), test::shapeEnd("gone"))};
  // c-notes joins a blueprint shape to a notes shape and shows only when both layers are shown.
  EXPECT_EQ(visibleIds(d, LayerMode::Both), (IdSet{"b", "n", "c-notes", "c-on-notes"}));
  EXPECT_EQ(visibleIds(d, LayerMode::Blueprint), (IdSet{"b"}));
  EXPECT_EQ(visibleIds(d, LayerMode::Notes), (IdSet{"n", "c-on-notes"}));
}

TEST(Patches, ApplyGeometryPatchReadsFileValues) {
  const Shape s = makeShape("t", ShapeKind::Text, 0, 0, 10, 10);
  // Values arrive as file fields: numbers, the string "fit" for AutoSize::Fit, and a point list
  // wrapped by pointsValue.
  const Shape t = applyGeometryPatch(
      s, {{"x", 5.0}, {"w", 7.0}, {"autoSize", "fit"}, {"points", pointsValue(std::vector<Point>{{1, 2}})}});
  EXPECT_EQ(t.x, 5);
  EXPECT_EQ(t.w, 7);
  EXPECT_EQ(t.autoSize, AutoSize::Fit);
  EXPECT_EQ(t.points, (std::vector<Point>{{1, 2}}));
}

} // namespace
} // namespace lumbra
