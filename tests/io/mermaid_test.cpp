/*
 * Exercises the Mermaid importer with GoogleTest, from text to placed drawing. parseFlowchart
 * turns text into a Flowchart of nodes, links and subgraphs, and cleanLabel and nodeSize shape
 * labels and boxes. convertFlowchart lays the chart out as shapes and connectors, and
 * prepareInsertion and importMermaid place that output into an existing diagram through the editor
 * store. Most tests loop over a table of cases and stream the input into each failed expectation,
 * so the failure names its case. Small helpers look up nodes, links and shapes by id.
 */
#include "../editor/fixture.hpp"
#include "../model/error_message.hpp"
#include "editor/actions.hpp"
#include "geometry/primitives.hpp"
#include "io/mermaid_import.hpp"
#include "io/mermaid_parse.hpp"
#include "model/lumbra_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace lumbra::mermaid {
namespace {

using test::messageOf;

// Linear scan that returns the first link with these exact ends, or nullptr. The pointer stays
// valid only while the chart it points into is alive and unchanged.
const Link* findLink(const Flowchart& c, const std::string& from, const std::string& to) {
  for (const auto& l : c.links)
    if (l.from == from && l.to == to) return &l;
  return nullptr;
}
// Same first-match search by node id. Callers dereference the result directly where the node must
// exist.
const Node* findNode(const Flowchart& c, const std::string& id) {
  for (const auto& n : c.nodes)
    if (n.id == id) return &n;
  return nullptr;
}
// Searches converted shapes by id and returns the raw pointer owned by the ShapePtr in the vector.
const Shape* findShape(const std::vector<ShapePtr>& shapes, const std::string& id) {
  for (const auto& s : shapes)
    if (s->id == id) return s.get();
  return nullptr;
}

// ---- links -----------------------------------------------------------------------------------

TEST(MermaidLinks, OperatorsLabelsAndChains) {
  // One link that a line should produce, in the order the parser emits them. fromArrow and toArrow
  // mark an arrowhead at each end.
  struct Expected {
    std::string from, to;
    // Empty when the link has no text, as in plain A --> B.
    std::optional<std::string> label;
    bool dashed, thick, fromArrow, toArrow;
  };
  struct Case {
    const char* line;
    std::vector<Expected> links;
  };
  // Each operator form maps to a set of flags. Dots give dashed, equals signs give thick, a
  // leading < gives fromArrow and a trailing > gives toArrow. Triple dashes, dots or equals
  // without > have no arrows.
  const Case cases[] = {
      {"A -->|yes| B", {{"A", "B", "yes", false, false, false, true}}},
      {"A -- yes --> B", {{"A", "B", "yes", false, false, false, true}}},
      {"A -->|\"yes\"| B", {{"A", "B", "yes", false, false, false, true}}},
      {"A -- \"yes\" --> B", {{"A", "B", "yes", false, false, false, true}}},
      {"A --> B --> C",
       {{"A", "B", {}, false, false, false, true}, {"B", "C", {}, false, false, false, true}}},
      {"A <--> B", {{"A", "B", {}, false, false, true, true}}},
      {"A -.-> B", {{"A", "B", {}, true, false, false, true}}},
      {"A ==> B", {{"A", "B", {}, false, true, false, true}}},
      {"A --- B", {{"A", "B", {}, false, false, false, false}}},
      {"A -.- B", {{"A", "B", {}, true, false, false, false}}},
      {"A === B", {{"A", "B", {}, false, true, false, false}}},
      {"A <-.-> B", {{"A", "B", {}, true, false, true, true}}},
      {"A <==> B", {{"A", "B", {}, false, true, true, true}}},
      // Operators between two nodes merge: dashed, thick and arrows from any of them.
      {"A --- -.-> B", {{"A", "B", {}, true, false, false, true}}},
      {"A === --> B", {{"A", "B", {}, false, true, false, true}}},
      {"A -->|first| -->|second| B", {{"A", "B", "first", false, false, false, true}}},
      // Without spaces the id stops where an operator begins; ids may hold single hyphens.
      {"A-->B", {{"A", "B", {}, false, false, false, true}}},
      {"node-1-->|x|node-2", {{"node-1", "node-2", "x", false, false, false, true}}},
      {"A---B", {{"A", "B", {}, false, false, false, false}}},
      // Text between an open operator and the next one is the label, also when it has spaces.
      {"A -- two words --> B", {{"A", "B", "two words", false, false, false, true}}},
      {"A == heavy ==> B", {{"A", "B", "heavy", false, true, false, true}}},
      {"A -. maybe .-> B", {{"A", "B", "maybe", true, false, false, true}}},
      {"A[Start] -->|go| B{Is it valid?}", {{"A", "B", "go", false, false, false, true}}},
      // A node with no operator after it is not linked; neither is a lone operator.
      {"A --> B C", {{"A", "B", {}, false, false, false, true}}},
      {"--> A", {}},
  };
  for (const auto& c : cases) {
    // The header makes the text a flowchart, and the trailing Z line keeps at least one node in
    // every chart, whatever the case line yields.
    const Flowchart chart = parseFlowchart(std::string("flowchart TD\n") + c.line + "\nZ");
    // ASSERT stops this case before it indexes links past the end when the count is off.
    ASSERT_EQ(chart.links.size(), c.links.size()) << c.line;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const Link& got = chart.links[i];
      const Expected& want = c.links[i];
      EXPECT_EQ(got.from, want.from) << c.line;
      EXPECT_EQ(got.to, want.to) << c.line;
      EXPECT_EQ(got.label, want.label) << c.line;
      EXPECT_EQ(got.dashed, want.dashed) << c.line;
      EXPECT_EQ(got.thick, want.thick) << c.line;
      EXPECT_EQ(got.fromArrow, want.fromArrow) << c.line;
      EXPECT_EQ(got.toArrow, want.toArrow) << c.line;
    }
  }
}

// [*] marks a state diagram's start or end. It becomes no node, and any transition touching it is
// dropped, so only Idle remains and there is no link.
TEST(MermaidLinks, StartStateIsNotANode) {
  const Flowchart chart = parseFlowchart("stateDiagram-v2\n  [*] --> Idle\n");
  ASSERT_EQ(chart.nodes.size(), 1u);
  EXPECT_EQ(chart.nodes[0].id, "Idle");
  EXPECT_TRUE(chart.links.empty());
  // A transition's text after a colon adds no nodes.
  const Flowchart moves = parseFlowchart("stateDiagram\nIdle --> Moving : start\nMoving --> [*]");
  EXPECT_EQ(moves.nodes.size(), 2u);
  // Only Idle --> Moving survives; Moving --> [*] is dropped like the start transition above.
  ASSERT_EQ(moves.links.size(), 1u);
}

// ---- nodes -----------------------------------------------------------------------------------

TEST(MermaidNodes, ShapesLabelsAndClasses) {
  struct Case {
    const char* line;
    std::string label;
    NodeKind kind;
    // Set only for the two bracket forms that say so: true for (text) and false for [[text]].
    // Every other shape leaves it empty.
    std::optional<bool> rounded;
    std::optional<std::string> className;
  };
  // Brackets choose the kind: double parentheses give an ellipse, braces and double braces a
  // diamond, and every other form falls back to a rectangle. Labels are trimmed, unquoted and
  // cleaned, a bare id is its own label, and :::name sets the class.
  const Case cases[] = {
      {"A((Round))", "Round", NodeKind::Ellipse, {}, {}},
      {"A{Decide}", "Decide", NodeKind::Diamond, {}, {}},
      {"A{{Hexagon}}", "Hexagon", NodeKind::Diamond, {}, {}},
      {"A(Soft)", "Soft", NodeKind::Rect, true, {}},
      {"A[[Sub]]", "Sub", NodeKind::Rect, false, {}},
      {"A[(Store)]", "Store", NodeKind::Rect, {}, {}},
      {"A[/Lean/]", "Lean", NodeKind::Rect, {}, {}},
      {"A[\\Back\\]", "Back", NodeKind::Rect, {}, {}},
      {"A>Flag]", "Flag", NodeKind::Rect, {}, {}},
      {"A[  spaced  ]", "spaced", NodeKind::Rect, {}, {}},
      {"A[\"quoted\"]", "quoted", NodeKind::Rect, {}, {}},
      {"A[\"holds ] a bracket\"]", "holds ] a bracket", NodeKind::Rect, {}, {}},
      {"A[one<br>two<br/>three]", "one\ntwo\nthree", NodeKind::Rect, {}, {}},
      {"A[Box]:::warm", "Box", NodeKind::Rect, {}, "warm"},
      {"A:::cold", "A", NodeKind::Rect, {}, "cold"},
      {"A", "A", NodeKind::Rect, {}, {}},
  };
  for (const auto& c : cases) {
    // Each line ends in a semicolon, so the parser must drop the statement separator before it
    // reads the node.
    const Flowchart chart = parseFlowchart(std::string("graph LR\n") + c.line + ";\n");
    ASSERT_EQ(chart.nodes.size(), 1u) << c.line;
    const Node& n = chart.nodes[0];
    EXPECT_EQ(n.id, "A") << c.line;
    EXPECT_EQ(n.label, c.label) << c.line;
    EXPECT_EQ(n.kind, c.kind) << c.line;
    EXPECT_EQ(n.rounded, c.rounded) << c.line;
    EXPECT_EQ(n.className, c.className) << c.line;
  }
}

TEST(MermaidNodes, RepeatedDefinitionsUpdateAndLinkEndsAreCompleted) {
  const Flowchart chart = parseFlowchart("flowchart TD\n"
                                         "A --> B\n"
                                         "subgraph S\n"
                                         "  B(Second)\n"
                                         "  C\n"
                                         "end\n"
                                         "subgraph T\n"
                                         "  B{Third}\n"
                                         "end\n"
                                         "X[unclosed --> A\n");
  // B is defined three times, and the last definition replaces label and kind. Since {Third} says
  // nothing about rounding, the true set by (Second) is cleared.
  const Node* b = findNode(chart, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->label, "Third");
  EXPECT_EQ(b->kind, NodeKind::Diamond);
  EXPECT_EQ(b->rounded, std::nullopt);
  EXPECT_EQ(b->subgraph, "S"); // set when first given, not moved later
  EXPECT_EQ(findNode(chart, "C")->subgraph, "S");
  // A is only referenced by a link outside any subgraph, so it has no subgraph and its id doubles
  // as its label.
  EXPECT_EQ(findNode(chart, "A")->subgraph, std::nullopt);
  EXPECT_EQ(findNode(chart, "A")->label, "A");
  // "X[unclosed" cannot be read; "unclosed --> A" still links.
  EXPECT_EQ(findNode(chart, "X"), nullptr);
  EXPECT_NE(findLink(chart, "unclosed", "A"), nullptr);
}

TEST(MermaidNodes, LabelCleanUp) {
  struct Case {
    const char* raw;
    std::string clean;
  };
  // Block tags such as p, div, li and headings end a line, and inline tags are dropped with their
  // attributes. Named and numeric entities become UTF-8 characters, but numeric ones that are not
  // valid code points stay as written. Runs of breaks keep at most one empty line, so four br tags
  // give two newlines. Breaks and spaces at both ends are trimmed, and angle brackets that form no
  // tag and unknown entity names pass through.
  const Case cases[] = {
      {"a<br>b", "a\nb"},
      {"a<BR />b", "a\nb"},
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"<div>x</div>y", "x\ny"},
      {"<li>item</li><h3>head</h3>", "item\nhead"},
      {"<b>bold</b> and <i class=\"x\">it</i>", "bold and it"},
      {"&amp; &lt;tag&gt; &quot;q&quot;", "& <tag> \"q\""},
      {"a&nbsp;b", "a\xC2\xA0"
                   "b"},
      {"&#65;&#233;&#128512;", "A\xC3\xA9\xF0\x9F\x98\x80"},
      {"&#55357;&#0;&#1114112;", "&#55357;&#0;&#1114112;"}, // a surrogate, zero and beyond Unicode stay text
      {"a<br><br><br><br>b", "a\n\nb"},
      {"  <br>padded<br>  ", "padded"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"&copy;", "&copy;"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanLabel(c.raw), c.clean) << c.raw;
}

TEST(MermaidNodes, Sizes) {
  struct Case {
    const char* label;
    NodeKind kind;
    double w, h;
  };
  // Widths are whole numbers: 31 characters give 251.2, which is expected as 251. The 44-character
  // label would need 44 × 7.2 + 28 = 344.8 by the same rule, and the expected 280 and 350 show
  // rectangles and diamonds stopping short of that. Short and empty labels land on 160 by 64 for
  // rectangles, and a third line adds 14 to the height.
  const Case cases[] = {
      {"Round", NodeKind::Ellipse, 184, 64},
      {"Decide", NodeKind::Diamond, 200, 74},
      {"A label of exactly thirty chars", NodeKind::Rect, 251, 64}, // 31 × 7.2 + 28 = 251.2
      {"a very long label that goes on and on and on", NodeKind::Rect, 280, 64},
      {"a very long label that goes on and on and on", NodeKind::Diamond, 350, 74},
      {"a very long label that goes on and on and on and on", NodeKind::Ellipse, 322, 64},
      {"one\ntwo", NodeKind::Rect, 160, 64},
      {"one\ntwo\nthree", NodeKind::Rect, 160, 78},
      {"\xC3\xA9t\xC3\xA9", NodeKind::Rect, 160, 64},
      {"", NodeKind::Rect, 160, 64},
  };
  for (const auto& c : cases) {
    const Size s = nodeSize(c.label, c.kind);
    // Exact comparison works because every expected size is a whole number.
    EXPECT_EQ(s.width, c.w) << c.label;
    EXPECT_EQ(s.height, c.h) << c.label;
  }
}

// ---- statements ------------------------------------------------------------------------------

TEST(MermaidStatements, SubgraphsNestAndCarryTheirMembers) {
  // Covers a bracketed title with an entity, a direction line inside a subgraph, nesting, a quoted
  // name, an unquoted name with two spaces, a reopened subgraph and one left without end.
  const Flowchart chart = parseFlowchart("flowchart LR\n"
                                         "  subgraph one [First &amp; best]\n"
                                         "    direction TB\n"
                                         "    a1 --> a2\n"
                                         "    subgraph inner\n"
                                         "      b1\n"
                                         "    end\n"
                                         "  end\n"
                                         "  subgraph \"Two words\"\n"
                                         "    c1\n"
                                         "  end\n"
                                         "  subgraph three  four\n"
                                         "  end\n"
                                         "  subgraph one\n"
                                         "    a3\n"
                                         "  end\n"
                                         "  a2 --> c1\n"
                                         "  subgraph open\n"
                                         "    d1\n");
  // Six subgraph statements give five entries: reopening one adds no entry, and the unclosed open
  // still counts.
  ASSERT_EQ(chart.subgraphs.size(), 5u);
  // Subgraph fields are id, label, parent and direction. The inner direction TB stays on the
  // subgraph, and the chart keeps LR.
  EXPECT_EQ(chart.subgraphs[0], (Subgraph{"one", "First & best", {}, "TB"}));
  EXPECT_EQ(chart.subgraphs[1], (Subgraph{"inner", "inner", "one", {}}));
  // A quoted name serves as both id and label, spaces and all.
  EXPECT_EQ(chart.subgraphs[2], (Subgraph{"Two words", "Two words", {}, {}}));
  // Spaces in an unquoted name become a single underscore in the id, while the label keeps them as
  // written.
  EXPECT_EQ(chart.subgraphs[3], (Subgraph{"three_four", "three  four", {}, {}}));
  EXPECT_EQ(chart.subgraphs[4], (Subgraph{"open", "open", {}, {}}));
  EXPECT_EQ(findNode(chart, "a1")->subgraph, "one");
  EXPECT_EQ(findNode(chart, "b1")->subgraph, "inner");
  EXPECT_EQ(findNode(chart, "c1")->subgraph, "Two words");
  // a3 joins one through the reopened block, as if it had been written in the first.
  EXPECT_EQ(findNode(chart, "a3")->subgraph, "one");
  EXPECT_EQ(findNode(chart, "d1")->subgraph, "open");
  EXPECT_EQ(chart.direction, Direction::LR);
}

TEST(MermaidStatements, ClassesAndStyles) {
  const Flowchart chart =
      parseFlowchart("flowchart TD\n"
                     "  classDef hot fill:#f96,STROKE:#333,stroke-width:4px,color:#fff,font-size:9px\n"
                     "  classDef cold fill:rgb(0, 0, 255)\n"
                     "  A:::hot --> B\n"
                     "  B --> C\n"
                     "  class B,C cold\n"
                     "  class A cold\n"
                     "  style A stroke:#000\n"
                     "  style C stroke-width:wide\n"
                     "  linkStyle 0 stroke:#f00\n"
                     "  click A callback\n");
  // The suffix wins over a class statement; the style statement lies on top.
  EXPECT_EQ(styleOf(chart, *findNode(chart, "A")), (Style{"#f96", "#000", 4.0, "#fff"}));
  // B and C get cold from the comma-separated class statement, which carries only a fill. C's
  // stroke-width of wide is not a number and gives no width.
  EXPECT_EQ(styleOf(chart, *findNode(chart, "B")), (Style{"rgb(0, 0, 255)", {}, {}, {}}));
  EXPECT_EQ(styleOf(chart, *findNode(chart, "C")), (Style{"rgb(0, 0, 255)", {}, {}, {}}));
  EXPECT_EQ(chart.nodes.size(), 3u); // linkStyle and click add nothing
}

TEST(MermaidStatements, FencesCommentsAndFrontMatter) {
  // Leading spaces, the fence lines, front matter between --- lines, blank lines and %% comment
  // lines are all skipped around the header, and a semicolon after the header is allowed.
  const Flowchart chart = parseFlowchart("  ```mermaid\n"
                                         "---\n"
                                         "title: Example\n"
                                         "---\n"
                                         "\n"
                                         "%% a comment line\n"
                                         "graph RL;\n"
                                         "  A --> B %% trailing comment --> C\n"
                                         "```  \n");
  EXPECT_EQ(chart.direction, Direction::RL);
  // The trailing comment cuts off --> C, which leaves one link and two nodes.
  ASSERT_EQ(chart.links.size(), 1u);
  EXPECT_EQ(chart.nodes.size(), 2u);
}

TEST(MermaidStatements, Errors) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Expected when no header line is found, including when unclosed front matter swallows the
  // header.
  const std::string header =
      "Could not find a Mermaid diagram header (expected `flowchart`, `graph`, or `stateDiagram`).";
  // Builds the message for a diagram word the importer recognises but does not convert. The word
  // is echoed back with any suffix such as -v2.
  const auto unsupported = [](const std::string& word) {
    return "Mermaid '" + word +
           "' diagrams aren't supported in the basic importer - the AI importer in Kestrune handles those.";
  };
  // Text counts as empty when nothing is left after fences and whitespace are removed. A valid
  // header followed only by comments, classDef lines or an empty subgraph yields no nodes or edges
  // and gets its own message.
  const Case cases[] = {
      {"", "Mermaid source is empty."},
      {"   \n\t\n", "Mermaid source is empty."},
      {"```mermaid\n\n```", "Mermaid source is empty."},
      {"sequenceDiagram\n  A->>B: hi", unsupported("sequenceDiagram")},
      {"gantt\n  title A plan", unsupported("gantt")},
      {"%% note\npie title Pets", unsupported("pie")},
      {"classDiagram-v2\n", unsupported("classDiagram-v2")},
      {"hello\nA --> B", header},
      {"---\ntitle: never closed\nflowchart TD\nA --> B", header},
      {"flowchart TD\n%% only a comment\nclassDef x fill:#fff", "No Mermaid nodes or edges were recognised."},
      {"graph\nsubgraph S\nend", "No Mermaid nodes or edges were recognised."},
  };
  // Compares the message of the error the parse raises. The (void) discards the chart it would
  // otherwise return.
  for (const auto& c : cases)
    EXPECT_EQ(messageOf([&] { (void)parseFlowchart(c.text); }), c.message) << c.text;
}

TEST(MermaidStatements, LabelNodesFold) {
  struct Case {
    const char* name;
    const char* body;
    std::size_t nodes;
    std::vector<std::pair<std::string, std::string>> links;
    std::optional<std::string> label; // of the first link
  };
  // A rectangle node with one link in and one link out folds into a single link when its label is
  // only punctuation or it has a class such as edge-label or x-portLabel. A class-marked node
  // gives its text to the link. A class that only contains that name, a second incoming link, a
  // link back to its own source, membership in a subgraph or a non-rectangular shape each keep the
  // node.
  const Case cases[] = {
      {"punctuation", "A --> L[ - ] --> B", 2, {{"A", "B"}}, {}},
      {"labelled by class", "A --> L[yes]:::edge-label --> B", 2, {{"A", "B"}}, "yes"},
      {"class statement", "A --> L[no] --> B\nclass L x-portLabel", 2, {{"A", "B"}}, "no"},
      {"class not a whole word", "A --> L[yes]:::myedge-label --> B", 3, {{"A", "L"}, {"L", "B"}}, {}},
      {"chain of two folds", "A --> L1[.] --> L2[ · ] --> B", 2, {{"A", "B"}}, {}},
      {"two links in", "A --> L[-]\nC --> L\nL --> B", 4, {{"A", "L"}, {"C", "L"}, {"L", "B"}}, {}},
      {"back to its source", "A --> L[-] --> A", 2, {{"A", "L"}, {"L", "A"}}, {}},
      {"inside a subgraph", "subgraph S\nL[-]\nend\nA --> L --> B", 3, {{"A", "L"}, {"L", "B"}}, {}},
      {"not a rectangle", "A --> L((-)) --> B", 3, {{"A", "L"}, {"L", "B"}}, {}},
  };
  for (const auto& c : cases) {
    const Flowchart chart = parseFlowchart(std::string("flowchart TD\n") + c.body);
    // Each folded node lowers the count by one.
    EXPECT_EQ(chart.nodes.size(), c.nodes) << c.name;
    ASSERT_EQ(chart.links.size(), c.links.size()) << c.name;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(chart.links[i].from, c.links[i].first) << c.name;
      EXPECT_EQ(chart.links[i].to, c.links[i].second) << c.name;
    }
    // Every case expects at least one link, so links[0] exists here.
    EXPECT_EQ(chart.links[0].label, c.label) << c.name;
  }
  // The folded link takes dash and thickness from either half, the start arrow from the first
  // and the end arrow from the second.
  const Flowchart merged = parseFlowchart("flowchart TD\nA <-.- L[ - ] ==> B");
  ASSERT_EQ(merged.links.size(), 1u);
  // Link fields in order are from, to, label, dashed, thick, fromArrow and toArrow. Dashed comes
  // from -.- and thick from ==>.
  EXPECT_EQ(merged.links[0], (Link{"A", "B", {}, true, true, false, true}));
}

// ---- conversion ------------------------------------------------------------------------------

TEST(MermaidConversion, ShapesConnectorsAndContainers) {
  // Nests one subgraph in another and joins a rounded start to a decision with a thick link. It
  // also adds a dashed labelled link and a plain one that leave the subgraphs, plus a style line.
  const Converted c = convertFlowchart(parseFlowchart("flowchart TD\n"
                                                      "  subgraph outer [Outer]\n"
                                                      "    A(Start) ==> B{Check}\n"
                                                      "    subgraph inner\n"
                                                      "      C((Done))\n"
                                                      "    end\n"
                                                      "  end\n"
                                                      "  B -.->|no| D\n"
                                                      "  B --> C\n"
                                                      "  style D fill:#eee\n"));
  // Shape ids prefix node ids with mmd- and subgraph ids with mmd-sg-.
  const Shape* outer = findShape(c.shapes, "mmd-sg-outer");
  const Shape* inner = findShape(c.shapes, "mmd-sg-inner");
  ASSERT_TRUE(outer && inner);
  EXPECT_EQ(c.shapes[0]->id, "mmd-sg-outer"); // containers first
  EXPECT_EQ(outer->kind, ShapeKind::Container);
  EXPECT_EQ(outer->label, "Outer");
  EXPECT_EQ(outer->strokeStyle, StrokeStyle::Dashed);
  // Subgraph containers get a dashed outline and a faint translucent grey fill.
  EXPECT_EQ(outer->fill, "rgba(127, 127, 127, 0.08)");
  EXPECT_EQ(inner->parent, "mmd-sg-outer");
  const Shape* a = findShape(c.shapes, "mmd-A");
  const Shape* b = findShape(c.shapes, "mmd-B");
  const Shape* done = findShape(c.shapes, "mmd-C");
  const Shape* d = findShape(c.shapes, "mmd-D");
  ASSERT_TRUE(a && b && done && d);
  // The rounded (Start) node gets corner radius 12, while the diamond has none. The label also
  // fills the shape body.
  EXPECT_EQ(a->cornerRadius, 12);
  EXPECT_EQ(a->label, "Start");
  EXPECT_EQ(a->body, "Start");
  EXPECT_EQ(a->parent, "mmd-sg-outer");
  // Each node's parent is the container of its innermost subgraph. D lies outside all subgraphs,
  // so it has no parent and takes its fill from the style line.
  EXPECT_EQ(done->parent, "mmd-sg-inner");
  EXPECT_EQ(done->kind, ShapeKind::Ellipse);
  EXPECT_EQ(b->kind, ShapeKind::Diamond);
  EXPECT_EQ(b->cornerRadius, std::nullopt);
  EXPECT_EQ(d->parent, std::nullopt);
  EXPECT_EQ(d->fill, "#eee");
  // Node positions come out of layout as whole numbers.
  for (const Shape* s : {a, b, done, d}) {
    EXPECT_EQ(s->x, std::round(s->x));
    EXPECT_EQ(s->y, std::round(s->y));
  }
  // Containers hold their members with room to spare: 12 at the sides, the header strip above.
  const auto holds = [](const Shape& box, const Shape& s, double top) {
    return s.x >= box.x + 12 && s.x + s.w <= box.x + box.w - 12 && s.y >= box.y + top &&
           s.y + s.h <= box.y + box.h - 12;
  };
  EXPECT_TRUE(holds(*outer, *a, 36));
  EXPECT_TRUE(holds(*outer, *b, 36));
  EXPECT_TRUE(holds(*inner, *done, 36));
  // The inner container sits inside the outer one with the same margins as a node.
  EXPECT_TRUE(holds(*outer, *inner, 36));

  // One connector per link in source order, with ids counting up from mmd-c-0.
  ASSERT_EQ(c.connectors.size(), 3u);
  const Connector& thick = *c.connectors[0];
  EXPECT_EQ(thick.id, "mmd-c-0");
  // Connectors are curved, a thick link gets stroke width 2.4, and the ends of a link with no
  // parallel twin anchor at auto.
  EXPECT_EQ(thick.routing, Routing::Curved);
  EXPECT_EQ(thick.strokeWidth, 2.4);
  EXPECT_EQ(thick.fromMarker, Marker::None);
  EXPECT_EQ(thick.toMarker, Marker::Arrow);
  EXPECT_EQ(thick.from.shapeEnd()->shape, "mmd-A");
  EXPECT_EQ(thick.from.shapeEnd()->anchor, (std::variant<std::string, Point>(std::string("auto"))));
  const Connector& dashed = *c.connectors[1];
  EXPECT_EQ(dashed.style, StrokeStyle::Dashed);
  EXPECT_EQ(dashed.label, "no");
  // Dashed links carry no width override, and plain links have no stroke style at all.
  EXPECT_EQ(dashed.strokeWidth, std::nullopt);
  EXPECT_EQ(c.connectors[2]->style, std::nullopt);
}

TEST(MermaidConversion, ParallelLinksSpreadOverTheFacingSides) {
  struct Case {
    const char* header;
    Point from1, to1, from2, to2;
  };
  const double third = 1.0 / 3, twoThirds = 2.0 / 3;
  // A --> B and B --> A form a parallel pair, so each gets explicit anchors at one third and two
  // thirds. These sit on y = 1 and y = 0 for vertical layouts and on x = 1 and x = 0 for
  // horizontal ones, while B --> C keeps auto. Reversed directions expect the same points as their
  // forward ones.
  const Case cases[] = {
      {"flowchart TD", {third, 1}, {third, 0}, {twoThirds, 1}, {twoThirds, 0}},
      {"flowchart BT", {third, 1}, {third, 0}, {twoThirds, 1}, {twoThirds, 0}},
      {"graph LR", {1, third}, {0, third}, {1, twoThirds}, {0, twoThirds}},
      {"graph RL", {1, third}, {0, third}, {1, twoThirds}, {0, twoThirds}},
  };
  for (const auto& c : cases) {
    const Converted out =
        convertFlowchart(parseFlowchart(std::string(c.header) + "\nA --> B\nB --> A\nB --> C"));
    ASSERT_EQ(out.connectors.size(), 3u);
    using Anchor = std::variant<std::string, Point>;
    EXPECT_EQ(out.connectors[0]->from.shapeEnd()->anchor, Anchor(c.from1)) << c.header;
    EXPECT_EQ(out.connectors[0]->to.shapeEnd()->anchor, Anchor(c.to1)) << c.header;
    EXPECT_EQ(out.connectors[1]->from.shapeEnd()->anchor, Anchor(c.from2)) << c.header;
    EXPECT_EQ(out.connectors[1]->to.shapeEnd()->anchor, Anchor(c.to2)) << c.header;
    // B --> A keeps B as its from shape while taking the two-thirds anchors.
    EXPECT_EQ(out.connectors[1]->from.shapeEnd()->shape, "mmd-B");
    EXPECT_EQ(out.connectors[2]->from.shapeEnd()->anchor, Anchor(std::string("auto"))) << c.header;
  }
}

TEST(MermaidConversion, LabelsMoveOffShapesInTheWay) {
  // A → B → C in one column and a labelled A → C beside it: the straight line from A to C runs
  // through B, so the label moves along it to a free place.
  const Converted c =
      convertFlowchart(parseFlowchart("flowchart TD\nA --> B --> C\nA -->|long label here| C\n"
                                      "D -->|free| E"));
  const Shape* a = findShape(c.shapes, "mmd-A");
  const Shape* b = findShape(c.shapes, "mmd-B");
  const Shape* cc = findShape(c.shapes, "mmd-C");
  ASSERT_TRUE(a && b && cc);
  const Connector& across = *c.connectors[2];
  ASSERT_EQ(across.label, "long label here");
  // Where the label would sit in the middle (auto ends: A's bottom and C's top).
  const Point from{a->x + a->w / 2, a->y + a->h}, to{cc->x + cc->w / 2, cc->y};
  const auto boxAt = [&](double t) {
    // 15 characters at 7.2 each plus 20 gives a box 128 wide and 34 high, centred on the point a
    // fraction t along the straight line.
    const double w = 15 * 7.2 + 12 + 8, h = 18 + 8 + 8;
    return Box{from.x + (to.x - from.x) * t - w / 2, from.y + (to.y - from.y) * t - h / 2, w, h};
  };
  // Axis-aligned overlap test between that label box and B.
  const auto hitsB = [&](double t) {
    const Box l = boxAt(t);
    return l.x < b->x + b->w && b->x < l.x + l.w && l.y < b->y + b->h && b->y < l.y + l.h;
  };
  // Confirms that B really blocks the midpoint, so the next check tests a moved label.
  ASSERT_TRUE(hitsB(0.5));
  ASSERT_TRUE(across.labelPosition.has_value());
  // labelPosition holds that fraction t, chosen so the label box clears B.
  EXPECT_FALSE(hitsB(*across.labelPosition));
  EXPECT_EQ(c.connectors[3]->labelPosition, std::nullopt); // the middle is free
}

TEST(MermaidConversion, ResultDiagramIsAValidDocument) {
  const DiagramPtr d = mermaidDiagram("flowchart LR\nA[Start] --> B{Is it valid?}\nB -->|Yes| C[Process]\n"
                                      "B -->|No| D[Reject]\nC --> E((End))\nD --> E");
  EXPECT_EQ(d->meta.title, "Imported from Mermaid");
  ASSERT_TRUE(d->meta.defaults.has_value());
  // The imported diagram carries defaults with fidelity 1, one shape per node A to E, one
  // connector per link, and no annotations.
  EXPECT_EQ(d->meta.defaults->fidelity, 1);
  EXPECT_EQ(d->shapes.size(), 5u);
  EXPECT_EQ(d->connectors.size(), 5u);
  EXPECT_TRUE(d->annotations.empty());
  // Written and read back, nothing changes.
  const Workspace ws{"tab-1", {Tab{"tab-1", d}}};
  const Workspace back = readWorkspaceText(serializeWorkspace(ws));
  EXPECT_TRUE(sameContent(*back.tabs[0].diagram, *d));
}

// ---- insertion -------------------------------------------------------------------------------

TEST(MermaidInsertion, PlacedBelowTheDrawingInsideOneWrapper) {
  const DiagramPtr current = test::diagramWith({test::rect("r1", 300, 400, 100, 100)}); // ends at y = 500
  const Converted in =
      prepareInsertion("flowchart TD\nsubgraph S\nA --> B\nend\nB --> C", *current, "ab12cd34");
  ASSERT_FALSE(in.shapes.empty());
  // The wrapper container comes first and sits at top level; every other shape follows it.
  const Shape& wrapper = *in.shapes[0];
  EXPECT_EQ(wrapper.id, "mmd-import-ab12cd34");
  EXPECT_EQ(wrapper.kind, ShapeKind::Container);
  EXPECT_EQ(wrapper.label, "Imported from Mermaid");
  EXPECT_EQ(wrapper.strokeStyle, StrokeStyle::Dashed);
  EXPECT_EQ(wrapper.parent, std::nullopt);
  // Bounds of everything except the wrapper.
  double top = INFINITY, left = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (std::size_t i = 1; i < in.shapes.size(); ++i) {
    const Shape& s = *in.shapes[i];
    top = std::min(top, s.y);
    left = std::min(left, s.x);
    right = std::max(right, s.x + s.w);
    bottom = std::max(bottom, s.y + s.h);
    EXPECT_TRUE(s.id.ends_with("-ab12cd34")) << s.id;
  }
  // The drawing ends at y 500, so content starts 160 lower at 660 and the wrapper 40 above that at
  // 620. Horizontally, content starts at 80 and the wrapper at 40, and the wrapper's size adds 40
  // of padding on each side.
  EXPECT_EQ(top, 660);
  EXPECT_EQ(left, 80);
  EXPECT_EQ(wrapper.y, 620);
  EXPECT_EQ(wrapper.x, 40);
  EXPECT_EQ(wrapper.w, right - left + 80);
  EXPECT_EQ(wrapper.h, bottom - top + 80);
  // Shapes that were top level now hang from the wrapper, and nested ones keep their renamed
  // container.
  EXPECT_EQ(findShape(in.shapes, "mmd-sg-S-ab12cd34")->parent, "mmd-import-ab12cd34");
  EXPECT_EQ(findShape(in.shapes, "mmd-A-ab12cd34")->parent, "mmd-sg-S-ab12cd34");
  EXPECT_EQ(findShape(in.shapes, "mmd-C-ab12cd34")->parent, "mmd-import-ab12cd34");
  ASSERT_EQ(in.connectors.size(), 2u);
  EXPECT_EQ(in.connectors[0]->id, "mmd-c-0-ab12cd34");
  EXPECT_EQ(in.connectors[0]->from.shapeEnd()->shape, "mmd-A-ab12cd34");
  EXPECT_EQ(in.connectors[1]->to.shapeEnd()->shape, "mmd-C-ab12cd34");

  // Into an empty diagram the content starts at (80, 80).
  const Converted fresh = prepareInsertion("graph LR\nA --> B", *emptyDiagram(), "00000000");
  double freshTop = INFINITY;
  for (std::size_t i = 1; i < fresh.shapes.size(); ++i) freshTop = std::min(freshTop, fresh.shapes[i]->y);
  EXPECT_EQ(freshTop, 80);
  // fresh.shapes[0] is the wrapper, 40 above the content.
  EXPECT_EQ(fresh.shapes[0]->y, 40);
}

TEST(MermaidInsertion, OneUndoStepThroughTheStore) {
  Store store;
  store.dispatch(action::LoadDiagram{test::diagramWith({test::rect("r1", 0, 0, 100, 500)}), std::nullopt});
  const DiagramPtr before = store.state()->diagram;
  // The import lands as one history entry that covers the wrapper, both nodes and the connector,
  // all of which end up selected.
  mermaid::importMermaid(store, "flowchart TD\nA --> B");
  const EditorState& s = *store.state();
  EXPECT_EQ(s.diagram->shapes.size(), 4u); // r1, the wrapper, A and B
  EXPECT_EQ(s.diagram->connectors.size(), 1u);
  ASSERT_EQ(s.past->size(), 1u);
  EXPECT_EQ(s.selectedIds->size(), 4u); // the imported shapes and the connector
  EXPECT_TRUE(s.diagram->shapes[1]->id.starts_with("mmd-import-"));
  EXPECT_EQ(s.diagram->shapes[0], before->shapes[0]); // the existing record is shared
  store.dispatch(action::Undo{});
  // Undo restores the very same diagram pointer, not an equal copy.
  EXPECT_EQ(store.state()->diagram, before);

  // Text that cannot be read changes nothing.
  const StatePtr unchanged = store.state();
  // A failed import raises the parser's message and leaves the store's state pointer untouched.
  EXPECT_EQ(
      messageOf([&] { mermaid::importMermaid(store, "pie\n"); }),
      "Mermaid 'pie' diagrams aren't supported in the basic importer - the AI importer in Kestrune handles "
      "those.");
  EXPECT_EQ(store.state(), unchanged);
}

} // namespace
} // namespace lumbra::mermaid
