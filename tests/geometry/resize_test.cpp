/*
 * Checks resizing and box setting with GoogleTest. The areas covered are handle positions and
 * cursors, resizeBox per handle with aspect lock and resize from centre, resizeRotated keeping the
 * opposite side still on screen, normalising negative sizes on release, the text resize rules,
 * scaling a whole selection, setShapeBox for groups, containers, text and icons, and refitGroups.
 * Most results are Fields patches keyed by field name, which are read with patchNumber or applied
 * back with applyGeometryPatch. A field missing from a patch means that value is unchanged. Shapes
 * come from the test_shapes helpers, and each test builds its own.
 */
#include "geometry/box_setting.hpp"
#include "geometry/resize.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::child;
using test::findPatch;
using test::makeShape;
using test::ptr;
using test::rect;

constexpr double kEps = 1e-9;

// Compares each box field within kEps and labels any failure with what.
void expectBox(const Box& got, const Box& want, const std::string& what = "") {
  EXPECT_NEAR(got.x, want.x, kEps) << what;
  EXPECT_NEAR(got.y, want.y, kEps) << what;
  EXPECT_NEAR(got.w, want.w, kEps) << what;
  EXPECT_NEAR(got.h, want.h, kEps) << what;
}

TEST(Handles, PositionsAnchorsAndCursors) {
  const Box b{0, 0, 100, 50};
  // handlePosition returns the handle's point on the box, and oppositeAnchor returns the point
  // that stays put: for E the west midpoint (0, 25), for NE the south-west corner (0, 50).
  EXPECT_EQ(handlePosition(b, Handle::SE), (Point{100, 50}));
  EXPECT_EQ(handlePosition(b, Handle::N), (Point{50, 0}));
  EXPECT_EQ(oppositeAnchor(b, Handle::E), (Point{0, 25}));
  EXPECT_EQ(oppositeAnchor(b, Handle::NE), (Point{0, 50}));
  struct Case {
    Handle h;
    double w, hh;
    std::string_view cursor;
  };
  // Edge cursors ignore the signs of the size. A diagonal cursor swaps when exactly one of w and h
  // is negative, so SE with both negative stays nwse.
  const Case cases[] = {
      {Handle::N, -5, -5, "ns-resize"},   {Handle::W, -5, 5, "ew-resize"},
      {Handle::NW, 5, 5, "nwse-resize"},  {Handle::NE, 5, 5, "nesw-resize"},
      {Handle::NW, -5, 5, "nesw-resize"}, // dragged past the other side: mirrored
      {Handle::SE, 5, -5, "nesw-resize"}, {Handle::SE, -5, -5, "nwse-resize"},
  };
  for (const auto& c : cases) EXPECT_EQ(cursorFor(c.h, c.w, c.hh), c.cursor) << toString(c.h);
  EXPECT_EQ(parseHandle("sw"), Handle::SW);
  // An unknown handle name yields an empty optional.
  EXPECT_FALSE(parseHandle("x"));
}

TEST(ResizeBox, TableOfHandlesAndOptions) {
  const Box start{0, 0, 100, 50};
  struct Case {
    const char* name;
    Handle h;
    double dx, dy;
    ResizeOptions opt;
    Box want;
  };
  // With the aspect lock, the larger ratio drives: dx 50 gives 150/100 = 1.5 against 60/50 = 1.2,
  // so 150×75, and dy 40 gives 90/50 = 1.8, so 180×90. On E the added height splits evenly about
  // the middle: y = 25 − 50 = −25. From centre, both sides move by the delta: 100+2·10 = 120.
  const Case cases[] = {
      {"se grows", Handle::SE, 10, 20, {}, {0, 0, 110, 70}},
      {"nw moves the origin", Handle::NW, 10, 20, {}, {10, 20, 90, 30}},
      {"ne", Handle::NE, 10, 20, {}, {0, 20, 110, 30}},
      {"sw", Handle::SW, 10, 20, {}, {10, 0, 90, 70}},
      {"e ignores dy", Handle::E, 10, 20, {}, {0, 0, 110, 50}},
      {"n ignores dx", Handle::N, 10, 20, {}, {0, 20, 100, 30}},
      {"w past the east edge", Handle::W, 150, 0, {}, {150, 0, -50, 50}},
      {"lock: width drives", Handle::SE, 50, 10, {true, false}, {0, 0, 150, 75}},
      {"lock: height drives", Handle::SE, 10, 40, {true, false}, {0, 0, 180, 90}},
      {"lock on e centres vertically", Handle::E, 100, 0, {true, false}, {0, -25, 200, 100}},
      {"lock on n centres horizontally", Handle::N, 0, -50, {true, false}, {-50, -50, 200, 100}},
      {"lock keeps a negative sign", Handle::SE, -250, 0, {true, false}, {0, 0, -150, 75}},
      {"from centre doubles", Handle::SE, 10, 10, {false, true}, {-10, -10, 120, 70}},
      {"from centre on e", Handle::E, 10, 0, {false, true}, {-10, 0, 120, 50}},
  };
  for (const auto& c : cases) expectBox(resizeBox(start, c.h, c.dx, c.dy, c.opt), c.want, c.name);
  // A zero-sized start skips the aspect lock instead of dividing by zero.
  expectBox(resizeBox({0, 0, 0, 50}, Handle::SE, 10, 10, {true, false}), {0, 0, 10, 60}, "zero width");
}

TEST(ResizeBox, ResizeThenUndoResizeReturnsTheBox) {
  const Box start{10, 20, 100, 50};
  // For every handle, with and without resizing from the centre, applying the opposite delta must
  // restore the start box.
  for (Handle h : kHandles) {
    for (ResizeOptions opt : {ResizeOptions{}, ResizeOptions{false, true}}) {
      const Box there = resizeBox(start, h, 17, -9, opt);
      expectBox(resizeBox(there, h, -17, 9, opt), start, std::string(toString(h)));
    }
  }
  for (double rotation : {0.0, 30.0, 90.0, -145.0})
    for (Handle h : kHandles) {
      const Box there = resizeRotated(start, rotation, h, {13, 7}, {});
      expectBox(resizeRotated(there, rotation, h, {-13, -7}, {}), start, std::string(toString(h)));
    }
}

// At 90° the shape's east side faces down on screen, so a downward drag of 30 adds 30 to the local
// width. The west corners, re-rotated about the new centre, must land where they were.
TEST(ResizeRotated, EastHandleKeepsTheWestEdgeStillOnScreen) {
  const Box start{0, 0, 100, 50};
  const double rotation = 90;
  // With the shape turned a quarter clockwise, its east side faces down on screen.
  const Box next = resizeRotated(start, rotation, Handle::E, {0, 30}, {});
  EXPECT_NEAR(next.w, 130, kEps);
  EXPECT_NEAR(next.h, 50, kEps);
  for (Handle corner : {Handle::NW, Handle::SW}) {
    const Point before = rotatePoint(handlePosition(start, corner), centreOf(start), rotation);
    const Point after = rotatePoint(handlePosition(next, corner), centreOf(next), rotation);
    EXPECT_NEAR(before.x, after.x, kEps);
    EXPECT_NEAR(before.y, after.y, kEps);
  }
}

TEST(ResizeRotated, SnapRunsBeforeTheCorrection) {
  // The snap callback receives the raw resized box and its result then goes through the
  // correction. At rotation 0 the correction leaves the snapped 110×60 as it is.
  const Box next = resizeRotated({0, 0, 100, 50}, 0, Handle::SE, {3, 3}, {}, [](const Box& b) {
    return Box{b.x, b.y, 110, 60};
  });
  expectBox(next, {0, 0, 110, 60});
}

TEST(ResizeRelease, WestPastEastNormalisesOnRelease) {
  Shape s = makeShape("f", ShapeKind::Freehand, 0, 0, 100, 50);
  // Dragging the west handle 150 to the right leaves x 150 and w −50.
  const Box dragged = resizeBox(boxOf(s), Handle::W, 150, 0, {});
  EXPECT_LT(dragged.w, 0);
  EXPECT_EQ(cursorFor(Handle::NW, dragged.w, dragged.h), "nesw-resize");
  s.x = dragged.x;
  s.w = dragged.w;
  s.points = std::vector<Point>{{0, 0}, {-50, 10}};
  // Normalising gives x = 150 − 50 = 100 and w = 50. The points shift by +50 so that they keep
  // their positions on the canvas against the new origin.
  const Fields patch = finishResize(s);
  EXPECT_EQ(patchNumber(patch, "x"), 100);
  EXPECT_EQ(patchNumber(patch, "w"), 50);
  EXPECT_EQ(patchNumber(patch, "y"), std::nullopt); // unchanged fields stay out
  EXPECT_EQ(applyGeometryPatch(s, patch).points, (std::vector<Point>{{50, 0}, {0, 10}}));
  // A shape with positive sizes needs no normalising, so the patch is empty.
  EXPECT_TRUE(finishResize(makeShape("ok", ShapeKind::Rect, 0, 0, 5, 5)).empty());
}

TEST(ResizeText, CornerScalesFontAndEdgesHaveFloors) {
  Shape t = makeShape("t", ShapeKind::Text, 0, 0, 100, 40);
  // Auto-sized: position and font only, the box follows the measurement.
  auto patch = resizeTextShape(t, Handle::SE, {100, 40});
  ASSERT_TRUE(patch);
  EXPECT_EQ(patchNumber(*patch, "fontSize"), 26);
  EXPECT_EQ(patchNumber(*patch, "w"), std::nullopt);
  // Fixed width: the box scales as well, about the opposite corner.
  t.autoSize = AutoSize::Off;
  t.fontSize = 10;
  // Moving NW by (50, 20) halves the 100×40 box about the south-east corner, giving x 50, w 50 and
  // font 10·0.5 = 5.
  patch = resizeTextShape(t, Handle::NW, {50, 20}); // half the diagonal inwards
  ASSERT_TRUE(patch);
  EXPECT_EQ(patchNumber(*patch, "x"), 50);
  EXPECT_EQ(patchNumber(*patch, "w"), 50);
  EXPECT_EQ(patchNumber(*patch, "fontSize"), 5);
  // The factor never drops below 0.05, the font never below 1.
  patch = resizeTextShape(t, Handle::SE, {-500, -500});
  EXPECT_EQ(patchNumber(*patch, "fontSize"), 1);
  EXPECT_NEAR(*patchNumber(*patch, "w"), 5, kEps);
  // Edges: "e" fixes the width (refused below 2·fontSize), "s" sets the minimum height.
  patch = resizeTextShape(t, Handle::E, {-70, 0});
  ASSERT_TRUE(patch);
  EXPECT_EQ(patchNumber(*patch, "w"), 30);
  EXPECT_EQ(findField(*patch, "autoSize")->asBool(), false);
  EXPECT_FALSE(resizeTextShape(t, Handle::E, {-81, 0}));
  // With −29 the height would be 11, which is under 12.
  patch = resizeTextShape(t, Handle::S, {0, -20});
  EXPECT_EQ(patchNumber(*patch, "minH"), 20);
  EXPECT_FALSE(resizeTextShape(t, Handle::S, {0, -29})); // below ceil(10·1.2) = 12
  // The new 60×20 measurement keeps the south-east corner (100, 40), giving an origin of (40, 20).
  EXPECT_EQ(reanchorMeasured({0, 0, 100, 40}, 60, 20, Handle::NW), (Point{40, 20}));
}

TEST(ResizeSelection, MembersScaleAboutTheOppositeAnchor) {
  Shape b = makeShape("b", ShapeKind::Text, 100, 0, 50, 50);
  b.fontSize = 20;
  // The selection bounds are x 0..150 and y 0..50.
  const std::vector<ShapePtr> members{rect("a", 0, 0, 50, 50), ptr(b)};
  // SE by 150 scales x by 300/150 = 2 and y by 1: a's w becomes 100 and b's x becomes 100·2 = 200.
  // The font scales by the smaller factor, 1, so it stays out of the patch.
  PatchList list = resizeSelection(members, Handle::SE, 150, 0, {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(patchNumber(findPatch(list, "a")->patch, "w"), 100);
  EXPECT_EQ(patchNumber(findPatch(list, "b")->patch, "x"), 200);
  EXPECT_EQ(patchNumber(findPatch(list, "b")->patch, "fontSize"), std::nullopt); // min(2, 1) = 1
  // Shrinking halves both sides and the font.
  list = resizeSelection(members, Handle::NW, 75, 25, {});
  EXPECT_EQ(patchNumber(findPatch(list, "b")->patch, "x"), 125);
  EXPECT_EQ(patchNumber(findPatch(list, "b")->patch, "fontSize"), 10);
  // An "e" handle keeps the vertical scale at 1.
  list = resizeSelection(members, Handle::E, -75, 0, {});
  EXPECT_EQ(patchNumber(findPatch(list, "a")->patch, "h"), std::nullopt);
}

TEST(BoxSetting, GroupFitsMembersInsideThePadding) {
  // The group's 12-unit padding leaves an inner area 100 wide, and setting w to 224 doubles it to
  // 200. Each member scales from the inner left edge 12: f's x becomes 12 + (62−12)·2 = 112 and
  // its point (50, 50) becomes (100, 50).
  Shape g = makeShape("g", ShapeKind::Group, 0, 0, 124, 124);
  Shape f = makeShape("f", ShapeKind::Freehand, 62, 62, 50, 50);
  f.points = std::vector<Point>{{50, 50}};
  const std::vector<ShapePtr> shapes{ptr(g), child(makeShape("a", ShapeKind::Rect, 12, 12, 50, 50), "g"),
                                     child(f, "g")};
  const BoxSetResult r = setShapeBox(g, {.w = 224}, shapes);
  ASSERT_EQ(r.patches.size(), 3u);
  // The group's own patch comes first, before its members'.
  EXPECT_EQ(r.patches[0].id, "g");
  const Shape a2 = applyGeometryPatch(*shapes[1], findPatch(r.patches, "a")->patch);
  EXPECT_EQ(boxOf(a2), (Box{12, 12, 100, 50}));
  const Shape f2 = applyGeometryPatch(*shapes[2], findPatch(r.patches, "f")->patch);
  EXPECT_EQ(boxOf(f2), (Box{112, 62, 100, 50}));
  EXPECT_EQ(f2.points, (std::vector<Point>{{100, 50}}));
  EXPECT_TRUE(r.translated.empty());
}

TEST(BoxSetting, ContainerNeverShrinksBelowItsChildren) {
  const Shape box = makeShape("box", ShapeKind::Container, 0, 0, 200, 200);
  const std::vector<ShapePtr> shapes{ptr(box),
                                     child(makeShape("c", ShapeKind::Rect, 150, 150, 40, 40), "box")};
  const BoxSetResult r = setShapeBox(box, {.w = 100, .h = 100}, shapes);
  EXPECT_EQ(r.patches[0].id, "box");
  // The child c reaches 150+40 = 190 on both axes, so the requested 100×100 is raised to 190×190.
  EXPECT_EQ(boxOf(applyGeometryPatch(box, r.patches[0].patch)), (Box{0, 0, 190, 190}));
  EXPECT_TRUE(r.translated.contains("c"));
}

TEST(BoxSetting, ContainerMoveCarriesChildrenAndPlacesTheAnchoredIcon) {
  Shape box = makeShape("box", ShapeKind::Container, 0, 0, 200, 100);
  box.anchorId = "ic";
  box.extra.emplace_back("iconAnchor", "top-right");
  const std::vector<ShapePtr> shapes{ptr(box), child(makeShape("ic", ShapeKind::Icon, 12, 12, 24, 24), "box"),
                                     child(makeShape("c", ShapeKind::Rect, 50, 50, 10, 10), "box")};
  const BoxSetResult r = setShapeBox(box, {.x = 100}, shapes);
  // Moving the container by dx 100 carries each child along: c goes from 50 to 150.
  EXPECT_EQ(r.dx, 100);
  EXPECT_EQ(patchNumber(findPatch(r.patches, "ic")->patch, "x"), 264); // 100 + 200 − 12 − 24
  EXPECT_EQ(patchNumber(findPatch(r.patches, "c")->patch, "x"), 150);
  EXPECT_EQ(r.translated, (IdSet{"box", "ic", "c"}));
}

TEST(BoxSetting, IconAnchorTable) {
  // With a 20×20 icon and padding 12: right x = 200−12−20 = 168, centred x = (200−20)/2 = 90,
  // middle y = (100−20)/2 = 40, bottom y = 100−12−20 = 68.
  const Box c{0, 0, 200, 100};
  struct Case {
    std::string_view pos;
    Point want;
  };
  const Case cases[] = {
      {"top-left", {12, 12}},    {"inside-top", {90, 12}},    {"top-right", {168, 12}},
      {"inside-left", {12, 40}}, {"center", {90, 40}},        {"inside-right", {168, 40}},
      {"bottom-left", {12, 68}}, {"inside-bottom", {90, 68}}, {"bottom-right", {168, 68}},
      {"sideways", {12, 12}}, // unknown: top-left
  };
  for (const auto& k : cases) EXPECT_EQ(iconAnchorPosition(c, 20, 20, k.pos), k.want) << k.pos;
}

TEST(BoxSetting, TextLockAspectFreehandAndNoChange) {
  const Shape t = makeShape("t", ShapeKind::Text, 0, 0, 100, 20);
  // Setting both sizes on text turns autoSize off, writes w, and stores the height as the minimum
  // minH.
  BoxSetResult r = setShapeBox(t, {.w = 150, .h = 40}, {});
  const Fields& p = r.patches[0].patch;
  EXPECT_EQ(findField(p, "autoSize")->asBool(), false);
  EXPECT_EQ(patchNumber(p, "w"), 150);
  EXPECT_EQ(patchNumber(p, "minH"), 40);
  EXPECT_EQ(patchNumber(p, "h"), std::nullopt); // the height follows the measurement

  Shape icon = makeShape("i", ShapeKind::Icon, 0, 0, 100, 50);
  IconConstraints locked;
  locked.lockAspect = true;
  icon.iconConstraints = locked;
  // The locked 2:1 icon takes its height from the new width: 200/2 = 100, and the requested 10 is
  // ignored.
  r = setShapeBox(icon, {.w = 200, .h = 10}, {});
  EXPECT_EQ(patchNumber(r.patches[0].patch, "h"), 100);

  // x and w equal the current values, so nothing changes and no patch is produced.
  EXPECT_TRUE(setShapeBox(icon, {.x = 0, .w = 100}, {}).patches.empty());
  r = setShapeBox(makeShape("r", ShapeKind::Rect, 0, 0, 10, 10), {.x = 5, .w = -3}, {});
  EXPECT_EQ(patchNumber(r.patches[0].patch, "w"), 1); // raised to the minimum size
}

TEST(GroupRefit, DeepestFirstAndChildlessGroupsAlone) {
  Connector c = *test::connector("c", test::freeEnd(0, 0), test::freeEnd(300, 0));
  c.parent = "outer";
  const std::vector<ShapePtr> shapes{
      ptr(makeShape("outer", ShapeKind::Group, 0, 0, 1, 1)),
      child(makeShape("inner", ShapeKind::Group, 0, 0, 1, 1), "outer"),
      child(makeShape("a", ShapeKind::Rect, 100, 100, 50, 50), "inner"),
      child(makeShape("b", ShapeKind::Rect, 10, 10, 20, 20), "outer"),
      ptr(makeShape("empty", ShapeKind::Group, 5, 5, 5, 5)),
  };
  const std::vector<ConnectorPtr> conns{std::make_shared<const Connector>(c)};
  // The callback gives the connector's bounds as x 0..300 on the line y 0.
  const PatchList list = refitGroups(shapes, conns, [](const Connector&) { return Box{0, 0, 300, 0}; });
  ASSERT_EQ(list.size(), 2u);
  // The deepest group comes first. inner fits a (100..150) with 12 padding: 88 to 162, so 74 wide.
  EXPECT_EQ(list[0].id, "inner");
  EXPECT_EQ(boxOf(applyGeometryPatch(*shapes[1], list[0].patch)), (Box{88, 88, 74, 74}));
  EXPECT_EQ(list[1].id, "outer"); // b and the connector, not the inner group
  // x runs from min(10, 0) − 12 = −12 to 300 + 12 = 312, so w is 324. y runs from 0 − 12 to 30 +
  // 12 = 42, so h is 54. The childless group "empty" gets no patch.
  EXPECT_EQ(boxOf(applyGeometryPatch(*shapes[0], list[1].patch)), (Box{-12, -12, 324, 54}));
}

} // namespace
} // namespace lumbra
