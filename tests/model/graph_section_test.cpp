/*
 * Tests for the diagram's text graph section: each connector between two shapes becomes one edge
 * line that names its shapes by unique display names. The section has a hash, and
 * `applyGraphEdits` parses an edited section back into the diagram. Shapes and connectors are
 * built from designated-initializer specs, and `errorOf` turns a failed load into its message. The
 * edit tests check which records are reused by pointer, how new shapes are named, placed and given
 * z values, how labels and markers are rewritten, and that deletions happen only when the supplied
 * hash still matches the diagram's current section.
 */
#include "model/graph_section.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra {
namespace {

using ::testing::ElementsAre;

// The default width 140 and height 64 are the size `applyGraphEdits` gives the shapes it creates.
struct ShapeSpec {
  std::string id{};
  std::optional<std::string> label{};
  std::optional<std::string> body{};
  double x = 0, y = 0, w = 140, h = 64;
  std::optional<double> z{};
};

ShapePtr shapeOf(const ShapeSpec& spec) {
  auto s = std::make_shared<Shape>();
  s->id = spec.id;
  s->label = spec.label;
  s->body = spec.body;
  s->x = spec.x;
  s->y = spec.y;
  s->w = spec.w;
  s->h = spec.h;
  s->z = spec.z;
  return s;
}

ShapePtr labelled(const std::string& id, const std::string& label, double x = 0, double y = 0) {
  return shapeOf({.id = id, .label = label, .x = x, .y = y});
}

// `extra` carries free-form fields; "bidirectional" is one that `graphGlyph` consults.
struct LinkSpec {
  std::string id{}, from{}, to{};
  std::optional<std::string> label{};
  std::optional<Marker> fromMarker{}, toMarker{};
  Fields extra{};
  std::optional<double> z{};
};

// Both ends are attached to shapes with the anchor "auto", the same ends `applyGraphEdits` gives
// the connectors it creates.
ConnectorPtr linkOf(const LinkSpec& spec) {
  auto c = std::make_shared<Connector>();
  c->id = spec.id;
  c->from.end = ShapeEnd{spec.from, std::string("auto")};
  c->to.end = ShapeEnd{spec.to, std::string("auto")};
  c->label = spec.label;
  c->fromMarker = spec.fromMarker;
  c->toMarker = spec.toMarker;
  c->extra = spec.extra;
  c->z = spec.z;
  return c;
}

// Unlike the assets tests, this starts from a default-constructed diagram.
DiagramPtr diagramOf(ShapeList shapes, ConnectorList connectors = {}) {
  auto d = std::make_shared<Diagram>();
  d->shapes = std::move(shapes);
  d->connectors = std::move(connectors);
  return d;
}

// The map form of an entry, with the edge line as the single key and the label as its value.
Value entryMap(const std::string& edge, Value label) { return Value(Fields{{edge, std::move(label)}}); }

// The saved two-rectangle diagram: Start -> End labelled "go".
DiagramPtr startEnd() {
  // The two z values are 1 and 2 and the connector has none.
  return diagramOf(
      {shapeOf({.id = "rect-5e6f7a8b", .label = "Start", .x = 100, .y = 100, .z = 1}),
       shapeOf({.id = "rect-0c1d2e3f", .label = "End", .x = 360, .y = 100, .z = 2})},
      {linkOf({.id = "c-9a8b7c6d", .from = "rect-5e6f7a8b", .to = "rect-0c1d2e3f", .label = "go"})});
}

// Returns the error text, or "(no error)" when the edits apply.
std::string errorOf(const DiagramPtr& d, const Value& graph, const Value* hash = nullptr) {
  try {
    (void)applyGraphEdits(d, &graph, hash);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// ---------------------------------------------------------------------------------------------

TEST(GraphHash, KnownValues) {
  EXPECT_EQ(graphHash(Value(ValueList{})), "811c9dc5");
  // A labelled edge appears in its map form, so this is the hash of the saved example's section.
  EXPECT_EQ(graphHash(Value(ValueList{entryMap("Start -> End", "go")})), "87b7249c");
}

TEST(GraphHash, SavedExampleDiagram) {
  auto d = startEnd();
  Value section = graphSection(*d);
  EXPECT_EQ(section, Value(ValueList{entryMap("Start -> End", "go")}));
  EXPECT_EQ(graphHash(section), "87b7249c");
  // The section of an empty diagram is an empty list and hashes like one.
  EXPECT_EQ(graphHash(graphSection(*diagramOf({}))), "811c9dc5");
}

TEST(GraphHash, IndependentOfConnectorOrderButSectionFollowsIt) {
  // "Ç😀" needs no quoting, so this also checks that names outside ASCII are written as they are.
  std::vector<ShapePtr> shapes{labelled("a", "A"), labelled("b", "B"), labelled("c", "Ç😀")};
  auto ab = linkOf({.id = "1", .from = "a", .to = "b"});
  auto bc = linkOf({.id = "2", .from = "b", .to = "c", .label = "x"});
  auto ca = linkOf({.id = "3", .from = "c", .to = "a", .toMarker = Marker::None});
  auto d1 = diagramOf(shapes, {ab, bc, ca});
  auto d2 = diagramOf(shapes, {ca, ab, bc});
  EXPECT_EQ(graphHash(graphSection(*d1)), graphHash(graphSection(*d2)));
  // `d2` lists `ca` first, and its None end marker with no label gives a plain "--" line.
  EXPECT_EQ(graphSection(*d2).asList().front(), Value("Ç😀 -- A"));
  // A changed label does change the hash.
  auto d3 = diagramOf(shapes, {ab, linkOf({.id = "2", .from = "b", .to = "c", .label = "y"}), ca});
  EXPECT_NE(graphHash(graphSection(*d1)), graphHash(graphSection(*d3)));
}

// ---------------------------------------------------------------------------------------------

TEST(DisplayNames, BaseNames) {
  struct Case {
    ShapeSpec shape;
    std::string expected;
  };
  const std::string x40(40, 'x');
  const std::vector<Case> cases{
      {{.id = "s", .label = "  Start \t"}, "Start"},
      {{.id = "s", .label = "   ", .body = "  first \t  line  \nsecond"}, "first line"},
      {{.id = "s", .body = x40}, x40},
      {{.id = "s", .body = x40 + "y"}, std::string(39, 'x') + "…"},
      // The cut counts UTF-16 units and never splits a character: 38 + 2 units would pass 39.
      {{.id = "s", .body = std::string(38, 'x') + "😀yy"}, std::string(38, 'x') + "…"},
      {{.id = "s", .body = std::string(37, 'x') + "😀yy"}, std::string(37, 'x') + "😀…"},
      {{.id = "s", .body = std::string(38, 'x') + "😀"}, std::string(38, 'x') + "😀"},
      {{.id = "s", .body = "\nsecond line"}, "s"},
      {{.id = "rect-1", .label = ""}, "rect-1"},
  };
  for (const auto& c : cases) {
    auto d = diagramOf({shapeOf(c.shape)});
    EXPECT_THAT(displayNames(*d), ElementsAre(c.expected)) << c.expected;
  }
}

// When base names clash, each shape gets " #" plus the last four characters of its id; if those
// clash too, the shapes move to six characters; an exact name already in use gets " (2)".
TEST(DisplayNames, UniquenessRules) {
  struct Case {
    std::string what;
    std::vector<ShapePtr> shapes;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"shared base names take id suffixes",
       {labelled("db-1111aaaa", "DB"), labelled("db-2222bbbb", "DB"), labelled("x", "Other")},
       {"DB #aaaa", "DB #bbbb", "Other"}},
      {"a taken 4-character suffix moves on to 6",
       {labelled("p-0000abcd", "N"), labelled("q-1200abcd", "N")},
       {"N #abcd", "N #00abcd"}},
      {"a base name equal to another shape's id",
       {labelled("alpha", "beta"), labelled("beta", "Beta shape")},
       {"beta #lpha", "Beta shape"}},
      {"a base name equal to its own id is kept", {shapeOf({.id = "solo"})}, {"solo"}},
      {"a base name already given out",
       {labelled("n1", "N #ab"), labelled("ab", "N"), labelled("cd", "N")},
       {"N #ab", "N #ab (2)", "N #cd"}},
  };
  for (const auto& c : cases) {
    auto d = diagramOf(c.shapes);
    EXPECT_EQ(displayNames(*d), c.expected) << c.what;
  }
}

TEST(GraphNames, Quoting) {
  struct Case {
    std::string name, written;
  };
  // A name is quoted when it holds a colon, an edge operator, a line break or leading or trailing
  // space (a no-break space counts), or when it is empty. Inside quotes, quotes and backslashes
  // are escaped. A lone hyphen, angle brackets or a backslash do not force quotes.
  const std::vector<Case> cases{
      {"Web server", "Web server"},
      {"a-b <c>", "a-b <c>"},
      {"host:8080", "\"host:8080\""},
      {"a -> b", "\"a -> b\""},
      {"a<-b", "\"a<-b\""},
      {"a--b", "\"a--b\""},
      {"two\nlines", "\"two\nlines\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {" padded", "\" padded\""},
      {"padded\u00a0", "\"padded\u00a0\""},
      {"", "\"\""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteGraphName(c.name), c.written) << c.name;
}

TEST(GraphGlyph, Markers) {
  struct Case {
    std::optional<Marker> from, to;
    Fields extra;
    std::string glyph;
  };
  // The "to" end gives an arrow for no marker, Arrow, Triangle or HollowTriangle, and none for
  // None or Dot. The "from" end adds "<" only when the "to" end already has an arrow, and
  // "bidirectional" in `extra` decides between "<->" and "--".
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, {}, "->"},
      {std::nullopt, Marker::None, {}, "--"},
      {std::nullopt, Marker::Triangle, {}, "->"},
      {std::nullopt, Marker::HollowTriangle, {}, "->"},
      {std::nullopt, Marker::Dot, {}, "--"},
      {Marker::Arrow, std::nullopt, {}, "<->"},
      {Marker::HollowTriangle, Marker::Triangle, {}, "<->"},
      {Marker::Arrow, Marker::None, {}, "--"},
      {Marker::Diamond, Marker::Arrow, {}, "->"},
      {std::nullopt, Marker::None, {{"bidirectional", true}}, "<->"},
      {std::nullopt, Marker::None, {{"bidirectional", false}}, "--"},
  };
  for (const auto& c : cases) {
    auto link =
        linkOf({.id = "c", .from = "a", .to = "b", .fromMarker = c.from, .toMarker = c.to, .extra = c.extra});
    EXPECT_EQ(graphGlyph(*link), c.glyph)
        << toJson(Value(c.extra)) << " " << static_cast<int>(c.from.value_or(Marker::Slash));
  }
}

TEST(GraphSection, CoversOnlyConnectorsBetweenExistingShapes) {
  // One end is a free point, so this connector has no place in the section.
  auto free = std::make_shared<Connector>();
  free->id = "free";
  free->from.end = ShapeEnd{"a", std::string("auto")};
  free->to.end = FreeEnd{{5, 5}, std::nullopt};
  auto d = diagramOf({labelled("a", "Host: main"), labelled("b", "B")},
                     {linkOf({.id = "1", .from = "a", .to = "b", .label = ""}), free,
                      linkOf({.id = "2", .from = "a", .to = "gone"}),
                      linkOf({.id = "3", .from = "b", .to = "a", .label = "x: y"})});
  // The empty label gives a plain line; the connector to "gone" has no existing target and is left
  // out; the colon in the shape name forces quotes, while the colon in the label does not.
  EXPECT_EQ(graphSection(*d),
            Value(ValueList{Value("\"Host: main\" -> B"), entryMap("B -> \"Host: main\"", "x: y")}));
}

// ---------------------------------------------------------------------------------------------

TEST(GraphEdits, ParseErrors) {
  struct Case {
    Value entry;
    std::string message;
  };
  // Each message repeats the entry as JSON (or as its text for strings), followed by the reason;
  // multi-key and non-scalar map entries, non-text scalars, unbalanced quotes, missing spaces
  // around operators and blank node references each get their own wording.
  const std::vector<Case> cases{
      {Value(Fields{{"a -> b", "x"}, {"c -> d", "y"}}),
       R"(Invalid graph entry: {"a -> b":"x","c -> d":"y"} - one edge per line)"},
      {Value(Fields{}), R"(Invalid graph entry: {} - one edge per line)"},
      {entryMap("a -> b", Value(ValueList{1})),
       R"(Invalid graph entry: {"a -> b":[1]} - the label must be a scalar ("a -> b: label"); check its indentation)"},
      {entryMap("a -> b", Value(Fields{{"k", 1}})),
       R"(Invalid graph entry: {"a -> b":{"k":1}} - the label must be a scalar ("a -> b: label"); check its indentation)"},
      {Value(5), R"(Invalid graph entry: 5 - expected "<node> -> <node>: label")"},
      {Value(), R"(Invalid graph entry: null - expected "<node> -> <node>: label")"},
      {Value(ValueList{"a -> b"}), R"(Invalid graph entry: ["a -> b"] - expected "<node> -> <node>: label")"},
      {Value(R"("A -> B)"), R"(Invalid graph entry (unterminated quote): "A -> B)"},
      {Value(R"("A\" -> B)"), R"(Invalid graph entry (unterminated quote): "A\" -> B)"},
      {Value(R"(A -> "B)"), R"(Invalid graph entry (unterminated quote): A -> "B)"},
      {Value(R"("A" B)"),
       R"(Invalid graph entry: "A" B - expected an operator (->, --, <->) after the quoted reference)"},
      {Value("A->B"), R"(Invalid graph entry: A->B - expected "<node> -> <node>" (also: --, <->, <-))"},
      {Value("A => B"), R"(Invalid graph entry: A => B - expected "<node> -> <node>" (also: --, <->, <-))"},
      {Value(" -> B"),
       R"(Invalid graph entry (missing node reference):  -> B - expected "<node> -> <node>: label")"},
      {Value("A -> "),
       R"(Invalid graph entry (missing node reference): A ->  - expected "<node> -> <node>: label")"},
      {Value("A -> : x"),
       R"(Invalid graph entry (missing node reference): A -> : x - expected "<node> -> <node>: label")"},
      {entryMap("A -- ", "x"),
       R"(Invalid graph entry (missing node reference): A --  - expected "<node> -> <node>: label")"},
      {Value(R"(A -> "B" C)"), R"(Invalid graph entry (unexpected text after quoted reference): A -> "B" C)"},
  };
  for (const auto& c : cases) {
    // A valid entry first: one bad entry fails the whole load.
    EXPECT_EQ(errorOf(diagramOf({}), Value(ValueList{Value("X -> Y"), c.entry})), c.message);
  }
  // The section itself must be a list; a single string or a map is rejected.
  EXPECT_EQ(errorOf(diagramOf({}), Value("A -> B")),
            R"(graph: must be a list of edge lines ("a -> b: label"))");
  EXPECT_EQ(errorOf(diagramOf({}), Value(Fields{{"A -> B", "x"}})),
            R"(graph: must be a list of edge lines ("a -> b: label"))");
}

// Both a missing section and a null one return the same diagram pointer.
TEST(GraphEdits, AbsentOrNullGraphChangesNothing) {
  auto d = startEnd();
  EXPECT_EQ(applyGraphEdits(d, nullptr, nullptr), d);
  Value null;
  EXPECT_EQ(applyGraphEdits(d, &null, nullptr), d);
}

// New ids are the lower-cased labels; B sits 120 to the right of A's right edge (120 + 140 + 120 =
// 380); z counts up past the largest value in use, shapes first and then the connector.
TEST(GraphEdits, EdgeInEmptyDiagramCreatesShapesAndConnector) {
  auto d = diagramOf({});
  Value graph(ValueList{"A -> B"});
  auto out = applyGraphEdits(d, &graph, nullptr);
  ASSERT_EQ(out->shapes.size(), 2u);
  const Shape& a = *out->shapes[0];
  const Shape& b = *out->shapes[1];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.kind, ShapeKind::Rect);
  EXPECT_EQ(a.label, "A");
  EXPECT_EQ(a.layer, Layer::Blueprint);
  EXPECT_EQ(std::vector<double>({a.x, a.y, a.w, a.h}), std::vector<double>({120, 120, 140, 64}));
  EXPECT_EQ(a.z, 1);
  EXPECT_EQ(b.id, "b");
  EXPECT_EQ(std::vector<double>({b.x, b.y, b.w, b.h}), std::vector<double>({380, 120, 140, 64}));
  EXPECT_EQ(b.z, 2);
  ASSERT_EQ(out->connectors.size(), 1u);
  const Connector& c = *out->connectors[0];
  EXPECT_EQ(c.id, "c-a-b");
  EXPECT_EQ(c.from, (Endpoint{ShapeEnd{"a", std::string("auto")}, {}}));
  EXPECT_EQ(c.to, (Endpoint{ShapeEnd{"b", std::string("auto")}, {}}));
  EXPECT_EQ(c.fromMarker, std::nullopt);
  EXPECT_EQ(c.toMarker, Marker::Arrow);
  EXPECT_EQ(c.routing, Routing::Straight);
  EXPECT_EQ(c.layer, Layer::Blueprint);
  EXPECT_EQ(c.z, 3);
  EXPECT_EQ(c.label, std::nullopt);
  // The section written for the result is exactly the input list again.
  EXPECT_EQ(graphSection(*out), graph);
}

TEST(GraphEdits, AddingALineToASavedFile) {
  auto d = startEnd();
  Value hash("87b7249c");
  // The first entry matches the saved connector; only the second line is new.
  Value graph(ValueList{entryMap("Start -> End", "go"), "Start -- End"});
  auto out = applyGraphEdits(d, &graph, &hash);
  ASSERT_NE(out, d);
  EXPECT_EQ(out->shapes, d->shapes); // the very same shape records
  ASSERT_EQ(out->connectors.size(), 2u);
  EXPECT_EQ(out->connectors[0], d->connectors[0]);
  const Connector& added = *out->connectors[1];
  // Connector ids join "c-" with the shape ids, not with the display names.
  EXPECT_EQ(added.id, "c-rect-5e6f7a8b-rect-0c1d2e3f");
  EXPECT_EQ(added.fromMarker, std::nullopt);
  EXPECT_EQ(added.toMarker, Marker::None);
  // 3 is one more than the largest z in use (the shapes' 1 and 2).
  EXPECT_EQ(added.z, 3);
  EXPECT_EQ(graphGlyph(added), "--");
}

TEST(GraphEdits, UnchangedSectionReturnsTheSameDiagram) {
  // Names that need quotes, escapes, id suffixes or trimming, a padded label, a "<->" connector
  // and a self-loop are all round-tripped to check that nothing counts as a change.
  auto d = diagramOf(
      {labelled("a", "Host: main", 0, 0), labelled("b", " spaced "), labelled("db-1111aaaa", "DB"),
       labelled("db-2222bbbb", "DB"), labelled("q", "say \"hi\" \\o/"), labelled("arrow", "x -> y")},
      {linkOf({.id = "1", .from = "a", .to = "b", .label = "l: 1"}),
       linkOf({.id = "2", .from = "db-1111aaaa", .to = "db-2222bbbb", .fromMarker = Marker::Arrow}),
       linkOf({.id = "3", .from = "q", .to = "arrow", .toMarker = Marker::None}),
       linkOf({.id = "4", .from = "arrow", .to = "a", .label = "  padded  "}),
       linkOf({.id = "5", .from = "a", .to = "a"})});
  Value graph = graphSection(*d);
  Value hash(graphHash(graph));
  // The result is the same pointer whether or not a hash is given.
  EXPECT_EQ(applyGraphEdits(d, &graph, &hash), d);
  EXPECT_EQ(applyGraphEdits(d, &graph, nullptr), d);
}

TEST(GraphEdits, DeletedLineRemovesConnectorOnlyWithAHash) {
  auto d = diagramOf({labelled("a", "A"), labelled("b", "B")}, {linkOf({.id = "1", .from = "a", .to = "b"}),
                                                                linkOf({.id = "2", .from = "b", .to = "a"})});
  Value hash(graphHash(graphSection(*d)));
  Value graph(ValueList{"B -> A"});
  // The "A -> B" line is missing and the hash matches, so connector 1 is deleted and connector 2
  // is kept as the same record.
  auto out = applyGraphEdits(d, &graph, &hash);
  ASSERT_EQ(out->connectors.size(), 1u);
  EXPECT_EQ(out->connectors[0], d->connectors[1]);
  // Without a hash the section only adds and relabels.
  EXPECT_EQ(applyGraphEdits(d, &graph, nullptr), d);
  // A hash that is not text cannot be checked and does not authorise deletions either.
  Value numericHash(81199);
  EXPECT_EQ(applyGraphEdits(d, &graph, &numericHash), d);
}

TEST(GraphEdits, StaleSectionIsIgnoredWithAWarning) {
  // The section and hash still describe the saved file, but the connector now draws "--", so the
  // diagram's current section no longer hashes to the stored value.
  auto saved = startEnd();
  // The connector's end marker was edited in the file; graph and hash still describe "->".
  auto edited = std::make_shared<Connector>(*saved->connectors[0]);
  edited->toMarker = Marker::None;
  auto d = diagramOf(saved->shapes, {edited});
  Value hash("87b7249c");
  Value graph(ValueList{entryMap("Start -> End", "go"), "Start -> Other"});
  DiagnosticCapture capture;
  // Because of the mismatch the extra "Start -> Other" line is not applied, and a single
  // diagnostic line is written.
  EXPECT_EQ(applyGraphEdits(d, &graph, &hash), d);
  EXPECT_THAT(capture.lines(), ElementsAre("[lumbra] graph section is stale (connectors were edited without "
                                           "regenerating it) - ignoring graph edits for this load"));
  // A bad entry still fails the load before the hash is checked.
  EXPECT_EQ(errorOf(d, Value(ValueList{"A->B"}), &hash),
            R"(Invalid graph entry: A->B - expected "<node> -> <node>" (also: --, <->, <-))");
}

TEST(GraphEdits, AmbiguousAndSuffixedReferences) {
  auto d = diagramOf({labelled("db-1111aaaa", "DB"), labelled("db-2222bbbb", "DB"), labelled("app", "App")});
  // The error lists the suffixed names that would tell the shapes apart.
  EXPECT_EQ(errorOf(d, Value(ValueList{"App -> DB"})),
            "Graph reference \"DB\" is ambiguous - 2 shapes share that name. Use one of: DB #aaaa, DB #bbbb "
            "(or a shape id).");
  // A suffixed display name and a raw shape id both resolve to existing shapes, so no shapes are
  // created.
  Value graph(ValueList{"App -> DB #bbbb", "app -> db-1111aaaa"});
  auto out = applyGraphEdits(d, &graph, nullptr);
  EXPECT_EQ(out->shapes, d->shapes);
  ASSERT_EQ(out->connectors.size(), 2u);
  EXPECT_EQ(out->connectors[0]->id, "c-app-db-2222bbbb");
  EXPECT_EQ(out->connectors[1]->id, "c-app-db-1111aaaa");
}

TEST(GraphEdits, EntryForms) {
  struct Case {
    Value entry;
    std::string from, to;
    std::optional<std::string> label;
    std::string glyph;
  };
  // Shapes x ("X") and y ("Y"); unknown references create shapes with the reference as label.
  const std::vector<Case> cases{
      {Value("X <- Y: x"), "y", "x", "x", "->"},
      {Value("X <-> Y"), "x", "y", std::nullopt, "<->"},
      {Value("X -- Y:  "), "x", "y", std::nullopt, "--"},
      {Value("  X   ->   Y : a: b "), "x", "y", "a: b", "->"},
      {entryMap("X -> Y", "go"), "x", "y", "go", "->"},
      {entryMap("X -> Y", ""), "x", "y", std::nullopt, "->"},
      {entryMap("X -> Y", 2.5), "x", "y", "2.5", "->"},
      {entryMap("X -> Y", true), "x", "y", "true", "->"},
      {entryMap("X -> Y: z", Value()), "x", "y", "z", "->"},        // null value: like a string
      {entryMap("X -> host:80", "up"), "x", "host-80", "up", "->"}, // colons belong to the key
      {Value(R"("X"->"Y": hi)"), "x", "y", "hi", "->"},
      {Value(R"("a \"q\"" -- "b\\c")"), "a-q", "b-c", std::nullopt, "--"},
      {entryMap(R"("X" -> "Y": colon)", "map"), "x", "y", "map", "->"},
      {Value("X - Y -> Z"), "x-y", "z", std::nullopt, "->"},
  };
  // `d` is never changed, so every case starts from the two shapes alone.
  auto d = diagramOf({labelled("x", "X"), labelled("y", "Y", 0, 200)});
  for (const auto& c : cases) {
    Value graph(ValueList{c.entry});
    auto out = applyGraphEdits(d, &graph, nullptr);
    ASSERT_EQ(out->connectors.size(), 1u) << toJson(c.entry);
    const Connector& link = *out->connectors[0];
    EXPECT_EQ(link.from.shapeEnd()->shape, c.from) << toJson(c.entry);
    EXPECT_EQ(link.to.shapeEnd()->shape, c.to) << toJson(c.entry);
    EXPECT_EQ(link.label, c.label) << toJson(c.entry);
    EXPECT_EQ(graphGlyph(link), c.glyph) << toJson(c.entry);
  }
  // The created shapes keep the exact reference as their label.
  Value graph(ValueList{Value(R"("a \"q\"" -- "b\\c")")});
  auto out = applyGraphEdits(d, &graph, nullptr);
  // Indexes 2 and 3 are the two created shapes, which come after x and y.
  EXPECT_EQ(out->shapes[2]->label, "a \"q\"");
  EXPECT_EQ(out->shapes[3]->label, "b\\c");
}

TEST(GraphEdits, PlacementIdsAndZ) {
  // Existing shapes: smallest x 50, lowest bottom edge 300; the largest z is 7 (on a connector).
  auto d =
      diagramOf({shapeOf({.id = "hub", .label = "Hub", .x = 200, .y = 100, .z = 3}),
                 shapeOf({.id = "low", .label = "Low", .x = 50, .y = 236}), labelled("a", "Taken A", 300, 0)},
                {linkOf({.id = "c-hub-low", .from = "hub", .to = "low", .z = 7})});
  // The shape A resolves to has the label "A" and is new; "hub -> low" appears twice, so the first
  // line reuses the existing connector and the second creates another; "?!" gives no usable id.
  Value graph(ValueList{"Hub -> A", "Hub -> B", "C -> Hub", "Free -> Other", "Loop -> Loop", "hub -> low",
                        "hub -> low", "?! -> Hub"});
  auto out = applyGraphEdits(d, &graph, nullptr);
  struct Expected {
    std::string id, label;
    double x, y, z;
  };
  const std::vector<Expected> expected{
      {"a-2", "A", 460, 100, 8},        // after Hub, first on that side
      {"b", "B", 460, 188, 9},          // after Hub, second
      {"c", "C", -60, 100, 10},         // before Hub
      {"free", "Free", 50, 396, 11},    // free: smallest x, bottom + 96
      {"other", "Other", 310, 396, 12}, // after Free
      {"loop", "Loop", 50, 484, 13},    // second free shape; the loop reuses it
      {"node", "?!", -60, 188, 14},     // before Hub, second on that side
  };
  ASSERT_EQ(out->shapes.size(), 3 + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Shape& s = *out->shapes[3 + i];
    EXPECT_EQ(s.id, expected[i].id);
    EXPECT_EQ(s.label, expected[i].label) << s.id;
    EXPECT_EQ(s.x, expected[i].x) << s.id;
    EXPECT_EQ(s.y, expected[i].y) << s.id;
    EXPECT_EQ(s.z, expected[i].z) << s.id;
  }
  std::vector<std::string> ids;
  for (const auto& c : out->connectors) ids.push_back(c->id);
  EXPECT_THAT(ids, ElementsAre("c-hub-low", "c-hub-a-2", "c-hub-b", "c-c-hub", "c-free-other", "c-loop-loop",
                               "c-hub-low-2", "c-node-hub"));
  // The seven new shapes take z 8 to 14, so the eight new connectors (the first line reuses an
  // existing one) start at 15 and end at 21.
  EXPECT_EQ(out->connectors[1]->z, 15);
  EXPECT_EQ(out->connectors.back()->z, 21);
}

TEST(GraphEdits, RelabelAndRestyleMatchedConnectors) {
  // `keep` and `relabel` join the same shapes with the same glyph and differ only by label.
  auto keep = linkOf({.id = "k", .from = "a", .to = "b", .label = "same"});
  auto relabel = linkOf({.id = "r", .from = "a", .to = "b", .label = "old"});
  auto unlabel = linkOf({.id = "u", .from = "b", .to = "a", .label = "gone"});
  auto restyle = linkOf({.id = "s",
                         .from = "b",
                         .to = "b",
                         .fromMarker = Marker::Dot,
                         .extra = {{"bidirectional", true}, {"hop", true}}});
  auto d = diagramOf({labelled("a", "A"), labelled("b", "B")}, {keep, relabel, unlabel, restyle});
  Value hash(graphHash(graphSection(*d)));
  Value graph(ValueList{"A -> B: new", "A -> B: same", "B -> A", "B -> B"});
  // Matching is shown here by the results: "A -> B: same" keeps `keep` untouched, so the first
  // line relabels `relabel`.
  auto out = applyGraphEdits(d, &graph, &hash);
  ASSERT_EQ(out->connectors.size(), 4u);
  EXPECT_EQ(out->connectors[0], keep);
  EXPECT_EQ(out->connectors[1]->id, "r");
  EXPECT_EQ(out->connectors[1]->label, "new");
  EXPECT_EQ(out->connectors[2]->id, "u");
  // A line without a label removes the existing label.
  EXPECT_EQ(out->connectors[2]->label, std::nullopt);
  const Connector& s = *out->connectors[3];
  // The "->" line changes the glyph from "<->", so the markers are reset to the "->" defaults and
  // "bidirectional" is dropped while the other extra fields stay.
  EXPECT_EQ(s.fromMarker, std::nullopt);
  EXPECT_EQ(s.toMarker, Marker::Arrow);
  EXPECT_EQ(s.extra, (Fields{{"hop", true}}));

  struct Case {
    std::string line;
    std::optional<Marker> from, to;
  };
  const std::vector<Case> cases{
      {"A <-> B", Marker::Arrow, Marker::Arrow},
      {"A -> B", std::nullopt, Marker::Arrow},
      {"A -- B", Marker::Circle, Marker::Slash}, // same glyph: the markers stay
  };
  auto plain =
      linkOf({.id = "p", .from = "a", .to = "b", .fromMarker = Marker::Circle, .toMarker = Marker::Slash});
  // One connector drawing "--", with Circle and Slash markers that only the "--" line leaves in
  // place.
  auto d2 = diagramOf(d->shapes, {plain});
  for (const auto& c : cases) {
    Value g(ValueList{Value(c.line)});
    auto o = applyGraphEdits(d2, &g, nullptr);
    ASSERT_EQ(o->connectors.size(), 1u) << c.line;
    EXPECT_EQ(o->connectors[0]->fromMarker, c.from) << c.line;
    EXPECT_EQ(o->connectors[0]->toMarker, c.to) << c.line;
  }
}

} // namespace
} // namespace lumbra
