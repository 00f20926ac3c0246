/*
 * Exercises the connector drawing functions: marker sizing and placement, the SVG of single
 * connectors with their dash styles, flow animation, labels, selection and escaping, line jumps
 * between crossing connectors, the caches of line items and drawn SVG, and hit-testing of
 * connectors and their handles. Each test builds connectors with the builders, draws or queries
 * them, and checks the result by searching for exact SVG fragments. A change in number formatting
 * or attribute order therefore fails here even when the picture is unchanged. Case tables run
 * under SCOPED_TRACE so a failure names its case.
 */
#include "builders.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::at;
using test::cptr;
using test::makeConnector;
using test::makeShape;
using test::on;
using test::ptr;

// True when part occurs anywhere in svg.
bool has(const std::string& svg, const std::string& part) { return svg.find(part) != std::string::npos; }
// Counts occurrences of part. Each search resumes one character past the last match, so
// overlapping matches are counted too.
std::size_t count(const std::string& svg, const std::string& part) {
  std::size_t n = 0;
  for (auto at = svg.find(part); at != std::string::npos; at = svg.find(part, at + 1)) ++n;
  return n;
}

TEST(Markers, SizesAndReferencePoints) {
  struct Case {
    Marker marker;
    double size; // at width 1.25
    double refX; // not tip-aligned
    double tipRefX;
  };
  const std::vector<Case> cases{
      {Marker::Arrow, 8.75, 10, 10},
      {Marker::Triangle, 8.75, 10 - 12.5 / 8.75, 10 - 12.5 / 8.75},
      {Marker::Diamond, 8.75, 5, 10},
      {Marker::Slash, 8.75, 5, 5},
      {Marker::HollowTriangle, 12.5, 10, 10},
      {Marker::HollowDiamond, 12.5, 10, 10},
      {Marker::Dot, 6.25, 5, 5},
      {Marker::Circle, 6.25, 5, 9.25},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(toString(tc.marker)));
    Connector c = makeConnector("c", at(0, 0), at(100, 0));
    c.toMarker = tc.marker;
    EXPECT_DOUBLE_EQ(markerSize(c, false), tc.size);
    EXPECT_DOUBLE_EQ(markerRefX(tc.marker, 1.25, tc.size, false), tc.refX);
    EXPECT_DOUBLE_EQ(markerRefX(tc.marker, 1.25, tc.size, true), tc.tipRefX);
  }
  Connector c = makeConnector("c", at(0, 0), at(100, 0));
  // An explicit size on the connector wins over the size derived from the stroke width.
  c.toMarkerSize = 20;
  EXPECT_EQ(markerSize(c, false), 20);
  const std::string svg = markerSvg("mk-c-to", Marker::Triangle, 1.25, 8.75, false, 0, {});
  EXPECT_TRUE(has(svg, "markerWidth=\"8.75\"")) << svg;
  EXPECT_TRUE(has(svg, "refX=\"8.571\"")) << svg;
  EXPECT_TRUE(has(svg, "orient=\"0\""));
  EXPECT_TRUE(
      has(markerSvg("m", Marker::Dot, 1.25, 6.25, false, std::nullopt, {}), "orient=\"auto-start-reverse\""));
  EXPECT_EQ(markerSvg("m", Marker::None, 1.25, 0, false, 0, {}), "");
}

// The angle is the direction of the last leg in degrees, with y growing downward. For the start
// end the same line points the other way.
TEST(Markers, OrientationPointsAwayFromTheLine) {
  const std::vector<Point> line{{0, 0}, {100, 0}};
  EXPECT_DOUBLE_EQ(*markerAngle(line, false, 8.75), 0);
  EXPECT_DOUBLE_EQ(*markerAngle(line, true, 8.75), 180);
  // A short last leg after a turn: only the last direction counts.
  const std::vector<Point> bend{{0, 0}, {100, 0}, {100, 5}};
  // The last leg runs from (100, 0) to (100, 5), straight down, so 90.
  EXPECT_DOUBLE_EQ(*markerAngle(bend, false, 8.75), 90);
  // A line whose points coincide has no direction and yields no angle.
  EXPECT_FALSE(markerAngle(std::vector<Point>{{1, 1}, {1, 1}}, false, 8.75));
}

TEST(Markers, DrawnInPlaceWhereTheElementWouldPutThem) {
  // The box's reference point lands on the vertex; the box turns with the line and scales with
  // the marker's size (8.75 over a 10-unit box here), stroke widths included.
  struct Case {
    Marker marker;
    double angle;
    std::string expected;
  };
  // Worked for the arrow at 0°: the box scale is 8.75/10 = 0.875. The box point (0, 0), relative
  // to the reference point (10, 5), lands at (100 − 8.75, 50 − 4.375) = (91.25, 45.625). Turned by
  // 90° the same offset becomes (+4.375, −8.75), which gives (104.375, 41.25).
  const std::vector<Case> cases{
      {Marker::Arrow, 0,
       "<path d=\"M 91.25 45.625 L 100 50 M 91.25 54.375 L 100 50\" fill=\"none\" stroke=\"var(--ink)\" "
       "stroke-width=\"1.25\" stroke-linecap=\"round\"/>"},
      {Marker::Arrow, 90,
       "<path d=\"M 104.375 41.25 L 100 50 M 95.625 41.25 L 100 50\" fill=\"none\" stroke=\"var(--ink)\" "
       "stroke-width=\"1.25\" stroke-linecap=\"round\"/>"},
      {Marker::Dot, 180, "<circle cx=\"100\" cy=\"50\" r=\"3.063\" fill=\"var(--ink)\"/>"},
      {Marker::None, 0, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(toString(tc.marker)) + " at " + std::to_string(tc.angle));
    EXPECT_EQ(placedMarkerSvg(tc.marker, 1.25, 8.75, false, {100, 50}, tc.angle, {}), tc.expected);
  }
  // The element form draws the same shapes in its own box.
  EXPECT_TRUE(has(markerSvg("m", Marker::Arrow, 1.25, 8.75, false, 0, {}),
                  "<path d=\"M 0 0 L 10 5 M 0 10 L 10 5\" fill=\"none\" stroke=\"var(--ink)\" "
                  "stroke-width=\"1.429\" stroke-linecap=\"round\"/>"));
}

// On the canvas, markers are drawn in place as plain shapes instead of <marker> elements.
TEST(ConnectorSvg, OnTheCanvasMarkersSitAtTheLineEnds) {
  ConnectorRenderOptions canvas;
  canvas.forCanvas = true;
  Connector c = makeConnector("c", at(0, 0), at(100, 0));
  c.fromMarker = Marker::Dot;
  c.toMarker = Marker::Arrow;
  const std::string svg = connectorSvg(c, {}, {}, canvas);
  EXPECT_FALSE(has(svg, "<marker")) << svg;
  EXPECT_FALSE(has(svg, "marker-end"));
  EXPECT_FALSE(has(svg, "pointer-events")) << "the engine hit-tests; the canvas draws no hit stroke";
  EXPECT_TRUE(has(svg, "<circle cx=\"0\" cy=\"0\"")) << svg; // the start
  // An open arrow on a solid line is drawn by the line's own path, with round caps as its own.
  EXPECT_TRUE(has(svg, "<path d=\"M 0 0 L 100 0 M 91.25 -4.375 L 100 0 M 91.25 4.375 L 100 0\" fill=\"none\" "
                       "stroke=\"var(--ink)\" stroke-width=\"1.25\" stroke-linecap=\"round\""))
      << svg;
  EXPECT_EQ(count(svg, "<path"), 1u) << svg;
  // Both lines of a two-way connector carry their ends' markers.
  test::setFlag(c, "bidirectional");
  const std::string twoWay = connectorSvg(c, {}, {}, canvas);
  EXPECT_EQ(count(twoWay, "<circle"), 2u) << twoWay;
  EXPECT_EQ(count(twoWay, "<path"), 2u) << twoWay;
  EXPECT_EQ(count(twoWay, "stroke-linecap=\"round\""), 2u) << twoWay;
  // A line too short to orient its markers keeps the elements.
  Connector dot = makeConnector("d", at(5, 5), at(5, 5));
  dot.toMarker = Marker::Arrow;
  EXPECT_TRUE(has(connectorSvg(dot, {}, {}, canvas), "<marker"));
}

TEST(ConnectorSvg, OnTheCanvasOnlyOpenMarkersOfSolidLinesJoinTheLine) {
  ConnectorRenderOptions canvas;
  canvas.forCanvas = true;
  struct Case {
    const char* name;
    Marker marker;
    std::optional<StrokeStyle> style;
    std::size_t paths;
    const char* cap; // the line's caps
  };
  // Only an open arrow on a solid line shares the line's path. A dash pattern would cut the
  // arrow's strokes, and filled or outlined markers need their own fill. Dotted lines keep round
  // caps whatever the marker, since their dots are round caps on zero-length dashes.
  const std::vector<Case> cases{
      {"arrow, solid", Marker::Arrow, std::nullopt, 1, "round"},
      {"slash, solid", Marker::Slash, std::nullopt, 1, "butt"},
      {"arrow, dashed (the dashes would cut it)", Marker::Arrow, StrokeStyle::Dashed, 2, "butt"},
      {"arrow, dotted", Marker::Arrow, StrokeStyle::Dotted, 2, "round"},
      {"triangle (filled)", Marker::Triangle, std::nullopt, 2, "butt"},
      {"hollow diamond (outlined)", Marker::HollowDiamond, std::nullopt, 2, "butt"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connector c = makeConnector("c", at(0, 0), at(100, 0));
    c.toMarker = tc.marker;
    c.style = tc.style;
    const std::string svg = connectorSvg(c, {}, {}, canvas);
    EXPECT_EQ(count(svg, "<path"), tc.paths) << svg;
    // Whatever the marker, the line's own path still starts at the first point.
    EXPECT_TRUE(has(svg, "<path d=\"M 0 0 L ")) << svg;
    // The caps checked are the line path's own, the ones followed by its stroke-linejoin
    // attribute.
    EXPECT_TRUE(has(svg, std::string("stroke-linecap=\"") + tc.cap + "\" stroke-linejoin")) << svg;
  }
}

TEST(ConnectorSvg, TriangleStopsShortOfTheShape) {
  // The left anchor of b lies at (300, 30). The line is pulled back to 296.75, 3.25 short of the
  // edge, and the marker covers the gap.
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 300, 0, 100, 60));
  Connector c = makeConnector("c", at(0, 30), on("b", std::string("left")));
  c.toMarker = Marker::Triangle;
  const std::string svg = connectorSvg(c, test::lookupOf({b}), {});
  EXPECT_TRUE(has(svg, "d=\"M 0 30 L 296.75 30\"")) << svg;
  EXPECT_TRUE(has(svg, "marker-end=\"url(#mk-c-to)\""));
  EXPECT_FALSE(has(svg, "marker-start"));
  // Off the canvas a transparent stroke 12 wide is drawn for hit-testing.
  EXPECT_TRUE(has(svg, "stroke=\"transparent\" stroke-width=\"12\""));
}

TEST(ConnectorSvg, DashStylesAndFlowAnimation) {
  struct Case {
    const char* name;
    std::optional<StrokeStyle> style;
    bool animated;
    double width;
    std::string dash; // "" for none
    std::string flowClass;
    std::string cap;
  };
  // Dashed at width 1.25 is "5 3". Dotted at width 2 is "0 8": zero-length dashes whose round caps
  // show as dots 8 apart. An animated solid line is drawn dashed so that the flow can be seen.
  const std::vector<Case> cases{
      {"solid", {}, false, 1.25, "", "", "butt"},
      {"dashed", StrokeStyle::Dashed, false, 1.25, "5 3", "", "butt"},
      {"dotted width 2 has dots 8 apart", StrokeStyle::Dotted, false, 2, "0 8", "", "round"},
      {"animated solid flows dashed", StrokeStyle::Solid, true, 1.25, "5 3", "lumbra-flow-dashed-fwd",
       "butt"},
      {"animated dotted", StrokeStyle::Dotted, true, 2, "0 8", "lumbra-flow-dotted-fwd", "round"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connector c = makeConnector("c", at(0, 0), at(100, 0));
    c.style = tc.style;
    c.strokeWidth = tc.width;
    if (tc.animated) test::setFlag(c, "animated");
    const std::string svg = connectorSvg(c, {}, {});
    EXPECT_EQ(has(svg, "stroke-dasharray"), !tc.dash.empty());
    if (!tc.dash.empty()) {
      EXPECT_TRUE(has(svg, "stroke-dasharray=\"" + tc.dash + "\"")) << svg;
    }
    EXPECT_EQ(has(svg, "class=\"lumbra-flow"), !tc.flowClass.empty());
    if (!tc.flowClass.empty()) {
      EXPECT_TRUE(has(svg, "class=\"" + tc.flowClass + "\""));
    }
    EXPECT_TRUE(has(svg, "stroke-linecap=\"" + tc.cap + "\""));
  }
  Connector dotted = makeConnector("c", at(0, 0), at(100, 0));
  dotted.style = StrokeStyle::Dotted;
  dotted.strokeWidth = 2;
  test::setFlag(dotted, "animated");
  // The period is one dash pattern, 0 + 8 = 8 for the dotted width-2 line, given to the flow class
  // as a CSS variable.
  EXPECT_TRUE(has(connectorSvg(dotted, {}, {}), "--lumbra-flow-period: 8px"));
  EXPECT_DOUBLE_EQ(*flowDashOffset("lumbra-flow-dotted-fwd", 0.25), -2.5);
  EXPECT_DOUBLE_EQ(*flowDashOffset("lumbra-flow-dashed-rev", 0.9), 4);
  // A name that is not a flow class yields no offset.
  EXPECT_FALSE(flowDashOffset("other", 1));
  EXPECT_TRUE(has(std::string(flowAnimationCss()), "prefers-reduced-motion"));
}

TEST(ConnectorSvg, PaintsReferOnlyToTheDrawing) {
  // A stroke that names a file or the network would be fetched by whoever opens the SVG.
  Connector c = makeConnector("c", at(0, 0), at(100, 0));
  c.toMarker = Marker::Triangle;
  // A file path, a relative path and a network address are all refused, both as stroke and as
  // paper.
  for (const char* outside :
       {"url(http://example.com/p.svg#g)", "url('../../x.svg#g')", "url(file:///tmp/p.svg#g)"}) {
    ConnectorPaint paint;
    paint.stroke = outside;
    paint.paper = outside;
    const std::string svg = connectorSvg(c, {}, paint);
    EXPECT_FALSE(has(svg, "example.com") || has(svg, "x.svg") || has(svg, "file:")) << outside << "\n" << svg;
    // A refused stroke falls back to the ink variable rather than being left out.
    EXPECT_TRUE(has(svg, "stroke=\"var(--ink)\"")) << outside;
  }
  ConnectorPaint own;
  own.stroke = "url(#lumbra-prism-podium-normal)";
  // A url() that points at a fragment of this drawing is kept as given.
  EXPECT_TRUE(has(connectorSvg(c, {}, own), "stroke=\"url(#lumbra-prism-podium-normal)\""));
}

TEST(ConnectorSvg, TwoWayConnectorsAreTwoParallelLines) {
  // Both the bidirectional flag and this relationship give the same two-way drawing.
  for (const bool viaRelationship : {false, true}) {
    Connector c = makeConnector("c", at(0, 0), at(100, 0));
    if (viaRelationship)
      c.relationship = "bpmn-conversation-link";
    else
      test::setFlag(c, "bidirectional");
    test::setFlag(c, "animated");
    const std::string svg = connectorSvg(c, {}, {});
    // Exactly two strokes of width 1.25, one for each parallel line.
    EXPECT_EQ(count(svg, "stroke-width=\"1.25\""), 2u) << svg;
    // The lines sit 3.25 to either side of the centre line y = 0.
    EXPECT_TRUE(has(svg, "d=\"M 0 3.25 L 100 3.25\""));
    EXPECT_TRUE(has(svg, "d=\"M 0 -3.25 L 100 -3.25\""));
    // The second line runs the other way, so the to-end marker sits at its start under a separate
    // "-alt" id.
    EXPECT_TRUE(has(svg, "marker-start=\"url(#mk-c-to-alt)\""));
    EXPECT_TRUE(has(svg, "id=\"mk-c-to-alt\""));
    EXPECT_FALSE(has(svg, "mk-c-from")); // the start has no marker
    // Animated, the two lines flow in opposite directions.
    EXPECT_TRUE(has(svg, "lumbra-flow-dashed-fwd"));
    EXPECT_TRUE(has(svg, "lumbra-flow-dashed-rev"));
  }
}

TEST(ConnectorSvg, LabelsSelectionAndUnresolvableEnds) {
  // b spans x 200 to 300 and y −30 to 30, so its left anchor is (200, 0).
  const ShapePtr b = ptr(makeShape("b", ShapeKind::Rect, 200, -30, 100, 60));
  const ShapeLookup shapes = test::lookupOf({b});
  Connector c = makeConnector("c", at(0, 0), on("b", std::string("left")));
  c.toMarker = Marker::None;
  c.label = "**hi**";
  c.labelPosition = 0.25;
  c.fromLabel = "1";
  c.toLabel = "0..*";
  // labelPosition 0.25 along the 200-unit line puts the label at x = 50, hence translate(50 0).
  // The markdown emphasis is dropped from the text, which reads "hi".
  std::string svg = connectorSvg(c, shapes, {}, {.selected = true});
  EXPECT_TRUE(has(svg,
                  "<g transform=\"translate(50 0)\" data-connector-label-id=\"c\"><rect x=\"-13\" y=\"-9\" "
                  "width=\"26\" height=\"18\" rx=\"3\""))
      << svg;
  EXPECT_TRUE(has(svg, ">hi</text>"));
  EXPECT_TRUE(has(svg, "<text x=\"26\" y=\"-12\"")); // end − 26·u + 12·normal, u pointing to the start
  EXPECT_TRUE(has(svg, "data-relationship-label=\"from\""));
  // The to label mirrors the from label: 26 back from the end at x = 200 and 12 to the other side,
  // at (174, 12).
  EXPECT_TRUE(has(svg, "<text x=\"174\" y=\"12\""));
  // Selection adds a wide faint halo in the refined colour under the line.
  EXPECT_TRUE(has(svg, "stroke=\"var(--refined)\" stroke-width=\"3\" opacity=\"0.25\""));
  // The free start is hollow, the attached end solid.
  EXPECT_TRUE(has(svg, "<circle cx=\"0\" cy=\"0\" r=\"4\" fill=\"var(--paper)\" stroke=\"var(--refined)\""));
  EXPECT_TRUE(
      has(svg, "<circle cx=\"200\" cy=\"0\" r=\"4\" fill=\"var(--refined)\" stroke=\"var(--paper)\""));

  // While the label is being edited its drawn group is left out.
  EXPECT_FALSE(has(connectorSvg(c, shapes, {}, {.editingLabel = true}), "data-connector-label-id"));
  c.label = "  ";
  // A label of only spaces counts as no label.
  EXPECT_FALSE(has(connectorSvg(c, shapes, {}), "data-connector-label-id"));
  c.to = on("missing");
  // An end whose shape cannot be found draws nothing rather than guessing a point.
  EXPECT_EQ(connectorSvg(c, shapes, {}), "");
}

TEST(ConnectorSvg, PaintsAndIdsAreEscaped) {
  Connector c = makeConnector("c\"<", at(0, 0), at(100, 0));
  ConnectorPaint paint;
  paint.stroke = "#f00";
  const std::string svg = connectorSvg(c, {}, paint);
  // The id is written with its quote and angle bracket as entities, so it cannot end the
  // attribute.
  EXPECT_TRUE(has(svg, "data-connector-id=\"c&quot;&lt;\""));
  EXPECT_TRUE(has(svg, "stroke=\"#f00\""));
}

// A label may hold any character a file can (a YAML "\x01" escape, say); XML cannot carry control
// characters, so the drawing leaves them out instead of becoming unreadable.
TEST(ConnectorSvg, TextXmlCannotCarryIsLeftOut) {
  // Control characters sit in the id, all three labels and the paint.
  Connector c = makeConnector(std::string("c\x03\""), at(0, 0), at(100, 0));
  c.label = "a\001b";
  c.fromLabel = std::string("1\x02");
  c.toLabel = std::string("n\x1b");
  ConnectorPaint paint;
  paint.stroke = std::string("#f00\x04");
  const std::string svg = connectorSvg(c, {}, paint, {.selected = true});
  for (char ch : svg)
    EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t' && ch != '\r')
        << static_cast<int>(ch);
  EXPECT_TRUE(has(svg, ">ab</text>")) << svg;
  EXPECT_TRUE(has(svg, ">1</text>"));
  EXPECT_TRUE(has(svg, ">n</text>"));
  EXPECT_TRUE(has(svg, "data-connector-id=\"c&quot;\""));
  // The marker id is built from the cleaned id and is escaped again inside url().
  EXPECT_TRUE(has(svg, "marker-end=\"url(#mk-c&quot;-to)\"")); // a reference is escaped like the id
}

// A line item with pts as its single stroke and width 1.25. The connector's free ends are the
// first and last points; hop adds the flag.
LineItem item(const std::string& id, std::vector<Point> pts, bool hop, Routing routing = Routing::Straight,
              Marker to = Marker::None) {
  Connector c = makeConnector(id, at(pts.front().x, pts.front().y), at(pts.back().x, pts.back().y), routing);
  c.toMarker = to;
  if (hop) test::setFlag(c, "hop");
  return LineItem{cptr(c), {std::move(pts)}, 1.25};
}

// Both lines hop, but only the later one in the list, v, jumps over the earlier.
TEST(LineJumps, OnlyTheLaterHoppingLineJumpsAtSteepCrossings) {
  const std::vector<LineItem> items{item("h", {{0, 100}, {200, 100}}, true),
                                    item("v", {{100, 0}, {100, 200}}, true)};
  const JumpMap jumps = lineJumps(items);
  ASSERT_EQ(jumps.size(), 1u);
  ASSERT_TRUE(jumps.count("v"));
  // v crosses h 100 along its length, so the jump spans 100 ± 4.
  EXPECT_EQ(jumps.at("v"), (ConnectorJumps{{{96, 104}}}));
  struct Case {
    const char* name;
    LineItem crossing;
    bool jumps;
  };
  // h does not hop in these cases, so each jump is the crossing line's own. The shallow line
  // climbs 20 over 200, about 5.7°. The arrow line ends 5 past the crossing, inside its 8.75-long
  // arrowhead. The rounded corner at y = 102 is 2 past the crossing. The orthogonal corner at y =
  // 150 is 50 past it.
  const std::vector<Case> cases{
      {"shallow crossing", item("s", {{0, 90}, {200, 110}}, true), false},
      {"crossing inside the arrowhead",
       item("a", {{100, 0}, {100, 105}}, true, Routing::Straight, Marker::Arrow), false},
      {"crossing on a rounded corner",
       item("r", {{100, 0}, {100, 102}, {200, 102}}, true, Routing::Orthogonal), false},
      {"crossing on a straight part of an orthogonal route",
       item("o", {{100, 0}, {100, 150}, {200, 150}}, true, Routing::Orthogonal), true},
      {"not hopping", item("n", {{100, 0}, {100, 200}}, false), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::vector<LineItem> pair{item("h", {{0, 100}, {200, 100}}, false), tc.crossing};
    EXPECT_EQ(lineJumps(pair).count(tc.crossing.connector->id) > 0, tc.jumps);
  }
  EXPECT_TRUE(lineJumps(items, 1).empty()); // over budget: nobody jumps
}

TEST(LineJumps, JumpPathDrawsHalfCirclesAndSkipsCorners) {
  const std::vector<Point> line{{0, 0}, {200, 0}};
  const std::vector<JumpInterval> one{{96, 104}};
  // An interval 8 long becomes a half circle of radius 4 from x = 96 to x = 104.
  EXPECT_EQ(jumpPathData(line, one, 0), "M 0 0 L 96 0 A 4 4 0 0 1 104 0 L 200 0");
  const std::vector<Point> bend{{0, 0}, {100, 0}, {100, 100}};
  const std::vector<JumpInterval> early{{40, 48}};
  // With corner radius 8 the straight run stops at 100 − 8 = 92. A quadratic curve through the
  // corner (100, 0) then ends at (100, 8).
  EXPECT_EQ(jumpPathData(bend, early, 8), "M 0 0 L 40 0 A 4 4 0 0 1 48 0 L 92 0 Q 100 0 100 8 L 100 100");

  // Drawn through the whole-diagram entry point.
  Connector h = makeConnector("h", at(0, 100), at(200, 100));
  Connector v = makeConnector("v", at(100, 0), at(100, 200));
  test::setFlag(v, "hop");
  // v comes first in the list here. It still jumps because h does not hop, and its arc along a
  // downward line has sweep flag 0.
  const std::vector<ConnectorPtr> list{cptr(v), cptr(h)};
  const std::string svg = connectorsSvg(list, {});
  EXPECT_TRUE(has(svg, "L 100 96 A 4 4 0 0 0 100 104")) << svg;
}

TEST(LineItems, CachedUntilTheRecordOrAnEndShapeChanges) {
  const ShapePtr a = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const ConnectorPtr c = cptr(makeConnector("c", on("a", std::string("right")), at(300, 30)));
  LineItemCache cache;
  // a spans x 0 to 100, so its right anchor is (100, 30).
  auto first = cache.get(c, test::lookupOf({a}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->strokes[0].front(), (Point{100, 30}));
  const ShapePtr moved = ptr(makeShape("a", ShapeKind::Rect, 0, 0, 50, 60));
  // A new shape record under the same id is noticed. Narrowed to 50 wide, a moves the start to
  // (50, 30).
  EXPECT_EQ(cache.get(c, test::lookupOf({moved}))->strokes[0].front(), (Point{50, 30}));
  // An end shape that cannot be found gives no item.
  EXPECT_FALSE(cache.get(cptr(makeConnector("d", on("gone"), at(0, 0))), {}));
}

TEST(HitAreas, TopmostConnectorAndSegmentHandles) {
  const ConnectorPtr low = cptr(makeConnector("low", at(0, 0), at(100, 0)));
  const ConnectorPtr high = cptr(makeConnector("high", at(0, 5), at(100, 5)));
  const std::vector<ConnectorPtr> list{low, high};
  // (50, 2) is near both lines. high, later in the list and so drawn on top, wins.
  EXPECT_EQ(connectorAt({50, 2}, list, {}, 1), high);
  // (50, −8) is 8 from low and 13 from high, so only low is within reach at zoom 1.
  EXPECT_EQ(connectorAt({50, -8}, list, {}, 1), low);
  EXPECT_EQ(connectorAt({50, -8}, list, {}, 2), nullptr); // 10 screen pixels at zoom 2 are 5 units
  const std::vector<Point> route{{0, 0}, {20, 0}, {20, 200}, {300, 200}};
  // One entry per segment of the route. The first segment, only 20 long, has none; the second's is
  // its midpoint.
  const auto plain = segmentHandlePoints(route, std::nullopt);
  EXPECT_FALSE(plain[0]);
  EXPECT_EQ(plain[1], (Point{20, 100}));
  // A label box over the middle of the last segment moves its handle to where the segment enters
  // the box grown by 9.
  const auto moved = segmentHandlePoints(route, Box{140, 191, 40, 18});
  // Grown by 9, the box spans x 131 to 189 and holds the last segment's midpoint at 160. The
  // handle moves to x = 131, where the segment enters the box.
  EXPECT_EQ(moved[2], (Point{131, 200}));
  Connector c = makeConnector("c", at(0, 0), at(100, 0));
  c.label = "abc";
  // The 33-by-18 box for "abc" is centred on the midpoint (50, 0): 50 − 16.5 = 33.5 and −9.
  EXPECT_EQ(labelBox(c, {}), (Box{33.5, -9, 33, 18}));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(ConnectorSvgCache, RedrawsOnlyWhenAnInputChanges) {
  const ShapePtr a = test::ptr(test::makeShape("a", ShapeKind::Rect, 0, 0, 100, 60));
  const ConnectorPtr c =
      test::cptr(test::makeConnector("c", test::on("a", std::string("right")), test::at(300, 30)));
  ConnectorSvgCache cache;
  const ShapeLookup shapes = test::lookupOf({a});
  // get returns a reference to the string kept inside the cache.
  const std::string& first = cache.get(c, shapes, {});
  // Same address: the stored drawing was served and not redrawn.
  EXPECT_EQ(&cache.get(c, shapes, {}), &first); // same inputs: the stored string
  // Selection, a changed end shape and a new paint each force a fresh drawing.
  EXPECT_NE(cache.get(c, shapes, {}, {.selected = true}).find("var(--refined)"), std::string::npos);
  const ShapePtr moved = test::ptr(test::makeShape("a", ShapeKind::Rect, 0, 0, 50, 60));
  EXPECT_NE(cache.get(c, test::lookupOf({moved}), {}).find("M 50 30"), std::string::npos);
  ConnectorPaint red;
  red.stroke = "#f00";
  EXPECT_NE(cache.get(c, shapes, red).find("#f00"), std::string::npos);
  // Each redraw replaces the connector's single entry instead of adding one.
  EXPECT_EQ(cache.size(), 1u);
}

// Caches keyed by connector id hold one entry per connector that still exists: a long session of
// creating and deleting connectors does not grow them.
TEST(ConnectorCaches, PruneTheEntriesOfConnectorsThatAreGone) {
  ConnectorSvgCache svgs;
  LineItemCache items;
  std::vector<ConnectorPtr> live;
  for (int i = 0; i < 50; ++i) {
    const ConnectorPtr c =
        test::cptr(test::makeConnector("c" + std::to_string(i), test::at(0, i), test::at(100, i)));
    (void)svgs.get(c, {}, {});
    (void)items.get(c, {});
    // i = 0, 10, 20, 30, 40: five live connectors.
    if (i % 10 == 0) live.push_back(c);
  }
  ASSERT_EQ(svgs.size(), 50u);
  svgs.prune(live);
  items.prune(live);
  EXPECT_EQ(svgs.size(), 5u);
  EXPECT_EQ(items.size(), 5u);
  // What is kept is still served without drawing again.
  const std::string& kept = svgs.get(live[1], {}, {});
  EXPECT_EQ(&svgs.get(live[1], {}, {}), &kept);
  // Pruning against an empty list drops every entry.
  svgs.prune({});
  EXPECT_EQ(svgs.size(), 0u);
}

// The hooks travel with the call: a cached drawing made without them is not served to a call
// that has them.
TEST(ConnectorCaches, AnchorHooksArePartOfTheInputs) {
  Shape s = test::makeShape("n", ShapeKind::Rect, 100, 100, 200, 100);
  s.notation = Notation{"flow-decision", {}};
  const ShapeLookup shapes = test::lookupOf({test::ptr(s)});
  // The anchor Point{1, 0} is taken against the shape.
  const ConnectorPtr c = test::cptr(test::makeConnector("c", test::on("n", Point{1, 0}), test::at(0, 0)));
  AnchorHooks hooks;
  hooks.notationOutline = [](const Shape& n) {
    return std::vector<Point>{
        {n.x + n.w / 2, n.y}, {n.x + n.w, n.y + n.h / 2}, {n.x + n.w / 2, n.y + n.h}, {n.x, n.y + n.h / 2}};
  };
  ConnectorSvgCache cache;
  LineItemCache items;
  // Without hooks it lands on the box corner (300, 100). With the diamond outline it becomes (250,
  // 125), the middle of the edge from the top vertex (200, 100) to the right vertex (300, 150).
  EXPECT_NE(cache.get(c, shapes, {}).find("M 300 100"), std::string::npos);
  EXPECT_NE(cache.get(c, shapes, {}, {.hooks = &hooks}).find("M 250 125"), std::string::npos);
  EXPECT_EQ(items.get(c, shapes)->strokes[0].front(), (Point{300, 100}));
  // LineItemCache takes the hooks the same way and keeps the two results apart.
  EXPECT_EQ(items.get(c, shapes, hooks)->strokes[0].front(), (Point{250, 125}));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(HitAreas, HandlesOfASelectedConnector) {
  Connector c = test::makeConnector("c", test::at(0, 0), test::at(200, 100));
  // The route is (0, 0), then (200, 0), then (200, 100).
  c.waypoints = std::vector<Point>{{200, 0}};
  using K = ConnectorHandle::Kind;
  struct Case {
    Point p;
    double zoom;
    std::optional<K> kind;
    std::size_t index;
  };
  // At zoom 1, (5, 5) is about 7.1 from the start and reaches the start handle; at zoom 2 that
  // distance is twice as many screen pixels and misses. (204, 3) is near the waypoint. (100, 3)
  // and (203, 50) are near the segment midpoints (100, 0) and (200, 50). (150, 50) is near
  // nothing.
  for (const auto& tc : std::vector<Case>{{{5, 5}, 1, K::FromEnd, 0},
                                          {{5, 5}, 2, {}, 0},
                                          {{200, 95}, 1, K::ToEnd, 0},
                                          {{204, 3}, 1, K::Waypoint, 0},
                                          {{100, 3}, 1, K::Segment, 0},
                                          {{203, 50}, 1, K::Segment, 1},
                                          {{150, 50}, 1, {}, 0}}) {
    auto h = connectorHandleAt(tc.p, c, {}, tc.zoom);
    ASSERT_EQ(h.has_value(), tc.kind.has_value()) << tc.p.x << "," << tc.p.y;
    if (h) {
      EXPECT_EQ(h->kind, *tc.kind);
      EXPECT_EQ(h->index, tc.index);
    }
  }
  c.routing = Routing::Orthogonal; // no waypoint handles on orthogonal routes
  auto h = connectorHandleAt({204, 3}, c, {}, 1);
  EXPECT_TRUE(!h || h->kind != ConnectorHandle::Kind::Waypoint);
}

} // namespace
} // namespace lumbra
