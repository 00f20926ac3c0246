/*
 * Tests the readers that turn a parsed YAML or JSON Value into workspaces, diagrams, fragments and
 * shape lists. Text goes through readYaml, or through toJson and fromJsonText for the JSON path,
 * then through parseWorkspace, parseDiagram, parseFragment or parseShapes. Faults that reject the
 * input are thrown as a ValidationError whose issues each carry a path. Fields that are merely
 * invalid are dropped, and repairs such as removed duplicate ids or broken parent cycles are
 * reported as diagnostic lines caught by DiagnosticCapture. Later tests cover writing records back
 * with toValue, id generation, the empty diagram, and text-shape sizing with a fixed fake
 * measurer.
 */
#include "model/diagnostics.hpp"
#include "model/validation.hpp"
#include "model/yaml.hpp"

#include "error_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace lumbra {
namespace {

// Short alias so every test reads YAML text into a Value the same way.
Value yaml(std::string_view text) { return readYaml(text); }

/// A diagram with the given shapes and connectors (YAML flow lists).
Value diagramWith(std::string_view shapes, std::string_view connectors = "[]") {
  // The version is quoted because a bare 1.0 in YAML is a number, not the string the reader
  // requires.
  return yaml("version: \"1.0\"\nshapes: " + std::string(shapes) + "\nconnectors: " + std::string(connectors) + "\n");
}

// Returns the issues of a thrown ValidationError, or an empty list when f returns normally; any
// other exception passes through and fails the test.
std::vector<Issue> issuesOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValidationError& e) {
    return e.issues();
  }
  return {};
}

using test::messageOf;

// EXPECT rather than ASSERT lets the caller go on; with no shapes, at(0) throws std::out_of_range
// instead of reading past the end.
const Shape& onlyShape(const DiagramPtr& d) {
  EXPECT_EQ(d->shapes.size(), 1u);
  return *d->shapes.at(0);
}

// Left open on purpose: callers append ", field" and the closing "}" to test one extra field on an
// otherwise valid rect.
constexpr const char* rect = "{id: r, kind: rect, x: 0, y: 0, w: 10, h: 10, layer: blueprint";

// A bare diagram file is wrapped in a one-tab workspace whose generated id is "tab-" plus eight
// characters, 12 in all, and that tab is also the active one. In the workspace form, an
// activeTabId that names no tab falls back to the first tab, and unknown keys on a tab entry are
// dropped.
TEST(ParseWorkspace, RootVariants) {
  Workspace single = parseWorkspace(yaml("version: \"1.0\"\n"));
  ASSERT_EQ(single.tabs.size(), 1u);
  EXPECT_TRUE(single.tabs[0].id.starts_with("tab-"));
  EXPECT_EQ(single.tabs[0].id.size(), 12u);
  EXPECT_EQ(single.activeTabId, single.tabs[0].id);
  // Fresh ids each time.
  EXPECT_NE(parseWorkspace(yaml("version: \"1.0\"\n")).tabs[0].id, single.tabs[0].id);

  Workspace ws = parseWorkspace(yaml("version: workspace-1.0\nactiveTabId: nope\ntabs:\n"
                                     "  - {id: one, diagram: {version: \"1.0\"}, extra: dropped}\n"
                                     "  - {id: two, diagram: {version: \"1.0\"}}\n"));
  EXPECT_EQ(ws.activeTabId, "one");
  ASSERT_EQ(ws.tabs.size(), 2u);
  EXPECT_EQ(ws.tabs[1].id, "two");
  // Missing meta becomes an empty one; missing lists become empty.
  EXPECT_FALSE(ws.tabs[0].diagram->meta.title.has_value());
  EXPECT_TRUE(ws.tabs[0].diagram->shapes.empty());
}

// Each message is the text a user sees. A root that is not an object gets its own wording, and one
// issue reads "Invalid diagram: path: message". Several issues are joined with "; ", and duplicate
// tab ids have a message of their own.
TEST(ParseWorkspace, Failures) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[1, 2]", "Not a Lumbra file (expected a top-level object)"},
      {"42", "Not a Lumbra file (expected a top-level object)"},
      {"~", "Not a Lumbra file (expected a top-level object)"},
      {"version: \"1.1\"", "Invalid diagram: version: expected \"1.0\" (got \"1.1\")"},
      {"title: no version", "Invalid diagram: version: required"},
      {"version: workspace-1.0\nactiveTabId: a\ntabs: []", "Invalid diagram: tabs: expected at least one tab"},
      {"version: workspace-1.0\ntabs: [{id: a, diagram: {version: \"1.0\"}}]", "Invalid diagram: activeTabId: required"},
      {"version: workspace-1.0\nactiveTabId: a\ntabs: [{id: a, diagram: {version: \"1.0\"}}, {id: a, diagram: {version: "
       "\"1.0\"}}]",
       "Workspace tab IDs must be unique."},
      {"version: workspace-1.0\nactiveTabId: a\ntabs: [{diagram: {version: \"2\"}}]",
       "Invalid diagram: tabs.0.id: required; tabs.0.diagram.version: expected \"1.0\" (got \"2\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf([&] { (void)parseWorkspace(yaml(c.text)); }), c.message) << c.text;
}

// All twelve issues are gathered in one pass instead of stopping at the first. Within a record
// they follow the record's field order, not the file's, which the third shape checks by listing
// layer first. A null x counts as missing, and the string "1" is not taken as a number.
TEST(ParseDiagram, CollectsEveryIssueWithItsPath) {
  auto issues = issuesOf([] {
    // The third shape lists its keys out of the usual order and gives a needed one as null.
    (void)parseDiagram(diagramWith("[{id: a, kind: blob, x: '1', y: 0, w: 1, h: 1, layer: top}, {kind: rect}, "
                                   "{layer: notes, h: 1, w: 1, y: 0, x: null, id: b, kind: rect}]",
                                   "[{id: c, from: {shape: a, anchor: middle}, to: {x: 1}}]"));
  });
  std::vector<std::string> got;
  for (const auto& i : issues) got.push_back(formatPath(i.path) + ": " + i.message);
  std::vector<std::string> expected = {
      "shapes.0.kind: expected one of \"rect\", \"ellipse\", \"diamond\", \"polygon\", \"service\", \"group\", "
      "\"container\", \"note\", \"text\", \"image\", \"freehand\", \"icon\", \"table\", \"rack\" (got \"blob\")",
      "shapes.0.x: expected a finite number (got \"1\")",
      "shapes.0.layer: expected \"blueprint\" or \"notes\" (got \"top\")",
      "shapes.1.id: required",
      "shapes.1.x: required",
      "shapes.1.y: required",
      "shapes.1.w: required",
      "shapes.1.h: required",
      "shapes.1.layer: required",
      "shapes.2.x: required",
      "connectors.0.from.anchor: expected \"auto\", \"top\", \"right\", \"bottom\", \"left\" or [fx, fy] (got \"middle\")",
      "connectors.0.to.y: required",
  };
  EXPECT_EQ(got, expected);
}

TEST(ParseDiagram, LongListsKeepTheFileOrderOfRecordsAndIssues) {
  // Long lists are read in parts at once: records and issues still come in the file's order, and
  // each issue names its record's place in the whole list, under the workspace's path. From JSON
  // text (recovery storage, the clipboard) such a list is read one item at a time.
  constexpr int count = 14000;
  // Builds count records s0, s1 and so on; the indices in bad get the unknown kind "blob", so each
  // of them yields exactly one kind issue.
  const auto shapes = [](std::initializer_list<int> bad) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
      const bool broken = std::find(bad.begin(), bad.end(), i) != bad.end();
      list += (i ? ", " : "") + std::string("{id: s") + std::to_string(i) +
              ", kind: " + (broken ? "blob" : "rect") + ", x: " + std::to_string(i) +
              ", y: 0, w: 10, h: 10, layer: blueprint}";
    }
    return list + "]";
  };
  const auto fromJson = [](const Value& v) { return fromJsonText(toJson(v)); };
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "YAML");
    const Value diagram = json ? fromJson(diagramWith(shapes({}))) : diagramWith(shapes({}));
    if (json) {
      // After the JSON round trip the shapes list is held as a deferred list, which shows that the
      // one-item-at-a-time path is the one being tested.
      ASSERT_NE(diagram.find("shapes")->deferredList(), nullptr);
    }
    const DiagramPtr d = parseDiagram(diagram);
    ASSERT_EQ(d->shapes.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(d->shapes[i]->id, "s" + std::to_string(i));

    const Value workspace = yaml("version: workspace-1.0\nactiveTabId: a\ntabs:\n  - id: a\n    diagram: "
                                 "{version: \"1.0\", shapes: " +
                                 shapes({11999, 1, 6000}) + "}\n");
    const std::string message =
        messageOf([&] { (void)parseWorkspace(json ? fromJson(workspace) : workspace); });
    std::vector<std::size_t> at;
    for (const char* place : {"tabs.0.diagram.shapes.1.kind", "tabs.0.diagram.shapes.6000.kind",
                              "tabs.0.diagram.shapes.11999.kind"}) {
      at.push_back(message.find(place));
      EXPECT_NE(at.back(), std::string::npos) << place << " in " << message.substr(0, 400);
    }
    // The positions of the three paths in the message must rise, so issues come in file order
    // however the parts were read.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << message.substr(0, 400);
  }
}

// Each value has the wrong type, an unknown keyword or a number that is not finite. Appended alone
// to a valid rect, any one of them must make parseDiagram throw with at least one issue.
TEST(ParseDiagram, FieldsThatFailTheWholeDiagram) {
  const char* bad[] = {
      "polygonPreset: blob", "imageFilter: glow", "strokeStyle: wavy", "labelAnchor: nowhere", "autoSize: maybe",
      "frame: hexagon",      "cells: [[1]]",      "rowHeights: [1, a]", "iconConstraints: {lockColors: true}",
      "iconAttribution: {source: vendor}", "rotation: .inf", "seed: .nan", "meta: [1]", "points: [{x: 1}]",
  };
  for (const char* field : bad) {
    SCOPED_TRACE(field);
    EXPECT_FALSE(issuesOf([&] { (void)parseDiagram(diagramWith(std::string("[") + rect + ", " + field + "}]")); }).empty());
  }
}

// Unlike the previous test, these fields do not reject the diagram. The shape loads, and each
// check states what is left of the field: nothing, or the record with its bad parts cleared. For
// example, rack units of 0 and 101 are both refused. A callout keeps side "top" and ignores an
// unknown key, but position 2 drops the whole callout.
TEST(ParseDiagram, FieldsDroppedWhenInvalid) {
  struct Case {
    const char* field;
    std::function<bool(const Shape&)> check;
  } cases[] = {
      {"rack: {units: 0}", [](const Shape& s) { return !s.rack; }},
      {"rack: {units: 101}", [](const Shape& s) { return !s.rack; }},
      {"rack: {units: 4, numbering: sideways}", [](const Shape& s) { return !s.rack; }},
      {"polygonVertices: [{x: 0, y: 0}, {x: 1, y: 1}]", [](const Shape& s) { return !s.polygonVertices; }},
      {"polygonVertices: [{x: 0, y: 0}, {x: 1, y: 1}, {x: 2, y: 0}]", [](const Shape& s) { return !s.polygonVertices; }},
      {"strokeGradient: {palette: neon, speed: warp, pulse: 1}",
       [](const Shape& s) { return s.strokeGradient && s.strokeGradient->palette == "lumbra" && !s.strokeGradient->speed && !s.strokeGradient->pulse; }},
      {"strokeGradient: 3", [](const Shape& s) { return !s.strokeGradient; }},
      {"callout: {side: top, position: 2}", [](const Shape& s) { return !s.callout; }},
      {"callout: {side: top, unknown: 1}", [](const Shape& s) { return s.callout && s.callout->side == "top"; }},
      {"frameAspectRatio: 0", [](const Shape& s) { return !s.frameAspectRatio; }},
      {"iconRecolor: neon", [](const Shape& s) { return !s.iconRecolor; }},
      {"rackUnit: {u: 3, span: 0, device: toaster, options: {a: [1]}, labelSide: up}",
       [](const Shape& s) { return s.rackUnit && s.rackUnit->u == 3 && !s.rackUnit->span && !s.rackUnit->device && !s.rackUnit->options && !s.rackUnit->labelSide; }},
      {"rackUnit: {u: 3, hidden: 1}", [](const Shape& s) { return !s.rackUnit; }},
      {"rackModule: {slot: 65}", [](const Shape& s) { return !s.rackModule; }},
      {"rackModule: {slot: 2, type: nope, hidden: 1}", [](const Shape& s) { return s.rackModule && !s.rackModule->type && !s.rackModule->hidden; }},
      {"rackPort: {group: '', n: 1}", [](const Shape& s) { return !s.rackPort; }},
      {"rackPort: {group: g, n: 1, kind: 'seventeen chars!!', side: left}", [](const Shape& s) { return s.rackPort && !s.rackPort->kind && !s.rackPort->side; }},
      {"notation: {type: uml-class, future: 1, stereotype: s}",
       [](const Shape& s) { return s.notation && s.notation->fields.size() == 1 && s.notation->fields[0].first == "stereotype"; }},
      {"notation: {type: uml-blob}", [](const Shape& s) { return !s.notation; }},
      {"notation: {type: bpmn-task, loop: forever}", [](const Shape& s) { return !s.notation; }},
      {"notation: {type: uml-timing, timingSteps: [{state: a, duration: 0}]}", [](const Shape& s) { return !s.notation; }},
      {"notation: {type: bpmn-pool, partitions: {left: 1, extra: 2}}",
       [](const Shape& s) { return s.notation && s.notation->fields[0].second == Value(Fields{{"left", 1}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    DiagramPtr d = parseDiagram(diagramWith(std::string("[") + rect + ", " + c.field + "}]"));
    EXPECT_TRUE(c.check(onlyShape(d)));
  }
}

TEST(ParseDiagram, Transformations) {
  // Text-body fold: body becomes the label only when there is no label.
  DiagramPtr d = parseDiagram(diagramWith(
      "[{id: t1, kind: text, x: 0, y: 0, w: 1, h: 1, layer: blueprint, body: from body},"
      " {id: t2, kind: text, x: 0, y: 0, w: 1, h: 1, layer: blueprint, label: kept, body: lost},"
      " {id: t3, kind: text, x: 0, y: 0, w: 1, h: 1, layer: blueprint, label: '', body: used},"
      " {id: n1, kind: note, x: 0, y: 0, w: 1, h: 1, layer: blueprint, body: stays}]",
      "[{id: c, from: {shape: t1}, to: {shape: t2, anchor: [0.25, 1]}}]"));
  // The body becomes the label only where the label is missing or empty, as t3 shows; the note
  // shape keeps its body.
  EXPECT_EQ(d->shapes[0]->label, "from body");
  EXPECT_FALSE(d->shapes[0]->body);
  EXPECT_EQ(d->shapes[1]->label, "kept");
  EXPECT_FALSE(d->shapes[1]->body);
  EXPECT_EQ(d->shapes[2]->label, "used");
  EXPECT_EQ(d->shapes[3]->body, "stays");
  // Routing and anchors get their defaults.
  const Connector& c = *d->connectors[0];
  // A connector without routing reads as Straight, an end without an anchor as "auto", and a
  // two-number anchor becomes a Point.
  EXPECT_EQ(c.routing, Routing::Straight);
  EXPECT_EQ(std::get<std::string>(c.from.shapeEnd()->anchor), "auto");
  EXPECT_EQ(std::get<Point>(c.to.shapeEnd()->anchor), (Point{0.25, 1}));

  // Cells written as strings become records; graph keys are removed; unknown keys kept in order.
  d = parseDiagram(yaml("version: \"1.0\"\ngraph: [a -> b]\ngraphHash: '00000000'\nzeta: 1\nalpha: 2\nshapes:\n"
                        "  - {id: t, kind: table, x: 0, y: 0, w: 1, h: 1, layer: blueprint, cells: [[a, null, {text: b, "
                        "x: 1}]], future: yes}\n"));
  // graph and graphHash are removed, and the other unknown top-level keys are kept in file order,
  // zeta before alpha, not sorted. String cells become records with that text, and a null cell
  // stays empty. Unknown keys in cells and shapes go to extra.
  const Shape& table = *d->shapes[0];
  ASSERT_TRUE(table.cells);
  EXPECT_EQ((*table.cells)[0][0]->text, "a");
  EXPECT_FALSE((*table.cells)[0][1]);
  EXPECT_EQ((*table.cells)[0][2]->extra, (Fields{{"x", 1}}));
  EXPECT_EQ(table.extra, (Fields{{"future", "yes"}}));
  EXPECT_EQ(d->extra, (Fields{{"zeta", 1}, {"alpha", 2}}));
}

TEST(ParseDiagram, AssetsAndAttribution) {
  // Asset keys are 64 characters. Of the four, only the one with a lower-case key, an image MIME
  // type and valid base64 is kept; the upper-case key, text/plain and the non-base64 payload are
  // each dropped without failing the diagram. An assets value that is not a map, or one with only
  // a short key, leaves no assets at all.
  std::string good(64, 'a'), upper(64, 'A');
  DiagramPtr d = parseDiagram(yaml("version: \"1.0\"\nassets:\n  " + good + ": {mime: image/png, data: 'iV+/='}\n  " + upper +
                                   ": {mime: image/png, data: iV}\n  " + std::string(64, 'b') +
                                   ": {mime: text/plain, data: iV}\n  " + std::string(64, 'c') +
                                   ": {mime: image/png, data: 'not base64!'}\n"));
  ASSERT_TRUE(d->assets);
  EXPECT_EQ((*d->assets)->size(), 1u);
  EXPECT_TRUE((*d->assets)->contains(good));
  EXPECT_FALSE(parseDiagram(yaml("version: \"1.0\"\nassets: [1]\n"))->assets);
  EXPECT_FALSE(parseDiagram(yaml("version: \"1.0\"\nassets: {x: {mime: image/png, data: iV}}\n"))->assets);

  // Both URL fields get the same value through the two %s. http and https in any case survive,
  // while any other scheme or a scheme-relative URL becomes an empty string.
  const char* attribution = "iconAttribution: {source: vendor, iconId: i, holder: h, license: l, sourceUrl: '%s', "
                            "guidelinesUrl: '%s'}";
  struct Case {
    const char* url;
    const char* kept;
  } cases[] = {{"https://a.example/x", "https://a.example/x"},
               {"HTTP://A.EXAMPLE", "HTTP://A.EXAMPLE"},
               {"javascript:alert(1)", ""},
               {"ftp://x", ""},
               {"//example.com", ""}};
  for (const auto& c : cases) {
    // 512 bytes holds the format with the longest test URL written twice.
    char field[512];
    std::snprintf(field, sizeof field, attribution, c.url, c.url);
    DiagramPtr withIcon = parseDiagram(diagramWith(std::string("[") + rect + ", " + field + "}]"));
    const Shape& s = onlyShape(withIcon);
    EXPECT_EQ(s.iconAttribution->sourceUrl, c.kept) << c.url;
    EXPECT_EQ(s.iconAttribution->guidelinesUrl, c.kept) << c.url;
  }
}

TEST(ParseDiagram, DanglingConnectorsLoadWithOneWarning) {
  DiagnosticCapture capture;
  // Connectors to missing shapes are still loaded. findDanglingConnectors lists each one with its
  // missing ids in end order, and an end given as a point never counts. A single diagnostic line
  // names them all.
  DiagramPtr d = parseDiagram(diagramWith(std::string("[") + rect + "}]",
                                          "[{id: c1, from: {shape: r}, to: {shape: gone}},"
                                          " {id: c2, from: {shape: x}, to: {shape: y}},"
                                          " {id: c3, from: {x: 0, y: 0}, to: {shape: r}}]"));
  EXPECT_EQ(d->connectors.size(), 3u);
  EXPECT_EQ(findDanglingConnectors(*d),
            (std::vector<DanglingConnector>{{"c1", {"gone"}}, {"c2", {"x", "y"}}}));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "[lumbra] 2 connector(s) reference a missing shape and will not render: "
                                "c1 \xE2\x86\x92 gone; c2 \xE2\x86\x92 x, y");
}

TEST(ParseDiagram, PositionsAndSizesStayWhereSumsAreFinite) {
  // 1e308 is finite, but sums of such coordinates are not: the renderer wrote width="inf".
  struct Case {
    std::string shapes, connectors, message;
  };
  const std::string box = "{id: r, kind: rect, layer: blueprint, ";
  // Positions must lie within ±1e9 and sizes (w, h, fontSize, strokeWidth) within ±1e6. The same
  // limits apply to freehand points, connector ends and waypoints, and each message shows the bad
  // value in exponent form such as 1e+308.
  const Case cases[] = {
      {"[" + box + "x: 1e308, y: 0, w: 1, h: 1}]", "[]",
       "shapes.0.x: expected a position from -1e+09 to 1e+09 (got 1e+308)"},
      {"[" + box + "x: 0, y: -2e9, w: 1, h: 1}]", "[]",
       "shapes.0.y: expected a position from -1e+09 to 1e+09 (got -2e+09)"},
      {"[" + box + "x: 0, y: 0, w: 1e308, h: 1}]", "[]",
       "shapes.0.w: expected a size from -1e+06 to 1e+06 (got 1e+308)"},
      {"[" + box + "x: 0, y: 0, w: 1, h: -3e6}]", "[]",
       "shapes.0.h: expected a size from -1e+06 to 1e+06 (got -3e+06)"},
      {"[" + box + "x: 0, y: 0, w: 1, h: 1, fontSize: 1e300}]", "[]",
       "shapes.0.fontSize: expected a size from -1e+06 to 1e+06 (got 1e+300)"},
      {"[" + box + "x: 0, y: 0, w: 1, h: 1, strokeWidth: 1e12}]", "[]",
       "shapes.0.strokeWidth: expected a size from -1e+06 to 1e+06 (got 1e+12)"},
      {"[{id: p, kind: freehand, layer: blueprint, x: 0, y: 0, w: 1, h: 1, points: [{x: 0, y: 0}, {x: 1e308, "
       "y: 1}]}]",
       "[]", "shapes.0.points.1.x: expected a position from -1e+09 to 1e+09 (got 1e+308)"},
      {"[]", "[{id: c, from: {x: 0, y: 0}, to: {x: 1, y: -1e308}}]",
       "connectors.0.to.y: expected a position from -1e+09 to 1e+09 (got -1e+308)"},
      {"[]", "[{id: c, from: {x: 0, y: 0}, to: {x: 1, y: 1}, waypoints: [{x: 5e9, y: 0}]}]",
       "connectors.0.waypoints.0.x: expected a position from -1e+09 to 1e+09 (got 5e+09)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(messageOf([&] { (void)parseDiagram(diagramWith(c.shapes, c.connectors)); }),
              "Invalid diagram: " + c.message)
        << c.shapes << c.connectors;
  // The edges of the range are fine.
  const DiagramPtr edge = parseDiagram(diagramWith("[" + box + "x: -1e9, y: 1e9, w: 1e6, h: -1e6}]"));
  EXPECT_EQ(onlyShape(edge).x, -1e9);
  EXPECT_EQ(onlyShape(edge).w, 1e6);
}

TEST(ParseDiagram, RepeatedIdsKeepTheFirstRecordWithAWarning) {
  DiagnosticCapture capture;
  // Of the three shapes with id "a" only the first, at x 1, stays, and of the two connectors "c"
  // only the one labelled "first". Each duplicated id produces one warning giving the total count,
  // not one per dropped record.
  const DiagramPtr d =
      parseDiagram(diagramWith("[{id: a, kind: rect, layer: blueprint, x: 1, y: 0, w: 1, h: 1},"
                               " {id: b, kind: rect, layer: blueprint, x: 2, y: 0, w: 1, h: 1},"
                               " {id: a, kind: ellipse, layer: blueprint, x: 3, y: 0, w: 1, h: 1},"
                               " {id: a, kind: rect, layer: blueprint, x: 4, y: 0, w: 1, h: 1}]",
                               "[{id: c, from: {shape: a}, to: {shape: b}, label: first}, {id: c, from: "
                               "{shape: b}, to: {shape: a}}]"));
  ASSERT_EQ(d->shapes.size(), 2u);
  EXPECT_EQ(d->shapes[0]->id, "a");
  EXPECT_EQ(d->shapes[0]->x, 1);
  EXPECT_EQ(d->shapes[1]->id, "b");
  ASSERT_EQ(d->connectors.size(), 1u);
  EXPECT_EQ(d->connectors[0]->label, "first");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "[lumbra] 3 shapes share the id \"a\": the first is kept, the others are left out",
                "[lumbra] 2 connectors share the id \"c\": the first is kept, the others are left out"}));
  // Read again, the result is the same and says nothing more.
  DiagnosticCapture again;
  // Writing the repaired diagram back with toValue and parsing it again must neither drop more nor
  // warn again.
  const DiagramPtr twice = parseDiagram(toValue(*d));
  EXPECT_EQ(twice->shapes.size(), 2u);
  EXPECT_TRUE(again.lines().empty());
}

TEST(ParseDiagram, ParentCyclesAreBrokenWhereTheFileFirstReachesThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> shapes; // id, parent ("" for none)
    std::vector<std::string> parentsAfter;
    std::string warning;
  };
  const std::string arrow = " \xE2\x86\x92 ";
  // In a cycle, whichever member comes first in the file loses its parent, while shapes outside
  // the cycle that point into it keep theirs. In "three shapes", x comes first in the file but is
  // not in the cycle, so c is the one cut. With no cycle nothing is warned.
  const Case cases[] = {
      {"own parent",
       {{"a", "a"}, {"b", "a"}},
       {"", "a"},
       "[lumbra] shapes form a parent cycle (a" + arrow +
           "a): a, the first of them in the file, loses its parent"},
      {"two shapes",
       {{"a", "b"}, {"b", "a"}},
       {"", "a"},
       "[lumbra] shapes form a parent cycle (a" + arrow + "b" + arrow +
           "a): a, the first of them in the file, loses its parent"},
      {"three shapes",
       {{"x", ""}, {"c", "a"}, {"a", "b"}, {"b", "c"}},
       {"", "", "b", "c"},
       "[lumbra] shapes form a parent cycle (c" + arrow + "a" + arrow + "b" + arrow +
           "c): c, the first of them in the file, loses its parent"},
      {"reached from outside the cycle",
       {{"d", "a"}, {"a", "b"}, {"b", "a"}},
       {"a", "", "a"},
       "[lumbra] shapes form a parent cycle (a" + arrow + "b" + arrow +
           "a): a, the first of them in the file, loses its parent"},
      {"no cycle", {{"a", "b"}, {"b", "c"}, {"c", ""}}, {"b", "c", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string shapes = "[";
    // Each record ends with a comma, and the last comma is then overwritten to close the list.
    for (const auto& [id, parent] : c.shapes)
      shapes += "{id: " + id + ", kind: rect, layer: blueprint, x: 0, y: 0, w: 1, h: 1" +
                (parent.empty() ? "" : ", parent: " + parent) + "},";
    shapes.back() = ']';
    DiagnosticCapture capture;
    const DiagramPtr d = parseDiagram(diagramWith(shapes));
    std::vector<std::string> parents;
    // A missing parent is compared as "", so the expected lists can hold both cases.
    for (const auto& s : d->shapes) parents.push_back(s->parent.value_or(""));
    EXPECT_EQ(parents, c.parentsAfter) << c.name;
    EXPECT_EQ(capture.lines(),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.name;
  }
}

TEST(ParseFragmentAndShapes, EntryPoints) {
  // A fragment keeps connectors whose shape is absent, an empty map gives an empty fragment, and a
  // root that is not a map is an issue. parseShapes reads a bare list, so its issue paths start at
  // the list index, as "0.fontSize", with no "shapes." prefix.
  Fragment f = parseFragment(yaml(std::string("shapes: [") + rect + "}]\nconnectors: [{id: c, from: {shape: nowhere}, "
                                  "to: {x: 1, y: 2}}]\n"));
  EXPECT_EQ(f.shapes.size(), 1u);
  EXPECT_EQ(f.connectors.size(), 1u);
  EXPECT_FALSE(f.assets);
  EXPECT_TRUE(parseFragment(yaml("{}")).shapes.empty());
  EXPECT_FALSE(issuesOf([] { (void)parseFragment(yaml("[1]")); }).empty());

  EXPECT_EQ(parseShapes(yaml(std::string("[") + rect + "}]")).size(), 1u);
  auto issues = issuesOf([] { (void)parseShapes(yaml(std::string("[") + rect + ", fontSize: big}]")); });
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(formatPath(issues[0].path), "0.fontSize");
}

TEST(ToValue, RecordsRoundTrip) {
  // A shape carrying most optional records, including unknown keys inside them, and a connector
  // with a point end and markers must have the same content after toValue and a second parse.
  DiagramPtr d = parseDiagram(diagramWith(
      std::string("[") + rect +
          ", label: L, strokeGradient: {palette: podium, pulse: true, hue: 1}, autoSize: fit, points: [{x: 1, y: 2}], "
          "cells: [[a, null]], iconConstraints: {lockColors: true, lockAspect: false, lockRotation: true, x: 1}, "
          "rack: {units: 2, y: 1}, rackUnit: {u: 1, options: {p: 1}}, rackPort: {group: g, n: 2}, rackModule: {slot: 1}, "
          "notation: {type: flow-or, orientation: vertical}, callout: {tip: -0.5}, textDirection: vertical}]",
      "[{id: c, from: {shape: r, anchor: [0, 1], note: x}, to: {x: 1, y: 2, dangling: true}, fromMarker: slash, "
      "bidirectional: true}]"));
  DiagramPtr again = parseDiagram(toValue(*d));
  EXPECT_TRUE(sameContent(*d, *again));
}

TEST(NewId, Format) {
  // An id is the prefix, a hyphen and eight lower-case hex digits, so "rect" gives 13 characters;
  // two calls give different ids.
  std::string id = newId("rect");
  ASSERT_EQ(id.size(), 13u);
  EXPECT_TRUE(id.starts_with("rect-"));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(newId("c"), newId("c"));
}

TEST(EmptyDiagram, IsAFreshDefault) {
  // Each call builds a separate diagram object with title "untitled", fidelity 1.0 and no shapes,
  // connectors, annotations or assets.
  DiagramPtr a = emptyDiagram(), b = emptyDiagram();
  EXPECT_NE(a, b);
  EXPECT_EQ(a->meta.title, "untitled");
  EXPECT_EQ(a->meta.defaults->fidelity, 1.0);
  EXPECT_TRUE(a->shapes.empty() && a->connectors.empty() && a->annotations.empty() && !a->assets);
}

// The text-shape rules with a measurer that reports 7 units per character and 16 per line.
class TextShapes : public ::testing::Test {
protected:
  // Fake measurer: the text is 7 units wide per byte. When a wrap width is given and exceeded, the
  // line count is the width divided by the wrap width, rounded up, and the returned width is
  // capped at the wrap width. For example, "abcd" measures 28 by 16. Every request is recorded so
  // tests can inspect what was asked.
  TextMeasurer measure = [this](const TextMeasureRequest& r) -> std::optional<TextSize> {
    requests.push_back(r);
    double width = 7.0 * static_cast<double>(r.text.size());
    double lines = 1;
    if (r.wrapWidth && width > *r.wrapWidth) lines = std::ceil(width / *r.wrapWidth);
    return TextSize{r.wrapWidth ? std::min(width, *r.wrapWidth) : width, 16 * lines};
  };

  /// A text shape 100 × 10 unless `extra` gives its own size.
  static ShapePtr text(std::string_view extra) {
    // The size is added only when extra does not set one; " w:" matches the ", w: ..." that
    // callers write.
    std::string size = extra.find(" w:") == std::string_view::npos ? ", w: 100, h: 10" : "";
    return parseShapes(readYaml("[{id: t, kind: text, x: 0, y: 0, layer: blueprint" + size + std::string(extra) +
                                "}]"))[0];
  }
  std::vector<TextMeasureRequest> requests;
};

TEST_F(TextShapes, NormalizeSizesByMode) {
  struct Case {
    const char* fields;
    double w, h;
  } cases[] = {
      {", label: abcd, autoSize: true", 28 + 8 + 24, 16},
      {", label: abcdefghijklmnopqrstuvwxyz, autoSize: false", 100, 32},
      {", label: abcd, autoSize: fit, minH: 40", 100, 40},
      {", label: abcd, autoSize: true, textDirection: vertical", 28 + 8, 16},
      {", label: abcd", 100, 10},
      {", body: abcd, autoSize: true", 60, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    ShapePtr s = normalizeTextShape(text(c.fields), measure);
    EXPECT_EQ(s->w, c.w);
    EXPECT_EQ(s->h, c.h);
  }
  // Wrapping never goes below two font sizes.
  (void)normalizeTextShape(text(", label: x, autoSize: false, w: 10, h: 10, fontSize: 20"), measure);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().wrapWidth, 40);
  EXPECT_EQ(requests.back().fontWeight, 500);
  EXPECT_EQ(requests.back().fontFamily, "var(--font-body)");
}

TEST_F(TextShapes, UnchangedWhenNothingToDo) {
  // When the shape needs no change, the same pointer comes back. This holds for a plain label
  // without autoSize, a shape already at its fitted 60 by 16, a shape that is not text, and a call
  // with no measurer.
  ShapePtr plain = text(", label: abcd");
  EXPECT_EQ(normalizeTextShape(plain, measure), plain);
  ShapePtr sized = text(", label: abcd, autoSize: true, w: 60, h: 16");
  EXPECT_EQ(normalizeTextShape(sized, measure), sized);
  ShapePtr other = parseShapes(readYaml(std::string("[") + rect + ", body: b}]"))[0];
  EXPECT_EQ(normalizeTextShape(other, measure), other);
  ShapePtr auto_ = text(", label: abcd, autoSize: true");
  EXPECT_EQ(normalizeTextShape(auto_, nullptr), auto_); // nothing measures: nothing to fit
}

TEST_F(TextShapes, RefitOnFontChange) {
  // For a fit shape, a font-size patch gains w and h from measuring again at the new size: "abcd"
  // at 28 plus 8 gives w 36, with h 16. A patch that already sets w is returned as given, and a
  // shape with autoSize true is not refit here.
  ShapePtr fitShape = text(", label: abcd, autoSize: fit");
  const Shape& fit = *fitShape;
  Value patch = refitTextOnFontChange(fit, Fields{{"fontSize", 20}}, measure);
  EXPECT_EQ(patch, Value(Fields{{"fontSize", 20}, {"w", 36}, {"h", 16}}));
  EXPECT_EQ(requests.back().fontSize, 20);
  Value withSize = Fields{{"fontSize", 20}, {"w", 5}};
  EXPECT_EQ(refitTextOnFontChange(fit, withSize, measure), withSize);
  Value other = Fields{{"fontSize", 20}};
  EXPECT_EQ(refitTextOnFontChange(*text(", label: abcd, autoSize: true"), other, measure), other);
}

} // namespace
} // namespace lumbra
