// Snapping: alignment, equal spacing, size matching, the grid and its correction rounds; the
// index answers as a scan over every target would; anchor capture with latch and dwell.
#include "editor/snapping.hpp"

#include "../geometry/test_shapes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace lumbra::test {
namespace {

SnapIndex indexOf(std::initializer_list<ShapePtr> shapes) {
  std::vector<SnapTarget> targets;
  for (const auto& s : shapes) targets.push_back(snapTargetOf(*s));
  return SnapIndex(std::move(targets));
}

SnapOptions shapesOnly() {
  SnapOptions o;
  o.grid = false;
  return o;
}

TEST(SnapMove, LeftEdgesSnapWithinEightScreenPixels) {
  // A target at x = 100; a 50-wide box moved so its left edge is `offset` units away, far below
  // it (no spacing neighbours on the same row).
  const SnapIndex targets = indexOf({rect("t", 100, 0, 400, 40)});
  struct Case {
    const char* name;
    double zoom, offset;
    bool snaps;
  } cases[] = {
      {"7 px at zoom 1", 1, 7, true},       {"9 px at zoom 1", 1, 9, false},   {"-7 px at zoom 1", 1, -7, true},
      {"3.9 units at zoom 2", 2, 3.9, true}, {"4.5 units at zoom 2", 2, 4.5, false},
      {"8 px exactly", 1, 8, true},
  };
  for (const auto& c : cases) {
    const Box box{100 + c.offset, 500, 50, 30};
    const MoveSnap snap = snapMove(box, {box.x, box.y}, targets, c.zoom, shapesOnly());
    if (c.snaps) {
      EXPECT_DOUBLE_EQ(box.x + snap.dx, 100) << c.name;
      EXPECT_EQ(snap.guides.vx, (std::vector<double>{100})) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(snap.dx, 0) << c.name;
      EXPECT_TRUE(snap.guides.vx.empty()) << c.name;
    }
    EXPECT_DOUBLE_EQ(snap.dy, 0) << c.name;
  }
}

TEST(SnapMove, LikeKindsWinATieOfDistances) {
  // Box 0..20 moved by 3: its left edge is 3 from the target's left edge (100 vs 97) and its
  // centre is 3 from the target's centre... both pairs at |delta| 3: the edge pair and the centre
  // pair are like kinds, a mixed pair (edge to centre) at the same distance must lose.
  const SnapIndex targets = indexOf({rect("t", 100, 0, 60, 40)}); // refs 100, 130, 160
  // Moving box 40 wide at x = 87: refs 87 (edge), 107 (centre), 127 (edge).
  // Mixed pair: edge 127 → centre 130 (delta 3); like pair: edge 127 → ... none at 3; centre 107
  // → edge 100 is mixed at 7. So the only pair at |delta| 3 is mixed and it wins on distance.
  MoveSnap snap = snapMove({87, 400, 40, 20}, {87, 400}, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(snap.dx, 3);
  // Box 40 wide at x = 93: edge 93 → 100 is like at 7; edge 133 → 130 is mixed at 3... and centre
  // 113 → none. Now make a like pair at the same distance: box 34 wide at x = 97: refs 97, 114,
  // 131: edge 97 → edge 100 (like, +3) and edge 131 → centre 130 (mixed, −1) — the mixed is
  // nearer and wins; equidistant: box 36 wide at x = 97: refs 97, 115, 133: edge 97 → 100 (like,
  // +3) and edge 133 → centre 130 (mixed, −3): the like pair wins.
  snap = snapMove({97, 400, 36, 20}, {97, 400}, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(snap.dx, 3);
}

TEST(SnapMove, EqualSpacingCentresBetweenTwoNeighboursAndRefusesAnOverlap) {
  // Two shapes on a row with 200 between them; a 40-wide box dropped near the middle.
  const ShapePtr a = rect("a", 0, 0, 100, 50), b = rect("b", 300, 0, 100, 50);
  {
    const SnapIndex targets = indexOf({a, b});
    const Box box{183, 5, 40, 40}; // centred would be x = 180
    const MoveSnap snap = snapMove(box, {box.x, box.y}, targets, 1, shapesOnly());
    EXPECT_DOUBLE_EQ(snap.dx, -3);
    const SnapHint* equal = nullptr;
    for (const auto& h : snap.hints)
      if (h.kind == SnapHint::Kind::Equal && h.axis == Axis::X) equal = &h;
    ASSERT_NE(equal, nullptr);
    ASSERT_EQ(equal->gaps.size(), 2u);
    EXPECT_DOUBLE_EQ(equal->gaps[0].distance, 80);
    EXPECT_DOUBLE_EQ(equal->gaps[1].distance, 80);
  }
  {
    // A third shape sits where the centred box would go (below the row, overlapping the spot).
    const SnapIndex targets = indexOf({a, b, rect("c", 212, 40, 1, 30)});
    const Box box{183, 5, 40, 40};
    const MoveSnap snap = snapMove(box, {box.x, box.y}, targets, 1, shapesOnly());
    EXPECT_NE(snap.dx, -3) << "the spacing snap would overlap c";
  }
}

TEST(SnapMove, SpacingAfterTheLastOfARow) {
  // Gaps of 50 between a and b: a box right of b snaps 50 beyond it.
  const SnapIndex targets = indexOf({rect("a", 0, 0, 100, 50), rect("b", 150, 0, 100, 50)});
  const Box box{304, 0, 60, 50}; // 50 after b would be x = 300
  const MoveSnap snap = snapMove(box, {box.x, box.y}, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(snap.dx, -4);
}

TEST(SnapMove, GridRoundsTheTopLeftWhenNoShapeIsInReach) {
  const SnapIndex none;
  struct Case {
    double zoom, x, y, wantX, wantY;
  } cases[] = {{1, 37, 59, 48, 48}, {1, 11, -13, 0, -24}, {4, 37, 59, 36, 60}, {2, 37, 59, 36, 60}};
  for (const auto& c : cases) {
    SnapOptions o;
    const MoveSnap snap = snapMove({c.x, c.y, 10, 10}, {c.x, c.y}, none, c.zoom, o);
    EXPECT_DOUBLE_EQ(c.x + snap.dx, c.wantX) << "zoom " << c.zoom;
    EXPECT_DOUBLE_EQ(c.y + snap.dy, c.wantY) << "zoom " << c.zoom;
  }
  // Alt turns both off; an axis lock keeps its axis.
  SnapOptions off;
  off.shape = off.grid = false;
  EXPECT_DOUBLE_EQ(snapMove({37, 59, 10, 10}, {37, 59}, none, 1, off).dx, 0);
  SnapOptions lock;
  lock.lockY = true;
  const MoveSnap locked = snapMove({37, 59, 10, 10}, {37, 59}, none, 1, lock);
  EXPECT_DOUBLE_EQ(locked.dx, 11);
  EXPECT_DOUBLE_EQ(locked.dy, 0);
}

TEST(SnapMove, RotatedShapesAlignByTheirBoundsButTakeNoPartInSpacing) {
  Shape turned = makeShape("r", ShapeKind::Rect, 100, 0, 100, 100);
  turned.rotation = 45;
  const ShapePtr r = ptr(turned);
  const Box bounds = visualBox(*r);
  EXPECT_NEAR(bounds.x, 150 - 50 * std::sqrt(2.0), 1e-9);
  // Alignment with the rotated bounds' left edge.
  const SnapIndex one = indexOf({r});
  const MoveSnap snap = snapMove({bounds.x + 5, 500, 20, 20}, {bounds.x + 5, 500}, one, 1, shapesOnly());
  EXPECT_NEAR(snap.dx, -5, 1e-9);
  // Spacing: a, the rotated shape and a box after it do not form a row.
  const SnapIndex row = indexOf({rect("a", -200, 0, 100, 100), r});
  const double gap = bounds.x - (-100);
  const Box box{bounds.x + bounds.w + gap + 3, 20, 40, 40};
  const MoveSnap none = snapMove(box, {box.x, box.y}, row, 1, shapesOnly());
  EXPECT_NE(none.dx, -3);
}

TEST(SnapResize, AnEdgeMatchesANeighboursWidth) {
  // A 120-wide target elsewhere; resizing a box's east edge to 115 wide snaps the width to 120.
  const SnapIndex targets = indexOf({rect("t", 0, 500, 120, 40)});
  const Box start{1000, 0, 100, 60};
  for (double w : {113.0, 126.0}) {
    const Box resized{1000, 0, w, 60};
    const SnappedBox snap = snapResize(resized, start, Handle::E, targets, targets, 1, shapesOnly());
    EXPECT_DOUBLE_EQ(snap.box.w, 120) << w;
    EXPECT_DOUBLE_EQ(snap.box.x, 1000) << w;
  }
  // 130 is 10 away: no match.
  const SnappedBox far = snapResize({1000, 0, 130, 60}, start, Handle::E, targets, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(far.box.w, 130);
  // The west edge keeps the east edge fixed.
  const SnappedBox west = snapResize({985, 0, 115, 60}, start, Handle::W, targets, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(west.box.x, 980);
  EXPECT_DOUBLE_EQ(west.box.w, 120);
}

TEST(SnapResize, OnlyTheMovingEdgeSnapsToAnEdgeAndTheGridKeepsFourUnits) {
  const SnapIndex targets = indexOf({rect("t", 200, 300, 50, 50)});
  // Dragging "s" down to 296 snaps the bottom to the target's top at 300; x is untouched.
  const SnappedBox s = snapResize({3, 0, 77, 296}, {3, 0, 77, 100}, Handle::S, targets, targets, 1, shapesOnly());
  EXPECT_EQ(s.box, (Box{3, 0, 77, 300}));
  EXPECT_EQ(s.guides.hy, (std::vector<double>{300}));
  // The grid rounds the moving edge, unless that leaves less than 4 units.
  const SnapIndex none;
  SnapOptions grid;
  EXPECT_DOUBLE_EQ(snapResize({0, 0, 37, 10}, {0, 0, 10, 10}, Handle::E, none, none, 1, grid).box.w, 48);
  EXPECT_DOUBLE_EQ(snapResize({5, 0, 3, 10}, {5, 0, 10, 10}, Handle::E, none, none, 1, grid).box.w, 3)
      << "rounding 8 to 0 would leave 0 units";
}

TEST(SnapResize, EqualSpacingFromTheMovingEdge) {
  // a, gap 40, the box (fixed left at 140), then c at 300: stretching the box's east edge to 258
  // snaps it to 260 so that both gaps are 40.
  const SnapIndex targets = indexOf({rect("a", 0, 0, 100, 50), rect("c", 300, 0, 100, 50)});
  const SnappedBox snap = snapResize({140, 0, 118, 50}, {140, 0, 60, 50}, Handle::E, targets, targets, 1, shapesOnly());
  EXPECT_DOUBLE_EQ(snap.box.x + snap.box.w, 260);
}

TEST(SnapCreateRect, SquaresMinimumsAndTheDrawingDirection) {
  const SnapIndex none;
  CreateSnapOptions free;
  free.shape = free.grid = false;
  struct Case {
    const char* name;
    Point start, current;
    bool square;
    double minSize;
    Box want;
  } cases[] = {
      {"down-right", {10, 10}, {110, 60}, false, 8, {10, 10, 100, 50}},
      {"up-left", {110, 60}, {10, 10}, false, 8, {10, 10, 100, 50}},
      {"square takes the larger side", {0, 0}, {30, -80}, true, 8, {0, -80, 80, 80}},
      {"thin grows to the minimum away from the start", {50, 50}, {100, 48}, false, 8, {50, 42, 50, 8}},
      {"text has no minimum", {50, 50}, {100, 52}, false, 0, {50, 50, 50, 2}},
      {"below 4 both ways is left as drawn", {0, 0}, {3, 3}, false, 8, {0, 0, 3, 3}},
  };
  for (const auto& c : cases) {
    CreateSnapOptions o = free;
    o.square = c.square;
    o.minSize = c.minSize;
    EXPECT_EQ(snapCreateRect(c.start, c.current, none, 1, o).box, c.want) << c.name;
  }
  // With the grid, the moving corner lands on the grid.
  CreateSnapOptions grid;
  EXPECT_EQ(snapCreateRect({0, 0}, {101, 50}, none, 1, grid).box, (Box{0, 0, 96, 48}));
}

TEST(SnapPoint, AlignsEachAxisOrRoundsItToTheGrid) {
  const SnapIndex targets = indexOf({rect("t", 100, 100, 50, 50)});
  SnapOptions o;
  // x aligns with the target's left edge; y is far from every reference and goes to the grid.
  EXPECT_EQ(snapPoint({103, 400}, targets, 1, o), (Point{100, 408}));
  SnapOptions free;
  free.shape = free.grid = false;
  EXPECT_EQ(snapPoint({103, 401}, targets, 1, free), (Point{103, 401}));
}

TEST(SnapTargets, LeaveOutTheMovingShapesTheirGroupsAndTheirChildren) {
  Shape group = makeShape("g", ShapeKind::Group, 0, 0, 300, 300);
  Shape container = makeShape("k", ShapeKind::Container, 0, 0, 400, 400);
  Shape moving = makeShape("m", ShapeKind::Rect, 10, 10, 50, 50);
  moving.parent = "g";
  Shape groupMember = makeShape("g2", ShapeKind::Rect, 100, 10, 50, 50);
  groupMember.parent = "g";
  const ShapePtr g = child(group, "k"), k = ptr(container), m = ptr(moving), sibling = ptr(groupMember);
  const ShapePtr inner = child(makeShape("i", ShapeKind::Rect, 20, 20, 10, 10), "m");
  const ShapePtr other = rect("o", 500, 0, 10, 10);
  const std::vector<ShapePtr> all{g, k, m, sibling, inner, other};
  ShapeLookup lookup;
  for (const auto& s : all) lookup.emplace(s->id, s);
  std::vector<std::string> ids;
  for (const auto& s : snapTargets(all, lookup, {"m"})) ids.push_back(s->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"k", "g2", "o"}));
}

TEST(SnapIndex, AnswersAsAScanOverEveryTarget) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> pos(-2000, 2000), size(0, 300);
  std::vector<SnapTarget> targets;
  for (int i = 0; i < 600; ++i) {
    SnapTarget t;
    t.id = std::to_string(i);
    t.box = {pos(random), pos(random), size(random), size(random)};
    if (i % 50 == 0) t.box.w = 9000; // a few larger than the grid's cells allow
    targets.push_back(t);
  }
  const SnapIndex index(targets, 128);
  for (int q = 0; q < 200; ++q) {
    const Box area{pos(random), pos(random), size(random) * 3, size(random) * 3};
    std::vector<std::uint32_t> found;
    index.query(area, found);
    std::set<std::string> got, want;
    for (auto i : found) got.insert(index[i].id);
    for (const auto& t : targets)
      if (t.box.x <= area.x + area.w && area.x <= t.box.x + t.box.w && t.box.y <= area.y + area.h &&
          area.y <= t.box.y + t.box.h)
        want.insert(t.id);
    ASSERT_EQ(got, want) << "query " << q;
    // References in a range.
    const double lo = pos(random), hi = lo + size(random);
    std::multiset<double> refs, scan;
    for (const auto& r : index.references(Axis::X, lo, hi)) refs.insert(r.value);
    for (const auto& t : targets)
      for (double v : {t.box.x, t.box.x + t.box.w / 2, t.box.x + t.box.w})
        if (v >= lo && v <= hi && (t.box.w != 0 || t.box.h != 0)) scan.insert(v);
    ASSERT_EQ(refs, scan) << "references " << q;
  }
}

ShapeLookup lookupOf(const std::vector<ShapePtr>& shapes) {
  ShapeLookup l;
  for (const auto& s : shapes) l.emplace(s->id, s);
  return l;
}

TEST(CaptureAnchor, LatchHoldsUpTo22ScreenPixelsAndDwellArmsAfterItsTime) {
  const ShapePtr box = rect("b", 0, 0, 100, 100);
  const std::vector<ShapePtr> shapes{box};
  const ShapeLookup lookup = lookupOf(shapes);
  AnchorCaptureOptions options;
  // The right port (100, 50): captured from 10 units away at zoom 1.
  auto found = captureAnchor({110, 50}, shapes, lookup, 1, options);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fraction, (Point{1, 0.5}));
  EXPECT_FALSE(captureAnchor({116, 50}, shapes, lookup, 1, options)) << "beyond 14 px";
  EXPECT_TRUE(captureAnchor({106, 50}, shapes, lookup, 2, options)) << "14/zoom at zoom 2 is 7 units";

  for (double zoom : {1.0, 2.0}) {
    AnchorLatch latch;
    latch.update(found, {110, 50}, zoom, 0, AnchorLatch::Mode::Latch, 0);
    const double reach = 22 / zoom;
    auto held = latch.update(std::nullopt, {100 + reach - 0.5, 50}, zoom, 0, AnchorLatch::Mode::Latch, 0);
    EXPECT_TRUE(held.captured && held.armed) << "zoom " << zoom;
    auto gone = latch.update(std::nullopt, {100 + reach + 0.5, 50}, zoom, 0, AnchorLatch::Mode::Latch, 0);
    EXPECT_FALSE(gone.captured) << "zoom " << zoom;
  }

  for (int dwell : {kAnchorDwellMs, kAnchorDwellSnappingMs}) {
    AnchorLatch latch;
    EXPECT_FALSE(latch.update(found, {101, 50}, 1, 1000, AnchorLatch::Mode::Dwell, dwell).armed);
    EXPECT_FALSE(latch.update(found, {101, 51}, 1, 1000 + dwell - 1, AnchorLatch::Mode::Dwell, dwell).armed);
    EXPECT_TRUE(latch.at(1000 + dwell, dwell).armed);
    // Leaving the port starts the wait over.
    latch.update(std::nullopt, {150, 50}, 1, 1000 + dwell + 1, AnchorLatch::Mode::Dwell, dwell);
    EXPECT_FALSE(latch.update(found, {101, 50}, 1, 1000 + dwell + 2, AnchorLatch::Mode::Dwell, dwell).armed);
  }
}

TEST(CaptureAnchor, SmallShapesCaptureWithinAShorterReachAndNestedShapesWinTies) {
  // A 20 × 20 shape: 0.22 × 20 = 4.4 < 7, so its reach is 7 units at zoom 1.
  const ShapePtr small = rect("s", 0, 0, 20, 20);
  const std::vector<ShapePtr> shapes{small};
  const ShapeLookup lookup = lookupOf(shapes);
  AnchorCaptureOptions o;
  EXPECT_TRUE(captureAnchor({26, 10}, shapes, lookup, 1, o));
  EXPECT_FALSE(captureAnchor({28, 10}, shapes, lookup, 1, o));
  // A child on its container's edge: both ports at the same point; the deeper shape wins.
  const ShapePtr outer = ptr(makeShape("outer", ShapeKind::Container, 0, 0, 200, 100));
  const ShapePtr inner = child(makeShape("inner", ShapeKind::Rect, 150, 25, 50, 50), "outer");
  const std::vector<ShapePtr> nested{outer, inner};
  auto hit = captureAnchor({203, 50}, nested, lookupOf(nested), 1, o);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->shape->id, "inner");
}

TEST(TieRule, ConnectorAgainstShapeUnderThePointer) {
  const Shape plain = makeShape("r", ShapeKind::Rect, 0, 0, 10, 10);
  const Shape frame = makeShape("c", ShapeKind::Container, 0, 0, 10, 10);
  EXPECT_TRUE(connectorWinsTie(true, plain, 5, 1));
  EXPECT_FALSE(connectorWinsTie(false, plain, 1, 5));
  EXPECT_TRUE(connectorWinsTie(false, frame, 1, 1));
  EXPECT_FALSE(connectorWinsTie(false, frame, 2, 1));
}

} // namespace
} // namespace lumbra::test
