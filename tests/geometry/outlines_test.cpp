/*
 * Pins down the outline and editing helpers: polygon sides and presets, clouds, callouts and their
 * tail edits, table grids, dividers and insert buttons, note folds, image frames, freehand
 * smoothing, the basic-shape catalogue and drag payload parsing, corner radii and resize options.
 * Most tests build a shape with test::makeShape, call one helper and compare the result against
 * coordinates traced by hand from the shape's box. boundsOf, polygon and onScreen turn helper
 * output back into boxes or screen points. DiagnosticCapture collects the log lines the payload
 * parser writes, so each rejection can be counted.
 */
#include "geometry/outlines.hpp"
#include "geometry/resize.hpp"

#include "model/diagnostics.hpp"
#include "test_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lumbra {
namespace {

using test::makeShape;

constexpr double kEps = 1e-9;

// The bounds are seeded from the first point, so pts must not be empty.
Box boundsOf(const std::vector<Point>& pts) {
  Box b{pts[0].x, pts[0].y, 0, 0};
  for (Point p : pts) b = unionBox(b, {p.x, p.y, 0, 0});
  return b;
}

// Every polygon under test sits at (10, 20), so expected points are the unit positions scaled by w
// and h and then offset by that corner.
Shape polygon(double w, double h) { return makeShape("p", ShapeKind::Polygon, 10, 20, w, h); }

TEST(Polygon, TriangleFillsItsBox) {
  Shape s = polygon(120, 90);
  s.sides = 3;
  const auto pts = polygonOutline(s).points;
  ASSERT_EQ(pts.size(), 3u);
  // The box spans x 10..130, so the top-centre apex lands at 10 + 120/2 = 70.
  EXPECT_NEAR(pts[0].x, 70, kEps); // apex at the top centre
  EXPECT_NEAR(pts[0].y, 20, kEps);
  EXPECT_NEAR(pts[1].y, 110, kEps); // base along the bottom edge
  EXPECT_NEAR(pts[2].y, 110, kEps);
  EXPECT_EQ(boundsOf(pts), (Box{10, 20, 120, 90}));
}

TEST(Polygon, SidesAreRoundedAndAtLeastThree) {
  struct Case {
    std::optional<double> sides;
    std::size_t points;
  };
  // Counts are rounded, so 4.6 gives 5. A missing count, NaN, 2 and a huge negative all fall back
  // to 3, and very large counts stop at kMaxPolygonSides.
  const Case cases[] = {{std::nullopt, 3},
                        {2, 3},
                        {4.6, 5},
                        {std::nan(""), 3},
                        {12, 12},
                        {-1e300, 3},
                        {1e9, kMaxPolygonSides},
                        {1e300, kMaxPolygonSides}};
  for (const auto& c : cases) {
    Shape s = polygon(100, 100);
    s.sides = c.sides;
    EXPECT_EQ(polygonOutline(s).points.size(), c.points);
  }
}

TEST(Polygon, StarInnerVerticesLieAtHalfTheOuterRadius) {
  // A five-point star in the unit box alternates outer and inner vertices, which gives 10 points.
  const auto pts = regularPolygon({0, 0, 1, 1}, 5, true);
  ASSERT_EQ(pts.size(), 10u);
  // Undo the stretch: the unit star spans x ±cos 18°, y from −1 to cos 36°.
  const double hx = std::cos(std::numbers::pi / 10), lowY = std::cos(std::numbers::pi / 5);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    // Maps each box coordinate back onto the unstretched star, so the distance from its centre can
    // be checked against the radius.
    const double ux = -hx + pts[k].x * 2 * hx, uy = -1 + pts[k].y * (1 + lowY);
    EXPECT_NEAR(std::hypot(ux, uy), k % 2 ? 0.5 : 1.0, 1e-12) << k;
  }
}

TEST(Polygon, FreeVerticesWinAndUseEvenOdd) {
  Shape s = polygon(100, 50);
  s.polygonPreset = "heart";
  // The free vertices take precedence over the heart preset and are filled even-odd; vertex (0.5,
  // 1) maps to 10 + 50 and 20 + 50.
  s.polygonVertices = std::vector<Point>{{0, 0}, {1, 0}, {0.5, 1}};
  const Outline o = polygonOutline(s);
  EXPECT_TRUE(o.evenOdd);
  EXPECT_EQ(o.points[2], (Point{60, 70}));
  s.polygonVertices = std::vector<Point>{{0, 0}, {1, 0}}; // fewer than 3: the preset is used
  // 97 is the heart preset's own point count.
  EXPECT_EQ(polygonOutline(s).points.size(), 97u);
}

TEST(Polygon, EveryPresetHasAnOutlineInsideItsBox) {
  const char* presets[] = {"cloud",       "callout",    "semicircle",   "right-triangle", "parallelogram",
                           "trapezoid",   "capsule",    "heart",        "cross",          "chevron",
                           "right-arrow", "left-arrow", "double-arrow", "teardrop",       "quarter-circle",
                           "up-arrow",    "down-arrow"};
  for (const char* p : presets) {
    Shape s = polygon(140, 60);
    s.polygonPreset = p;
    const auto pts = polygonOutline(s).points;
    // Every preset must give a real outline and non-empty path data before its bounds are checked
    // against the box, which spans x 10..150 and y 20..80.
    ASSERT_GE(pts.size(), 3u) << p;
    EXPECT_FALSE(polygonPathData(s).empty()) << p;
    const Box b = boundsOf(pts);
    if (std::string_view(p) == "cloud") continue; // its circles reach a little past the box
    EXPECT_GE(b.x, 10 - 1e-9) << p;
    EXPECT_GE(b.y, 20 - 1e-9) << p;
    EXPECT_LE(b.x + b.w, 150 + 1e-9) << p;
    EXPECT_LE(b.y + b.h, 80 + 1e-9) << p;
  }
  Shape unknown = polygon(10, 10);
  unknown.polygonPreset = "blob";
  // An unknown preset yields an empty outline and an empty path string rather than a fallback
  // shape.
  EXPECT_TRUE(polygonOutline(unknown).points.empty());
  EXPECT_EQ(polygonPathData(unknown), "");
}

TEST(Polygon, PresetVertexTables) {
  // Preset tables are in unit coordinates, so these tips sit on the box's edges.
  EXPECT_EQ(presetVertices("up-arrow")[3], (Point{0.5, 0})); // the right-arrow tip turned up
  EXPECT_EQ(presetVertices("down-arrow")[3], (Point{0.5, 1}));
  EXPECT_EQ(presetVertices("left-arrow")[3], (Point{0, 0.5}));
  EXPECT_EQ(presetVertices("quarter-circle").size(), 34u);
  EXPECT_EQ(presetVertices("teardrop").size(), 50u);
  // Capsule ends are true semicircles at the shape's size: radius h/2 in both directions.
  const auto cap = presetVertices("capsule", 140, 60);
  // At 140 × 60 the end radius is 30, so cap[0] starts the right arc at 140 − 30 = 110 and cap[16]
  // is its outermost point at mid-height.
  ASSERT_EQ(cap.size(), 68u);
  EXPECT_NEAR(cap[0].x * 140, 110, kEps);
  EXPECT_NEAR(cap[16].x * 140, 140, kEps);
  EXPECT_NEAR(cap[16].y * 60, 30, kEps);
  const auto heart = presetVertices("heart");
  // The heart spans the full unit height.
  EXPECT_NEAR(boundsOf(heart).h, 1, kEps);
}

TEST(Polygon, SemicircleIsAHalfEllipseOnTheBottomEdge) {
  Shape s = polygon(100, 50);
  s.polygonPreset = "semicircle";
  const auto pts = polygonOutline(s).points;
  // The outline starts at the bottom-left corner (10, 70), and point 14 of 29 is the top centre
  // (60, 20).
  ASSERT_EQ(pts.size(), 29u);
  EXPECT_EQ(pts.front(), (Point{10, 70}));
  EXPECT_NEAR(pts[14].x, 60, kEps);
  EXPECT_NEAR(pts[14].y, 20, kEps);
  // The path uses one SVG elliptical arc from the bottom-left to the bottom-right corner with
  // radii 50 and 50 instead of the sampled points.
  EXPECT_EQ(polygonPathData(s), "M 10 70 A 50 50 0 0 1 110 70 Z");
}

TEST(Polygon, CloudArcsRunOverTheOuterSide) {
  const auto pts = cloudOutline({0, 0, 1, 1});
  // At least five samples are expected per arc, times eight arcs.
  ASSERT_GT(pts.size(), 8u * 5);
  // Each arc's middle is farther from the mean centre than the arc's own circle centre.
  Point g{0, 0};
  const double cs[8][2] = {{0.17, 0.52}, {0.34, 0.36}, {0.57, 0.30}, {0.78, 0.40},
                           {0.88, 0.58}, {0.70, 0.74}, {0.45, 0.80}, {0.24, 0.74}};
  // g is the mean of the eight listed centres.
  for (auto& c : cs) g = {g.x + c[0] / 8, g.y + c[1] / 8};
  double maxFromG = 0;
  for (Point p : pts) maxFromG = std::max(maxFromG, std::hypot(p.x - g.x, p.y - g.y));
  // The circles are the cloud's definition: the rightmost one reaches 0.88 + 0.14 = 1.02.
  for (Point p : pts) {
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 1.02 + 1e-9);
  }
  EXPECT_GT(maxFromG, 0.4);
  // No point of the outline lies deep inside: every point is at least 0.15 from G.
  for (Point p : pts) EXPECT_GT(std::hypot(p.x - g.x, p.y - g.y), 0.15);
}

// For the 150 × 100 box, the default body loses 24 of its height to the tail and the tip sits at
// 0.24 × 150 = 36. When the tip falls outside the side, the body narrows to 150 / 1.5 = 100 so the
// tip stays within the box. At −0.5 the body moves right to x 50 and the tip lands at 50 − 0.5 ×
// 100 = 0. At 1.5 it lands at 1.5 × 100 = 150.
TEST(Callout, TipsOutsideTheSideShiftOrShrinkTheBody) {
  struct Case {
    const char* name;
    double tip;
    Box body;
    Point tipPoint;
  };
  const Case cases[] = {
      {"default", 0.24, {0, 0, 150, 76}, {36, 100}},
      {"tip -0.5 shifts the body", -0.5, {50, 0, 100, 76}, {0, 100}},
      {"tip 1.5 shrinks the body", 1.5, {0, 0, 100, 76}, {150, 100}},
  };
  for (const auto& c : cases) {
    CalloutParams p;
    p.tip = c.tip;
    const CalloutGeometry g = calloutGeometry({0, 0, 150, 100}, p);
    EXPECT_EQ(g.body, c.body) << c.name;
    EXPECT_NEAR(g.tip.x, c.tipPoint.x, kEps) << c.name;
    EXPECT_NEAR(g.tip.y, c.tipPoint.y, kEps) << c.name;
    EXPECT_EQ(g.outline.size(), 39u);
  }
}

TEST(Callout, SidesMapTheBodyBox) {
  struct Case {
    Side side;
    Box body;
  };
  // The tail takes 24 from whichever side it points out of: Bottom and Right shrink the body,
  // while Top and Left also push its corner inward by 24.
  const Case cases[] = {{Side::Bottom, {0, 0, 200, 76}},
                        {Side::Top, {0, 24, 200, 76}},
                        {Side::Right, {0, 0, 176, 100}},
                        {Side::Left, {24, 0, 176, 100}}};
  for (const auto& c : cases) {
    CalloutParams p;
    p.side = c.side;
    EXPECT_EQ(calloutGeometry({0, 0, 200, 100}, p).body, c.body) << toString(c.side);
  }
  // A zero-sized box still yields a 1 × 1 outline, never NaN.
  const CalloutGeometry g = calloutGeometry({0, 0, 0, 0}, {});
  for (Point p : g.outline) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

// Flips the frame point first and then rotates it about the box centre, the same order a rendered
// shape would use, so points can be compared across different rotations and flips.
Point onScreen(const Shape& s, Point framePoint) {
  return rotatePoint(flipPoint(framePoint, s), centreOf(boxOf(s)), effectiveRotation(s));
}

TEST(Callout, DraggingTheTipLeftSwitchesSideAndKeepsTheBodyStill) {
  struct Case {
    double rotation;
    bool flipH, flipV;
  };
  const Case cases[] = {
      {0, false, false}, {30, false, false}, {0, true, false}, {-70, true, true}, {90, false, true}};
  for (const auto& c : cases) {
    Shape s = makeShape("co", ShapeKind::Polygon, 40, 30, 200, 100);
    s.polygonPreset = "callout";
    s.rotation = c.rotation;
    s.flipH = c.flipH;
    s.flipV = c.flipV;
    const Box body = calloutGeometry(boxOf(s), calloutParams(s)).body;
    // Drags the tip 30 to the left of the body's middle. The expected patch switches the tail to
    // the left side with length 30 and tip 0.5, without resizing the body.
    const Fields patch = editCalloutTail(s, CalloutHandle::Tip, {body.x - 30, body.y + body.h / 2});
    const Shape next = applyGeometryPatch(s, patch);
    ASSERT_TRUE(next.callout);
    EXPECT_EQ(next.callout->side, "left");
    EXPECT_NEAR(*next.callout->length, 30, kEps);
    EXPECT_NEAR(*next.callout->tip, 0.5, kEps);
    const Box body2 = calloutGeometry(boxOf(next), calloutParams(next)).body;
    EXPECT_NEAR(body2.w, body.w, 1e-6);
    EXPECT_NEAR(body2.h, body.h, 1e-6);
    // Opposite body corners must land on the same screen points before and after the edit, for
    // every rotation and flip case.
    for (Handle corner : {Handle::NW, Handle::SE}) {
      const Point a = onScreen(s, handlePosition(body, corner));
      const Point b = onScreen(next, handlePosition(body2, corner));
      EXPECT_NEAR(a.x, b.x, 1e-6) << c.rotation << c.flipH << c.flipV;
      EXPECT_NEAR(a.y, b.y, 1e-6) << c.rotation << c.flipH << c.flipV;
    }
  }
}

TEST(Callout, BaseHandleClampsThePositionAndPointerFrame) {
  Shape s = makeShape("co", ShapeKind::Polygon, 0, 0, 200, 100);
  s.polygonPreset = "callout";
  // The base is dragged past the right end of the body, so the tail moves to the right side.
  const Fields patch = editCalloutTail(s, CalloutHandle::Base, {250, 77}); // beyond the right end
  const Shape next = applyGeometryPatch(s, patch);
  EXPECT_EQ(next.callout->side, "right");
  EXPECT_NEAR(*next.callout->position, 0, kEps); // (76 − 77)/76 clamped
  EXPECT_NEAR(*next.callout->tip, 0, kEps);
  s.flipH = true;
  // With flipH set, a pointer at x 10 maps to 200 − 10 = 190 in the frame.
  EXPECT_EQ(calloutPointerToFrame(s, {10, 10}), (Point{190, 10}));
}

TEST(Table, WeightsSplitTheBox) {
  Shape t = makeShape("t", ShapeKind::Table, 0, 0, 90, 90);
  t.rows = 2;
  t.cols = 1;
  // Weights 2 and 1 over a height of 90 give rows of 60 and 30.
  t.rowHeights = std::vector<double>{2, 1};
  const TableGrid g = tableGrid(t);
  EXPECT_EQ(g.rowEdges, (std::vector<double>{0, 60, 90}));
  EXPECT_EQ(g.colEdges, (std::vector<double>{0, 90}));
  struct Case {
    std::optional<std::vector<double>> given;
    std::vector<double> want;
  };
  // Missing, zero, negative and NaN weights all count as 1, and a short list is padded with 1s up
  // to the count.
  const Case cases[] = {
      {std::nullopt, {1, 1, 1}},
      {std::vector<double>{0, -2, std::nan("")}, {1, 1, 1}},
      {std::vector<double>{3}, {3, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(tableWeights(c.given, 3), c.want);
  // Counts default to 3, are truncated (4.9 gives 4) and never go below 1.
  EXPECT_EQ(tableCount(std::nullopt), 3);
  EXPECT_EQ(tableCount(0.4), 1);
  EXPECT_EQ(tableCount(4.9), 4);
  // The file's count is outside input: limited before the grid allocates anything.
  EXPECT_EQ(tableCount(1e8), kMaxTableCount);
  EXPECT_EQ(tableCount(1e300), kMaxTableCount);
  EXPECT_EQ(tableCount(-1e300), 1);
}

TEST(Table, CellLookupHeadersAndAnchors) {
  Shape t = makeShape("t", ShapeKind::Table, 0, 0, 90, 90);
  // Row weights 2, 1, 1 put the row edges at 0, 45, 67.5 and 90, and three default columns put the
  // column edges at 30 and 60.
  t.rowHeights = std::vector<double>{2, 1, 1};
  t.headerRow = true;
  t.cellAnchor = "top-left";
  TableCell c;
  c.anchor = "below"; // outside anchors count as centre
  t.cells = TableCells{{std::nullopt, c}};
  // y 44 falls in the first row and y 46 in the second; x 89 falls in the last column.
  EXPECT_EQ(tableCellAt(t, {10, 44}), (CellIndex{0, 0}));
  EXPECT_EQ(tableCellAt(t, {89, 46}), (CellIndex{1, 2}));
  EXPECT_EQ(tableCellAt(t, {500, 500}), (CellIndex{2, 2})); // clamped
  // A cell with no anchor of its own takes the table's cellAnchor.
  EXPECT_EQ(cellAnchorOf(t, 0, 0), "top-left");
  EXPECT_EQ(cellAnchorOf(t, 0, 1), "center");
  // With headerRow set, cells whose first index is 0 are headers.
  EXPECT_TRUE(isHeaderCell(t, 0, 2));
  EXPECT_FALSE(isHeaderCell(t, 1, 0));
}

TEST(Table, DividerDragFollowsThePointerWithAMinimum) {
  const std::vector<double> w{1, 1, 1}; // 3 × 30 over 90
  auto sizes = [](const std::vector<double>& ws) {
    double sum = 0;
    for (double x : ws) sum += x;
    std::vector<double> out;
    for (double x : ws) out.push_back(x / sum * 90);
    return out;
  };
  // Moving divider 1 by 10 grows the first column from 30 to 40 and takes the 10 from its
  // neighbour, leaving the third column alone.
  auto s = sizes(dragTableDivider(w, 1, 10, 90));
  EXPECT_NEAR(s[0], 40, kEps);
  EXPECT_NEAR(s[1], 20, kEps);
  EXPECT_NEAR(s[2], 30, kEps);
  // A drag of 100 would leave nothing for the second column, so it stops at the 12 minimum.
  s = sizes(dragTableDivider(w, 1, 100, 90));
  EXPECT_NEAR(s[1], 12, kEps);
  EXPECT_EQ(dragTableDivider(w, 0, 10, 90), w); // the outer edge is not a divider
}

TEST(Table, InsertButtonTitles) {
  Shape t = makeShape("t", ShapeKind::Table, 0, 0, 90, 60);
  t.rows = 2;
  t.cols = 3;
  const auto buttons = tableInsertButtons(t);
  // Two rows give three row buttons and three columns give four column buttons, seven in all.
  ASSERT_EQ(buttons.size(), 7u);
  EXPECT_EQ(buttons[0].title, "Insert row at top");
  EXPECT_EQ(buttons[1].title, "Insert row above row 2");
  EXPECT_EQ(buttons[2].title, "Insert row at bottom");
  // Row buttons sit 14 to the left of the table on each row edge; the bottom one sits on y 60.
  EXPECT_EQ(buttons[2].centre, (Point{-14, 60}));
  EXPECT_EQ(buttons[3].title, "Insert column at left");
  EXPECT_EQ(buttons[4].title, "Insert column before column 2");
  // The button before column 3 sits on the edge at x 60, 14 above the table.
  EXPECT_EQ(buttons[5].centre, (Point{60, -14}));
  EXPECT_EQ(buttons[6].title, "Insert column at right");
}

TEST(NoteAndFrames, FoldSizeAndFrameContent) {
  // The fold is 18% of the smaller side, kept within 8..18: 200 × 0.18 is cut to 18, 40 × 0.18 =
  // 7.2 is raised to 8, and 60 × 0.18 = 10.8.
  EXPECT_EQ(noteOutline({0, 0, 200, 200}).fold, 18);
  EXPECT_EQ(noteOutline({0, 0, 40, 40}).fold, 8);
  EXPECT_NEAR(noteOutline({0, 0, 60, 200}).fold, 10.8, kEps);
  EXPECT_EQ(noteOutline({0, 0, 100, 100}).sheet.front(), (Point{18, 0}));

  Shape img = makeShape("i", ShapeKind::Image, 0, 0, 100, 200);
  // An image with no frame has no frame geometry.
  EXPECT_FALSE(frameGeometry(img));
  img.frame = "circle";
  // The circle's content is 60 across, centred in the 100 × 200 image: (100 − 60)/2 = 20 and (200
  // − 60)/2 = 70.
  EXPECT_EQ(frameGeometry(img)->content, (Box{20, 70, 60, 60}));
  img.frame = "square";
  img.frameAspectRatio = 2;
  const auto f = frameGeometry(img);
  EXPECT_NEAR(f->cornerRadius, 8, kEps);
  EXPECT_NEAR(f->content.w, 66, kEps);
  EXPECT_NEAR(f->content.h, 33, kEps);
}

TEST(Freehand, SmoothingControlPoints) {
  const std::vector<Point> two{{0, 0}, {10, 0}};
  // Two points give a plain line, shifted by the (5, 5) offset.
  EXPECT_EQ(freehandPathData(two, {5, 5}), "M 5 5 L 15 5");
  const std::vector<Point> three{{0, 0}, {6, 6}, {12, 0}};
  const auto segs = freehandSegments(three);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].c1, (Point{1, 1})); // p0 + (p1 − p0)·0.5/3
  EXPECT_EQ(segs[0].c2, (Point{4, 6})); // p1 − (p2 − p0)·0.5/3
  // The last segment treats p2 as its own next point: (12, 0) − (6, −6)/6 = (11, 1).
  EXPECT_EQ(segs[1].c2, (Point{11, 1}));
  // A single point has nothing to join, so no segments come back.
  EXPECT_TRUE(freehandSegments(std::vector<Point>{{1, 1}}).empty());
}

TEST(BasicShapes, CatalogueAndNewShapes) {
  EXPECT_EQ(basicShapes().size(), 33u);
  EXPECT_EQ(basicShapes().front().id, "rectangle");
  const BasicShape* cap = findBasicShape("capsule");
  ASSERT_NE(cap, nullptr);
  const ShapePtr s = newBasicShape(descriptorOf(*cap), {100, 100}, Layer::Notes, 42);
  // The new capsule is 140 × 60, centred on the (100, 100) drop point.
  EXPECT_EQ(boxOf(*s), (Box{30, 70, 140, 60}));
  EXPECT_EQ(s->polygonPreset, "capsule");
  EXPECT_EQ(s->label, "");
  EXPECT_EQ(s->layer, Layer::Notes);
  EXPECT_TRUE(s->id.starts_with("polygon-"));
  const ShapePtr star = newBasicShape(descriptorOf(*findBasicShape("star")), {0, 0}, Layer::Blueprint, 1);
  EXPECT_EQ(star->sides, 5);
  EXPECT_EQ(star->polygonStar, true);
  EXPECT_EQ(newBasicShape(descriptorOf(*findBasicShape("rounded-rectangle")), {0, 0}, Layer::Blueprint, 1)
                ->cornerRadius,
            16);
}

TEST(BasicShapes, DragPayloadValidation) {
  struct Case {
    const char* name;
    Value payload;
    bool ok;
  };
  const Case cases[] = {
      {"basic id", Value(Fields{{"basicShapeId", "hexagon"}}), true},
      {"unknown basic id", Value(Fields{{"basicShapeId", "blob"}}), false},
      {"descriptor", Value(Fields{{"kind", "polygon"}, {"sides", 100.0}, {"polygonStar", true}}), true},
      {"known preset", Value(Fields{{"kind", "polygon"}, {"polygonPreset", "heart"}}), true},
      {"unknown preset", Value(Fields{{"kind", "polygon"}, {"polygonPreset", "blob"}}), false},
      {"kind not allowed", Value(Fields{{"kind", "text"}}), false},
      {"not a map", Value("hexagon"), false},
  };
  for (const auto& c : cases) {
    DiagnosticCapture capture;
    const auto d = parseShapeDragPayload(c.payload);
    EXPECT_EQ(d.has_value(), c.ok) << c.name;
    // Each rejected payload logs exactly one diagnostic line, and accepted payloads log none.
    EXPECT_EQ(capture.lines().size(), c.ok ? 0u : 1u) << c.name;
    if (!c.ok && !capture.lines().empty()) {
      EXPECT_EQ(capture.lines()[0], "[lumbra] basic-shape drop: bad payload");
    }
  }
  const auto d = parseShapeDragPayload(Value(Fields{{"kind", "polygon"}, {"sides", 100.0}}));
  // A sides value of 100 is accepted and then clamped to 64; a missing sides value gives 3.
  EXPECT_EQ(d->sides, 64); // clamped to 3..64
  EXPECT_EQ(parseShapeDragPayload(Value(Fields{{"kind", "polygon"}}))->sides, 3);
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(Outlines, CornerRadiiAndDiamond) {
  struct Case {
    ShapeKind kind;
    std::optional<double> given;
    double w, h, want;
  };
  // Each kind has its own default radius. A given radius is cut to half the shorter side, and a
  // negative one becomes 0. The Service default of 8 drops to 3 on a 10 × 6 box.
  const Case cases[] = {
      {ShapeKind::Rect, std::nullopt, 100, 50, 4},
      {ShapeKind::Service, std::nullopt, 100, 50, 8},
      {ShapeKind::Container, std::nullopt, 100, 50, 6},
      {ShapeKind::Table, std::nullopt, 100, 50, 2},
      {ShapeKind::Ellipse, std::nullopt, 100, 50, 0},
      {ShapeKind::Rect, 16, 100, 50, 16},
      {ShapeKind::Rect, 80, 100, 50, 25}, // clamped to min(w, h)/2
      {ShapeKind::Rect, -3, 100, 50, 0},
      {ShapeKind::Service, std::nullopt, 10, 6, 3},
  };
  for (const auto& c : cases) {
    Shape s = test::makeShape("s", c.kind, 0, 0, c.w, c.h);
    s.cornerRadius = c.given;
    EXPECT_EQ(cornerRadiusOf(s), c.want) << toString(c.kind);
  }
  // The diamond runs through the edge midpoints, starting at the top and going clockwise.
  EXPECT_EQ(diamondOutline({0, 0, 100, 50}), (std::vector<Point>{{50, 0}, {100, 25}, {50, 50}, {0, 25}}));
}

TEST(Table, DividerGripAndHoverZone) {
  Shape t = test::makeShape("t", ShapeKind::Table, 0, 0, 90, 90);
  struct Case {
    Point p;
    std::optional<TableDivider> want;
  };
  // The default 3 × 3 grid on 90 × 90 has inner lines at 30 and 60. The first flag is true for the
  // lines at y 30 and 60, which are still caught 1 and 6 away, and false for the line at x 60,
  // caught 5 away.
  const Case cases[] = {
      {{45, 31}, TableDivider{true, 1}},
      {{45, 66}, TableDivider{true, 2}},
      {{55, 45}, TableDivider{false, 2}},
      {{45, 45}, std::nullopt},
      {{45, 0}, std::nullopt}, // the outer edge is not a divider
      {{200, 30}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tableDividerAt(t, c.p), c.want) << c.p.x << "," << c.p.y;
  // The hover zone reaches just under 25 to the left of the table.
  EXPECT_TRUE(inTableHoverZone(t, {-24, 50}));
  EXPECT_FALSE(inTableHoverZone(t, {-25, 50}));
}

TEST(Resize, OptionsLockFramedAndLockedIcons) {
  Shape icon = test::makeShape("i", ShapeKind::Icon, 0, 0, 10, 10);
  EXPECT_FALSE(resizeOptionsFor(icon, false, false).lockAspect);
  EXPECT_TRUE(resizeOptionsFor(icon, true, false).lockAspect);
  icon.frame = "circle";
  // A framed icon keeps its aspect ratio even when the second argument is false.
  EXPECT_TRUE(resizeOptionsFor(icon, false, true).lockAspect);
  EXPECT_TRUE(resizeOptionsFor(icon, false, true).fromCenter);
  Shape rect = test::makeShape("r", ShapeKind::Rect, 0, 0, 10, 10);
  IconConstraints locked;
  locked.lockAspect = true;
  rect.iconConstraints = locked; // only icons honour the constraint
  EXPECT_FALSE(resizeOptionsFor(rect, false, false).lockAspect);
}

} // namespace
} // namespace lumbra
