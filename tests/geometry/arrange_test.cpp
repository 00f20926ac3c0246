/*
 * Checks the arrange command dispatcher. Each test builds shapes with the test helpers, calls
 * arrange with a selection and a command name, and then either inspects the returned patches or
 * applies them through applied and compares the final boxes. The cases cover distribution, row and
 * column layout with gap clamping, alignment against rotated bounding boxes, which selected ids
 * are eligible and how group members follow their group, size matching that scales group contents,
 * connectors following moved shapes, and ArrangeTransform equivalence. Several selections list ids
 * out of position order, and the expected results still follow the geometry.
 */
#include "geometry/arrange.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

using test::child;
using test::findPatch;
using test::makeShape;
using test::ptr;
using test::rect;

// Returns the shapes in their original order, with each patched shape replaced by the result of
// applyGeometryPatch. Unpatched shapes keep their very pointers, so tests can compare final boxes
// instead of reading patch fields.
std::vector<ShapePtr> applied(const std::vector<ShapePtr>& shapes, const PatchList& patches) {
  std::vector<ShapePtr> out;
  for (const auto& s : shapes) {
    const PatchEntry* p = findPatch(patches, s->id);
    out.push_back(p ? ptr(applyGeometryPatch(*s, p->patch)) : s);
  }
  return out;
}

// Yields a default Box when no shape has the id, so a missing shape shows up as a mismatch rather
// than a crash.
Box boxById(const std::vector<ShapePtr>& shapes, const std::string& id) {
  for (const auto& s : shapes)
    if (s->id == id) return boxOf(*s);
  return {};
}

// Compares all four fields within 1e-9, which leaves room for boxes that went through rotation,
// and tags any failure with the command name.
void expectNear(const Box& got, const Box& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.w, want.w, 1e-9) << what;
  EXPECT_NEAR(got.h, want.h, 1e-9) << what;
}

TEST(Arrange, DistributeNeedsThreeAndMovesOnlyTheMiddle) {
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 10, 10), rect("b", 15, 0, 10, 10),
                                     rect("c", 100, 0, 10, 10)};
  const std::vector<std::string> two{"a", "c"};
  // With only two shapes there is no middle one to space out, so no patch at all is expected.
  EXPECT_TRUE(arrange(shapes, {}, two, "distribute-horizontal", LayerMode::Both).patches.empty());
  // The ids are listed as c, b, a, yet b is still the middle shape by position: a ends at 10 and c
  // starts at 100, so only b moves, from 15 to 50.
  const std::vector<std::string> three{"c", "b", "a"};
  const ArrangeResult r = arrange(shapes, {}, three, "distribute-horizontal", LayerMode::Both);
  ASSERT_EQ(r.patches.size(), 1u);
  EXPECT_EQ(r.patches[0].id, "b");
  EXPECT_EQ(r.patches[0].patch, (Fields{{"x", 50.0}})); // (110 − 0 − 30)/2 = 40 after a's end
}

TEST(Arrange, LayoutRowKeepsAStackedColumnInOrder) {
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 20, 10), rect("b", 0, 50, 20, 10),
                                     rect("c", 0, 100, 20, 10)};
  const std::vector<std::string> sel{"c", "a", "b"};
  // The shapes are laid out by position despite the selection order. The expected boxes step 44
  // apart, which is width 20 plus a gap of 24, and y 50 centres the 10-tall row on the column's
  // 0..110 span.
  const auto after = applied(shapes, arrange(shapes, {}, sel, "layout-row", LayerMode::Both).patches);
  EXPECT_EQ(boxById(after, "a"), (Box{0, 50, 20, 10}));
  EXPECT_EQ(boxById(after, "b"), (Box{44, 50, 20, 10}));
  EXPECT_EQ(boxById(after, "c"), (Box{88, 50, 20, 10}));
}

TEST(Arrange, LayoutColumnGapIsClamped) {
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 20, 10), rect("b", 50, 5, 20, 10)};
  const std::vector<std::string> sel{"a", "b"};
  struct Case {
    std::optional<double> gap;
    double y;
  };
  // Each expected y is a's bottom at 10 plus the gap actually used: the default and NaN both give
  // 24, −5 is raised to 0, 900 is cut to 500, and 6 passes through unchanged.
  const Case cases[] = {{std::nullopt, 34}, {NAN, 34}, {-5, 10}, {900, 510}, {6, 16}};
  for (const auto& c : cases) {
    const auto after =
        applied(shapes, arrange(shapes, {}, sel, "layout-column", LayerMode::Both, c.gap).patches);
    EXPECT_EQ(boxById(after, "b").y, c.y);
    EXPECT_EQ(boxById(after, "b").x, 25); // centred on the shared cross centre (0 + 70)/2
  }
}

TEST(Arrange, AlignsUseRotatedBoundingBoxes) {
  Shape turned = makeShape("t", ShapeKind::Rect, 100, 100, 100, 20);
  turned.rotation = 90; // occupies x 140..160, y 60..160
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 10, 10), ptr(turned)};
  const std::vector<std::string> sel{"a", "t"};
  struct Case {
    const char* command;
    Box a;
    Point tShift;
  };
  // The union of a and t's rotated box is x 0..160 and y 0..160, so both centres are 80. That puts
  // a at 75, and t's box centre (150 in x, 110 in y) shifts by −70 or −30. Only translations
  // appear, so t keeps its 100 × 20 size.
  const Case cases[] = {
      {"align-left", {0, 0, 10, 10}, {-140, 0}},   {"align-right", {150, 0, 10, 10}, {0, 0}},
      {"align-center", {75, 0, 10, 10}, {-70, 0}}, {"align-top", {0, 0, 10, 10}, {0, -60}},
      {"align-bottom", {0, 150, 10, 10}, {0, 0}},  {"align-middle", {0, 75, 10, 10}, {0, -30}},
  };
  for (const auto& c : cases) {
    const auto after = applied(shapes, arrange(shapes, {}, sel, c.command, LayerMode::Both).patches);
    expectNear(boxById(after, "a"), c.a, c.command);
    expectNear(boxById(after, "t"), {100 + c.tShift.x, 100 + c.tShift.y, 100, 20}, c.command);
  }
}

TEST(Arrange, EligibilityAndAncestors) {
  Shape unit = makeShape("unit", ShapeKind::Rect, 500, 500, 10, 10);
  unit.rackUnit = RackUnit{};
  Shape boundary = makeShape("ev", ShapeKind::Rect, 500, 500, 10, 10);
  boundary.notation = Notation{"bpmn-boundary", {}};
  Shape collapsed = makeShape("sub", ShapeKind::Container, 300, 300, 50, 50);
  collapsed.notation = Notation{"bpmn-subprocess", {{"collapsed", true}}};
  Shape notes = makeShape("notes", ShapeKind::Rect, 500, 500, 10, 10);
  notes.layer = Layer::Notes;
  const std::vector<ShapePtr> shapes{rect("a", 0, 0, 10, 10),
                                     ptr(makeShape("g", ShapeKind::Group, 100, 0, 40, 40)),
                                     child(makeShape("m", ShapeKind::Rect, 500, 500, 10, 10), "g"),
                                     ptr(unit),
                                     ptr(boundary),
                                     ptr(collapsed),
                                     child(makeShape("hidden", ShapeKind::Rect, 500, 500, 10, 10), "sub"),
                                     rect("flat", 500, 500, 0, 10),
                                     ptr(notes)};
  // Only a and g are eligible (m has its ancestor g in the list): g moves with its member.
  const std::vector<std::string> sel{"a", "m", "g", "unit", "ev", "hidden", "flat", "notes", "nobody", "a"};
  // The top edges of a and g are both 0, so nothing has to move.
  const ArrangeResult r = arrange(shapes, {}, sel, "align-top", LayerMode::Blueprint);
  EXPECT_TRUE(r.patches.empty()); // both already at the top
  // The left edge comes from a at 0, so g shifts by −100 and its member m moves with it. None of
  // the other selected entries gets a patch, even though they all sit at x 500.
  const ArrangeResult left = arrange(shapes, {}, sel, "align-left", LayerMode::Blueprint);
  ASSERT_EQ(left.patches.size(), 2u);
  EXPECT_EQ(left.patches[0].id, "g");
  EXPECT_EQ(left.patches[1].id, "m");
  // m goes from 500 to 400, the same −100 applied to g.
  EXPECT_EQ(patchNumber(left.patches[1].patch, "x"), 400);
  // An unrecognised command name yields no patches rather than failing.
  EXPECT_TRUE(arrange(shapes, {}, sel, "rotate-everything", LayerMode::Both).patches.empty());
}

TEST(Arrange, MatchSizesAndScalesGroups) {
  Shape icon = makeShape("icon", ShapeKind::Icon, 112, 12, 20, 10);
  icon.parent = "g";
  IconConstraints locked;
  locked.lockAspect = true;
  icon.iconConstraints = locked;
  const std::vector<ShapePtr> shapes{rect("ref", 0, 0, 224, 50), rect("r", 0, 100, 10, 10),
                                     ptr(makeShape("g", ShapeKind::Group, 100, 0, 124, 34)), ptr(icon)};
  const std::vector<std::string> sel{"ref", "r", "g"};
  // ref is both first in the selection and the widest shape, so r takes width 224 either way; its
  // height stays at 10.
  const ArrangeResult r = arrange(shapes, {}, sel, "match-width", LayerMode::Both);
  const auto after = applied(shapes, r.patches);
  EXPECT_EQ(boxById(after, "r"), (Box{0, 100, 224, 10}));
  // The group is scaled about its inner corner by (224 − 24)/(124 − 24) = 2; its locked icon
  // copies the factor to the height. The group's own box follows from the refit later.
  EXPECT_EQ(boxById(after, "icon"), (Box{112, 12, 40, 20}));
  // The group itself gets no patch; only its contents are resized.
  EXPECT_EQ(findPatch(r.patches, "g"), nullptr);
  const ArrangeResult h = arrange(shapes, {}, sel, "match-height", LayerMode::Both);
  // match-height likewise gives r the 50 height of ref while its width stays 10.
  EXPECT_EQ(boxById(applied(shapes, h.patches), "r"), (Box{0, 100, 10, 50}));
}

TEST(Arrange, ConnectorsFollowTheirShapes) {
  Connector between = *test::connector("between", test::shapeEnd("a"), test::shapeEnd("b"));
  between.waypoints = std::vector<Point>{{5, 30}};
  Connector owned = *test::connector("owned", test::freeEnd(200, 5), test::freeEnd(210, 5));
  owned.parent = "g";
  Connector half = *test::connector("half", test::shapeEnd("a"), test::shapeEnd("still"));
  half.waypoints = std::vector<Point>{{1, 1}};
  const std::vector<ConnectorPtr> conns{std::make_shared<const Connector>(between),
                                        std::make_shared<const Connector>(owned),
                                        std::make_shared<const Connector>(half)};
  // a and b sit in group g; aligning g with "ref" moves g, a and b by the same translation.
  const std::vector<ShapePtr> shapes{
      rect("ref", 0, 200, 10, 10), ptr(makeShape("g", ShapeKind::Group, 50, 0, 100, 50)),
      child(makeShape("a", ShapeKind::Rect, 60, 10, 10, 10), "g"),
      child(makeShape("b", ShapeKind::Rect, 100, 10, 10, 10), "g"), rect("still", 300, 300, 10, 10)};
  const std::vector<std::string> sel{"ref", "g"};
  // ref's left edge at 0 shifts g by −50, and a and b move with it.
  const ArrangeResult r = arrange(shapes, conns, sel, "align-left", LayerMode::Both);
  ASSERT_TRUE(r.connectorsChanged);
  // Both ends of between moved by −50, so its waypoint shifts by the same amount, from 5 to −45.
  EXPECT_EQ(r.connectors[0]->waypoints, (std::vector<Point>{{-45, 30}}));
  EXPECT_EQ(r.connectors[1]->from.freeEnd()->at, (Point{150, 5})); // its parent moved
  EXPECT_EQ(r.connectors[2], conns[2]);                            // only one end moved: untouched
  // Nothing to do: the very same connector pointers come back.
  const std::vector<std::string> done{"ref", "still"};
  // Two shapes give distribute-vertical nothing to move, so no connector needs rebuilding.
  const ArrangeResult none = arrange(shapes, conns, done, "distribute-vertical", LayerMode::Both);
  EXPECT_FALSE(none.connectorsChanged);
  EXPECT_EQ(none.connectors[0], conns[0]);
}

TEST(Arrange, TransformEquivalence) {
  // b differs from a in its first and fifth numbers yet is expected to be equivalent. A copy of a
  // with only its third number changed is expected not to be.
  const ArrangeTransform a{0, 0, 2, 2, 10, 0};
  const ArrangeTransform b{5, 0, 2, 2, 15, 0}; // 10 + 0 = 15 − 5
  EXPECT_TRUE(a.equivalent(b));
  EXPECT_FALSE(a.equivalent({0, 0, 1, 2, 10, 0}));
  EXPECT_EQ(a.apply({1, 1}), (Point{12, 2}));
}

} // namespace
} // namespace lumbra
