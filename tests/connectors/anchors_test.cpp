/*
 * Checks how connector ends are placed on shapes: resolveEnd takes one end, the opposite end and a
 * ShapeLookup, optionally with AnchorHooks, and yields the world point plus the anchor it reports,
 * or nothing when the shape is unknown. Cases cover outlines per shape kind, flips, rotation, the
 * auto anchor and the lifeline, notation and rack hooks. Icon anchors depend on a process-wide
 * silhouette registry, so each test using it calls resetSilhouettes first. The port helpers list
 * fixed and smart ports, clamp the smart count and capture the nearest port under a distance, tie
 * slack and filter.
 */
#include "builders.hpp"

#include "model/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lumbra {
namespace {

using test::at;
using test::makeShape;
using test::on;
using test::ptr;

constexpr double kTol = 0.01;

// One table row: modify adjusts the shape before resolving, anchor is a side name or a fraction of
// the box, other is the opposite end, and reported, when set, is the anchor the result must name.
struct AnchorCase {
  const char* name;
  ShapeKind kind;
  std::function<void(Shape&)> modify;
  std::variant<std::string, Point> anchor;
  Endpoint other;
  Point expected;
  std::optional<Anchor> reported; // checked when set
};

void none(Shape&) {}

// Every shape sits in the box (100, 100, 200, 100), centre (200, 150).
TEST(ResolveEnd, AnchorsByKindSideFractionAutoRotationAndFlip) {
  // Used for ellipse projections: the ray from the centre (200, 150) towards the corner (300, 100)
  // meets the ellipse with radii 100 and 50 at 1/√2 of the way, about (270.71, 114.64).
  const double r2 = std::sqrt(2.0);
  // Worked rows: fraction (0.25, 0.75) maps to (100 + 50, 100 + 75); a horizontal flip puts left
  // on the right edge and reports Right; a 90 degree turn about the centre moves the top midpoint
  // (200, 100) to (250, 150) while the reported side stays Top; the diamond ray to (300, 100) cuts
  // the edge from (200, 100) to (300, 150) at (250, 125); the triangle values fit an apex at (200,
  // 100) with the base along y = 200.
  const std::vector<AnchorCase> cases{
      {"rect top", ShapeKind::Rect, none, std::string("top"), at(0, 0), {200, 100}, sideAnchor(Side::Top)},
      {"rect centre fraction stays inside", ShapeKind::Rect, none, Point{0.5, 0.5}, at(0, 0), {200, 150}, {}},
      {"rect fraction",
       ShapeKind::Rect,
       none,
       Point{0.25, 0.75},
       at(0, 0),
       {150, 175},
       fractionAnchor(0.25, 0.75)},
      {"rect left flipped horizontally",
       ShapeKind::Rect,
       [](Shape& s) { s.flipH = true; },
       std::string("left"),
       at(0, 0),
       {300, 150},
       sideAnchor(Side::Right)},
      {"rect fraction flipped vertically",
       ShapeKind::Rect,
       [](Shape& s) { s.flipV = true; },
       Point{0.25, 0},
       at(0, 0),
       {150, 200},
       fractionAnchor(0.25, 1)},
      {"rect top rotated 90",
       ShapeKind::Rect,
       [](Shape& s) { s.rotation = 90; },
       std::string("top"),
       at(0, 0),
       {250, 150},
       sideAnchor(Side::Top)},
      {"rect right rotated 180",
       ShapeKind::Rect,
       [](Shape& s) { s.rotation = 180; },
       std::string("right"),
       at(0, 0),
       {100, 150},
       {}},
      {"ellipse corner fraction projects radially",
       ShapeKind::Ellipse,
       none,
       Point{1, 0},
       at(0, 0),
       {200 + 100 / r2, 150 - 50 / r2},
       {}},
      {"ellipse right", ShapeKind::Ellipse, none, std::string("right"), at(0, 0), {300, 150}, {}},
      {"ellipse centre stays", ShapeKind::Ellipse, none, Point{0.5, 0.5}, at(0, 0), {200, 150}, {}},
      {"diamond corner fraction", ShapeKind::Diamond, none, Point{1, 0}, at(0, 0), {250, 125}, {}},
      {"diamond flipped horizontally",
       ShapeKind::Diamond,
       [](Shape& s) { s.flipH = true; },
       Point{1, 0},
       at(0, 0),
       {150, 125},
       fractionAnchor(0, 0)},
      {"triangle left cuts the slanted edge",
       ShapeKind::Polygon,
       [](Shape& s) { s.sides = 3; },
       std::string("left"),
       at(0, 0),
       {150, 150},
       {}},
      {"triangle bottom",
       ShapeKind::Polygon,
       [](Shape& s) { s.sides = 3; },
       std::string("bottom"),
       at(0, 0),
       {200, 200},
       {}},
      {"triangle corner fraction",
       ShapeKind::Polygon,
       [](Shape& s) { s.sides = 3; },
       Point{1, 0},
       at(0, 0),
       {700.0 / 3, 400.0 / 3},
       {}},
      {"icon in a circle frame is an ellipse",
       ShapeKind::Icon,
       [](Shape& s) { s.frame = "circle"; },
       Point{1, 0},
       at(0, 0),
       {200 + 100 / r2, 150 - 50 / r2},
       {}},
      {"icon in a square frame is a box",
       ShapeKind::Icon,
       [](Shape& s) { s.frame = "square"; },
       Point{1, 0},
       at(0, 0),
       {300, 100},
       {}},
      {"image corner", ShapeKind::Image, none, Point{1, 0}, at(0, 0), {300, 100}, {}},
      {"rack port on the bottom side ignores its anchor",
       ShapeKind::Rect,
       [](Shape& s) { s.rackPort = RackPort{"eth", 1, {}, std::string("bottom"), {}, {}}; },
       std::string("top"),
       at(0, 0),
       {200, 200},
       fractionAnchor(0.5, 1)},
      {"auto towards a free point",
       ShapeKind::Rect,
       none,
       std::string("auto"),
       at(500, 150),
       {300, 150},
       fractionAnchor(1, 0.5)},
      {"auto towards a missing shape is right",
       ShapeKind::Rect,
       none,
       std::string("auto"),
       on("missing"),
       {300, 150},
       sideAnchor(Side::Right)},
      {"auto on a rotated shape faces the point",
       ShapeKind::Rect,
       [](Shape& s) { s.rotation = 90; },
       std::string("auto"),
       at(200, 400),
       {200, 250},
       fractionAnchor(1, 0.5)},
      {"auto on a flipped shape",
       ShapeKind::Rect,
       [](Shape& s) { s.flipH = true; },
       std::string("auto"),
       at(0, 150),
       {100, 150},
       fractionAnchor(0, 0.5)},
      {"unknown anchor text is the centre",
       ShapeKind::Rect,
       none,
       std::string("middle"),
       at(0, 0),
       {200, 150},
       {}},
  };
  // Each row builds a fresh shape, so one row's modification never reaches the next, and
  // SCOPED_TRACE names the row on failure.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Shape s = makeShape("s", tc.kind, 100, 100, 200, 100);
    tc.modify(s);
    const ShapeLookup shapes = test::lookupOf({ptr(s)});
    auto r = resolveEnd(on("s", tc.anchor), tc.other, shapes);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->point.x, tc.expected.x, kTol);
    EXPECT_NEAR(r->point.y, tc.expected.y, kTol);
    if (tc.reported) {
      ASSERT_TRUE(r->anchor);
      EXPECT_EQ(r->anchor->side, tc.reported->side);
      EXPECT_NEAR(r->anchor->fraction.x, tc.reported->fraction.x, kTol);
      EXPECT_NEAR(r->anchor->fraction.y, tc.reported->fraction.y, kTol);
    }
  }
}

// The two checks pin the point: the first is the ellipse equation for radii 100 and 50 about (200,
// 150), the second the cross product with the direction (250, 200) to b's centre, and dx > 0
// rejects the opposite crossing.
TEST(ResolveEnd, AutoOnEllipseLandsWhereTheLineToTheOtherCentreLeaves) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Ellipse, 100, 100, 200, 100));
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 400, 300, 100, 100));
  auto r = resolveEnd(on("a"), on("b"), test::lookupOf({a, b}));
  ASSERT_TRUE(r);
  const double dx = r->point.x - 200, dy = r->point.y - 150;
  EXPECT_NEAR(dx * dx / 10000 + dy * dy / 2500, 1, 1e-9); // on the ellipse
  EXPECT_NEAR(dx * 200 - dy * 250, 0, 1e-6);              // on the line towards (450, 350)
  EXPECT_GT(dx, 0);
}

// A free end comes back unchanged with no anchor and rotation 0 even though the opposite end names
// no known shape; an end on an unknown shape gives no result.
TEST(ResolveEnd, FreeEndsAndMissingShapes) {
  auto free = resolveEnd(at(3, 4), on("x"), {});
  ASSERT_TRUE(free);
  EXPECT_EQ(free->point, (Point{3, 4}));
  EXPECT_FALSE(free->anchor);
  EXPECT_EQ(free->rotation, 0);
  EXPECT_FALSE(resolveEnd(on("x"), at(0, 0), {}));
}

// On the 120-wide lifeline box the fraction (0.2, 0.8) lands at x = 160, the box's middle, with y
// = 100 + 0.8 · 400 = 420, whereas (0.25, 0.05) in the head keeps its box point (130, 120).
TEST(ResolveEnd, LifelineAnchorsOnItsDashedLineBelowTheHead) {
  Shape s = makeShape("l", ShapeKind::Rect, 100, 100, 120, 400);
  s.notation = Notation{"uml-lifeline", {}};
  const ShapeLookup shapes = test::lookupOf({ptr(s)});
  auto low = resolveEnd(on("l", Point{0.2, 0.8}), at(0, 0), shapes);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->point, (Point{160, 420}));
  auto head = resolveEnd(on("l", Point{0.25, 0.05}), at(0, 0), shapes);
  EXPECT_EQ(head->point, (Point{130, 120}));
}

TEST(ResolveEnd, NotationOutlineHookCutsTheRay) {
  AnchorHooks hooks;
  hooks.notationOutline = [](const Shape& s) {
    // A diamond-shaped symbol.
    return std::vector<Point>{
        {s.x + s.w / 2, s.y}, {s.x + s.w, s.y + s.h / 2}, {s.x + s.w / 2, s.y + s.h}, {s.x, s.y + s.h / 2}};
  };
  Shape s = makeShape("n", ShapeKind::Rect, 100, 100, 200, 100);
  s.notation = Notation{"flow-decision", {}};
  auto r = resolveEnd(on("n", Point{1, 0}), at(0, 0), test::lookupOf({ptr(s)}), hooks);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->point.x, 250, kTol);
  EXPECT_NEAR(r->point.y, 125, kTol);
  // The hooks go where they are passed: without them the corner of the box is the anchor.
  auto plain = resolveEnd(on("n", Point{1, 0}), at(0, 0), test::lookupOf({ptr(s)}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->point, (Point{300, 100}));
}

// A fraction picks its nearest edge, ties go to the horizontal side and then to left; 90 degrees
// turns Top into Right, 45 degrees is a tie Right wins, and 30 degrees keeps Top.
TEST(OutwardSide, SidesFractionsTiesAndRotation) {
  struct Case {
    Anchor anchor;
    double rotation;
    Side expected;
  };
  const std::vector<Case> cases{
      {sideAnchor(Side::Top), 0, Side::Top},
      {fractionAnchor(0.1, 0.5), 0, Side::Left},
      {fractionAnchor(0.5, 0.95), 0, Side::Bottom},
      {fractionAnchor(0, 0), 0, Side::Left},     // left/top tie: horizontal wins
      {fractionAnchor(0.5, 0.5), 0, Side::Left}, // all equal: left first
      {fractionAnchor(1, 1), 0, Side::Right},    // right/bottom tie: horizontal wins
      {sideAnchor(Side::Top), 90, Side::Right},
      {sideAnchor(Side::Right), 90, Side::Bottom},
      {sideAnchor(Side::Top), 45, Side::Right}, // diagonal: horizontal wins
      {sideAnchor(Side::Top), 30, Side::Top},
  };
  for (const auto& c : cases) EXPECT_EQ(outwardSide(c.anchor, c.rotation), c.expected);
}

TEST(Silhouette, IconAnchorsFollowTheVisibleArtwork) {
  // The registry is shared state, so it is cleared first; the listener and the rising epoch show
  // the markup was decoded before requestSilhouette returned.
  resetSilhouettes();
  int heard = 0;
  const int token = addSilhouetteListener([&](const std::string& id) { heard += id == "test/disc" ? 1 : 0; });
  const auto epoch = silhouetteEpoch();
  // A disc of radius 16 in a 64-unit view box, without a namespace declaration.
  requestSilhouette("test/disc", "<svg viewBox=\"0 0 64 64\"><circle cx=\"32\" cy=\"32\" r=\"16\"/></svg>");
  removeSilhouetteListener(token);
  EXPECT_EQ(heard, 1);
  EXPECT_GT(silhouetteEpoch(), epoch);
  auto mask = silhouetteOf("test/disc");
  ASSERT_TRUE(mask);
  // The disc spans 16 to 48 of 64 units, so its mask edges sit at fractions 0.25 and 0.75, with
  // slack for rasterising.
  EXPECT_NEAR(mask->fx0, 0.25, 0.04);
  EXPECT_NEAR(mask->fx1, 0.75, 0.04);

  Shape s = makeShape("i", ShapeKind::Icon, 100, 100, 200, 100);
  s.iconAttribution = IconAttribution{"vendor", "test/disc", "", "", "", {}, {}};
  const ShapeLookup shapes = test::lookupOf({ptr(s)});
  // The right anchor stops at the disc edge, 100 + 0.75 · 200 = 250, and the auto end towards
  // (200, 1000) leaves the disc's bottom at 100 + 0.75 · 100 = 175.
  auto right = resolveEnd(on("i", std::string("right")), at(0, 0), shapes);
  ASSERT_TRUE(right);
  EXPECT_NEAR(right->point.x, 250, 6); // the disc's edge, not the box's
  EXPECT_NEAR(right->point.y, 150, 3);
  auto autoEnd = resolveEnd(on("i"), at(200, 1000), shapes);
  EXPECT_NEAR(autoEnd->point.x, 200, 3);
  EXPECT_NEAR(autoEnd->point.y, 175, 3);
  // A framed icon ignores the silhouette.
  s.frame = "square";
  auto framed = resolveEnd(on("i", std::string("right")), at(0, 0), test::lookupOf({ptr(s)}));
  EXPECT_NEAR(framed->point.x, 300, kTol);
}

TEST(Silhouette, UndecodableMarkupFailsOnceAndTheIconAnchorsOnItsBox) {
  resetSilhouettes();
  DiagnosticCapture capture;
  // The first request fails to decode, so the second, valid markup for the same id is ignored;
  // markup with nothing drawn yields no mask either.
  requestSilhouette("test/broken", "<svg><path d=");
  requestSilhouette("test/broken", "<svg viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/></svg>");
  requestSilhouette("test/empty", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"/>");
  EXPECT_FALSE(silhouetteOf("test/broken")); // failed ids are not retried
  EXPECT_FALSE(silhouetteOf("test/empty"));
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "[lumbra] icon decode failed: test/broken");
  Shape s = makeShape("i", ShapeKind::Icon, 0, 0, 100, 100);
  s.iconAttribution = IconAttribution{"vendor", "test/broken", "", "", "", {}, {}};
  // Without a mask the icon anchors on its box: the right midpoint of the box (0, 0, 100, 100) is
  // (100, 50).
  auto r = resolveEnd(on("i", std::string("right")), at(0, 0), test::lookupOf({ptr(s)}));
  EXPECT_EQ(r->point, (Point{100, 50}));
}

TEST(Silhouette, MarchFindsTheLastOpaqueCell) {
  SilhouetteMask mask;
  // The mask is a 64 by 64 grid stored row by row at row · 64 + col; the opaque block covers
  // columns 10 to 53.
  for (int row = 20; row <= 43; ++row)
    for (int col = 10; col <= 53; ++col) mask.opaque[static_cast<std::size_t>(row * 64 + col)] = true;
  // Marching inward from the right middle stops at the last opaque column, 53, read as 53/63 ≈
  // 0.84; a target at the centre comes back unchanged, and an empty mask gives nothing.
  auto right = marchSilhouette(mask, {1, 0.5});
  ASSERT_TRUE(right);
  EXPECT_NEAR(right->x, 53.0 / 63, 0.01);
  EXPECT_EQ(marchSilhouette(mask, {0.5, 0.5}), (Point{0.5, 0.5}));
  SilhouetteMask empty;
  EXPECT_FALSE(marchSilhouette(empty, {1, 1}));
}

TEST(Ports, FixedPortsThenSmartPortsSpreadOverTheGaps) {
  Shape s = makeShape("s", ShapeKind::Rect, 0, 0, 200, 100);
  auto fixed = portFractions(s, 0);
  ASSERT_EQ(fixed.size(), 8u);
  EXPECT_EQ(fixed[3], (Point{1, 0.5}));
  // Count 8 on 200 × 100: one extra port in the middle of each of the eight gaps.
  auto smart = portFractions(s, 8);
  ASSERT_EQ(smart.size(), 16u);
  // Each extra port sits midway between neighbouring fixed ports, listed clockwise from the top
  // edge, e.g. (0.25, 0) between (0, 0) and (0.5, 0).
  const std::vector<Point> extra{{0.25, 0}, {0.75, 0}, {1, 0.25}, {1, 0.75},
                                 {0.75, 1}, {0.25, 1}, {0, 0.75}, {0, 0.25}};
  for (std::size_t i = 0; i < extra.size(); ++i) {
    EXPECT_NEAR(smart[8 + i].x, extra[i].x, 1e-9) << i;
    EXPECT_NEAR(smart[8 + i].y, extra[i].y, 1e-9) << i;
  }
  EXPECT_TRUE(portFractions(makeShape("f", ShapeKind::Freehand, 0, 0, 10, 10), 8).empty());
}

TEST(Ports, CountClampAndWhenSmartPortsAreWanted) {
  Shape s = makeShape("s", ShapeKind::Rect, 0, 0, 200, 100);
  // smartPortCount keeps the count within 4 to 64; values beyond the int range are clamped while
  // still doubles, since converting such a double to int is undefined.
  s.smartAnchorCount = 2;
  EXPECT_EQ(smartPortCount(s), 4);
  s.smartAnchorCount = 100;
  EXPECT_EQ(smartPortCount(s), 64);
  // Counts far outside any int are clamped before they are converted.
  s.smartAnchorCount = 1e300;
  EXPECT_EQ(smartPortCount(s), 64);
  s.smartAnchorCount = -1e300;
  EXPECT_EQ(smartPortCount(s), 4);
  s.smartAnchorCount.reset();
  EXPECT_EQ(smartPortCount(s, 12), 12);

  Shape group = makeShape("g", ShapeKind::Group, 0, 0, 10, 10);
  group.smartAnchor = true;
  Shape member = makeShape("m", ShapeKind::Rect, 0, 0, 10, 10);
  member.parent = "g";
  const ShapeLookup lookup = test::lookupOf({ptr(group), ptr(member)});
  // A member without its own setting follows its group's smartAnchor even when the default is
  // false; its own false beats a default of true, and a parentless shape with no setting takes the
  // default.
  EXPECT_TRUE(smartPortsWanted(member, lookup, false));
  member.smartAnchor = false;
  EXPECT_FALSE(smartPortsWanted(member, lookup, true));
  EXPECT_TRUE(smartPortsWanted(makeShape("x", ShapeKind::Rect, 0, 0, 1, 1), {}, true));
}

TEST(Ports, PortsFollowOutlinesAndRotation) {
  Shape e = makeShape("e", ShapeKind::Ellipse, 0, 0, 200, 100);
  auto ports = shapePorts(e, 0);
  // Top-left corner port: the ray from the centre (100, 50) to (0, 0) meets the ellipse at 1/√2 of
  // the way, x ≈ 29.29.
  EXPECT_NEAR(ports[0].world.x, 100 - 100 / std::sqrt(2.0), 1e-9); // the corner projects onto the ellipse
  Shape r = makeShape("r", ShapeKind::Rect, 0, 0, 200, 100);
  r.rotation = 90;
  // Turned 90 degrees about (100, 50), the right midpoint (200, 50) sits at (100, 150), so the
  // probe hits fraction (1, 0.5); (500, 500) is too far from every port.
  auto near = nearestPort(r, {100, 150}, 0, 5);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->fraction, (Point{1, 0.5}));
  EXPECT_FALSE(nearestPort(r, {500, 500}, 0, 5));
}

TEST(Ports, CaptureWithTieSlackPrefersTheDeeperShape) {
  Shape outer = makeShape("outer", ShapeKind::Container, 0, 0, 200, 200);
  Shape inner = makeShape("inner", ShapeKind::Rect, 0, 0, 100, 100);
  inner.parent = "outer";
  const std::vector<ShapePtr> shapes{ptr(outer), ptr(inner)};
  const ShapeLookup lookup = buildLookup(shapes);
  PortCaptureOptions o;
  o.distance = 10;
  auto plain = capturePort({1, 1}, shapes, lookup, o);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->shape->id, "outer"); // equal distance: the first wins
  // A slack of 2 lets the nested shape win a near tie; the filter then drops it, and (50, 150) is
  // more than 10 from every port of outer.
  o.tieSlack = 2;
  EXPECT_EQ(capturePort({1, 1}, shapes, lookup, o)->shape->id, "inner");
  o.filter = [](const Shape& s) { return s.id != "inner"; };
  EXPECT_EQ(capturePort({1, 1}, shapes, lookup, o)->shape->id, "outer");
  EXPECT_FALSE(capturePort({50, 150}, shapes, lookup, o));
}

TEST(Ports, NearestSideOrCornerSeesFlips) {
  Shape s = makeShape("s", ShapeKind::Rect, 0, 0, 200, 100);
  // (195, 50) is nearest the right midpoint and (5, 95) the bottom-left corner; after a horizontal
  // flip the same point reports Left, the side in the shape's unflipped frame.
  EXPECT_EQ(nearestSideOrCornerAnchor(s, {195, 50}), sideAnchor(Side::Right));
  EXPECT_EQ(nearestSideOrCornerAnchor(s, {5, 95}), fractionAnchor(0, 1));
  s.flipH = true;
  EXPECT_EQ(nearestSideOrCornerAnchor(s, {195, 50}), sideAnchor(Side::Left));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(ResolveEnd, RackUnitArtworkHookWithItsSilhouette) {
  resetSilhouettes();
  requestSilhouette("test/disc2", "<svg viewBox=\"0 0 64 64\"><circle cx=\"32\" cy=\"32\" r=\"16\"/></svg>");
  std::optional<std::string> icon;
  AnchorHooks hooks;
  // The hook captures icon by reference, so setting it between the two calls changes what the hook
  // returns; without an icon the right anchor is the artwork box's edge, 120 + 160 = 280, and with
  // the disc mask it is 120 + 0.75 · 160 = 240.
  hooks.rackArtwork = [&](const Shape&) {
    return std::optional<RackArtwork>(RackArtwork{{120, 110, 160, 80}, icon});
  };
  Shape s = test::makeShape("u", ShapeKind::Rect, 100, 100, 200, 100);
  s.rackUnit = RackUnit{};
  const ShapeLookup shapes = test::lookupOf({test::ptr(s)});
  auto plain = resolveEnd(test::on("u", std::string("right")), test::at(0, 0), shapes, hooks);
  icon = "test/disc2";
  auto refined = resolveEnd(test::on("u", std::string("right")), test::at(0, 0), shapes, hooks);
  EXPECT_EQ(plain->point, (Point{280, 150}));
  EXPECT_NEAR(refined->point.x, 240, 5);
  EXPECT_NEAR(refined->point.y, 150, 2);
}

} // namespace
} // namespace lumbra
