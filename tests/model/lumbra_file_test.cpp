/*
 * Tests reading and writing workspace files, from fixture files and from hand-written YAML text.
 * Saved text writes back byte for byte. A first write prunes unreferenced assets and from then on
 * stays stable. Unknown record keys survive while unknown workspace keys are dropped, and
 * graph-section edits change connectors only when the file's connectors still match its graph.
 * Read and write failures are pinned through the exact text that messageOf captures, and the
 * file-name helpers are checked for save, image and export names.
 */
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/validation.hpp"

#include "error_message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumbra {
namespace {

// Fixtures live in a lumbra folder under the LUMBRA_FIXTURES directory, which the build must
// define as a string for this to compile.
std::string fixture(const std::string& name) { return readWholeFile(std::string(LUMBRA_FIXTURES) + "/lumbra/" + name); }

using test::messageOf;

// The fixture is already in written form, so reading and then writing it must give back every
// byte, key order and quoting included.
TEST(LumbraFile, SavedExampleWritesBackExactly) {
  std::string text = fixture("two_rectangles.lumbra");
  Workspace ws = readWorkspaceText(text);
  EXPECT_EQ(serializeWorkspace(ws), text);
}

TEST(LumbraFile, WriteReadWriteIsByteIdentical) {
  for (const char* name : {"two_rectangles.lumbra", "every_kind.lumbra"}) {
    SCOPED_TRACE(name);
    // Holds the diagnostics the reads emit, so warnings from the fixtures do not reach the test
    // output.
    DiagnosticCapture quiet;
    Workspace first = readWorkspaceText(fixture(name));
    std::string once = serializeWorkspace(first);
    // The second read is the reference, not the fixture: the first write drops unused assets, so
    // only that write's text is a fixed point.
    Workspace second = readWorkspaceText(once);
    // The first write prunes unused assets; from then on what is read is what was written.
    EXPECT_TRUE(sameContent(second, readWorkspaceText(serializeWorkspace(second))));
    // Byte equality with the first write, on top of sameContent, catches output that drifts in
    // form even when the content read back is the same.
    EXPECT_EQ(serializeWorkspace(second), once);
  }
}

TEST(LumbraFile, EveryKindKeepsWhatItMust) {
  DiagnosticCapture quiet;
  // Every check below is a substring search of the written text, so the exact spelling and quoting
  // the writer produces matter.
  std::string text = serializeWorkspace(readWorkspaceText(fixture("every_kind.lumbra")));
  // Unknown keys of records survive; the workspace wrapper keeps only its own keys.
  EXPECT_NE(text.find("futureField:"), std::string::npos);
  EXPECT_NE(text.find("futureDiagramKey: keep me"), std::string::npos);
  EXPECT_NE(text.find("futureDefault:"), std::string::npos);
  EXPECT_NE(text.find("hue: 3"), std::string::npos);
  EXPECT_EQ(text.find("futureWorkspaceKey"), std::string::npos);
  // The unreferenced asset is pruned, the referenced one stays.
  EXPECT_NE(text.find("\"0000000000000000000000000000000000000000000000000000000000000000\":"), std::string::npos);
  // The pruned asset's key is looked for by a run of its characters, so any trace of that key in
  // the output fails the test.
  EXPECT_EQ(text.find("1111111111111111"), std::string::npos);
  // Values that would read back as other types are quoted; null cells stay null.
  EXPECT_NE(text.find("- \"1.0\""), std::string::npos);
  EXPECT_NE(text.find("- null"), std::string::npos);
  // The active tab is the second one, and the file says so.
  EXPECT_NE(text.find("activeTabId: tab-second\n"), std::string::npos);
}

TEST(LumbraFile, EmptyDiagramWritesEmptyGraph) {
  // A workspace is built as its active tab id followed by its tabs, each an id and a diagram; here
  // there is a single tab holding emptyDiagram().
  Workspace ws{"tab-a", {{"tab-a", emptyDiagram()}}};
  // Even an empty diagram writes every section, with empty flow lists, the default title and
  // fidelity, and a graph hash. Any change to the writer's defaults, indentation or section order
  // shows up here.
  EXPECT_EQ(serializeWorkspace(ws), "version: workspace-1.0\n"
                                    "activeTabId: tab-a\n"
                                    "tabs:\n"
                                    "  - id: tab-a\n"
                                    "    diagram:\n"
                                    "      version: \"1.0\"\n"
                                    "      graph: []\n"
                                    "      meta:\n"
                                    "        title: untitled\n"
                                    "        defaults:\n"
                                    "          fidelity: 1\n"
                                    "      shapes: []\n"
                                    "      connectors: []\n"
                                    "      annotations: []\n"
                                    "      graphHash: 811c9dc5\n");
}

TEST(LumbraFile, ImageShapesWithDataUrlsWriteNoAssets) {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  auto img = std::make_shared<Shape>();
  img->id = "img-1";
  img->kind = ShapeKind::Image;
  img->w = img->h = 10;
  img->src = "data:image/png;base64,iVBORw0KGgo=";
  d->shapes.push_back(img);
  auto assets = std::make_shared<AssetMap>();
  (*assets)[std::string(64, 'a')] = Asset{"image/png", "iVBORw0KGgo="};
  d->assets = assets;
  std::string text = serializeWorkspace(Workspace{"t", {{"t", d}}});
  // The asset map holds an entry, but the only image carries its data inline in src. Nothing
  // references the asset, so the whole assets section is left out.
  EXPECT_EQ(text.find("assets"), std::string::npos);
}

TEST(LumbraFile, HandWrittenSingleDiagramWithGraphLine) {
  // Text without the workspace wrapper is read as one diagram in a generated tab, and the graph
  // line alone creates both shapes and the connector.
  Workspace ws = readWorkspaceText("version: \"1.0\"\ngraph:\n  - A -> B\n");
  ASSERT_EQ(ws.tabs.size(), 1u);
  // Only the form of the generated tab id is checked: the prefix tab- and twelve characters in
  // all, not its value.
  EXPECT_TRUE(ws.tabs[0].id.starts_with("tab-"));
  EXPECT_EQ(ws.tabs[0].id.size(), 12u);
  const Diagram& d = *ws.tabs[0].diagram;
  ASSERT_EQ(d.shapes.size(), 2u);
  // Shape ids come from the graph names lowercased: A becomes a and B becomes b.
  EXPECT_EQ(d.shapes[0]->id, "a");
  // The shapes are laid out in a row: both at y 120, the second 260 to the right of the first (x
  // 120, then x 380).
  EXPECT_EQ(d.shapes[0]->x, 120);
  EXPECT_EQ(d.shapes[0]->y, 120);
  EXPECT_EQ(d.shapes[1]->id, "b");
  EXPECT_EQ(d.shapes[1]->x, 380);
  EXPECT_EQ(d.shapes[1]->y, 120);
  ASSERT_EQ(d.connectors.size(), 1u);
  // The connector id is built from its two shape ids, c-a-b.
  EXPECT_EQ(d.connectors[0]->id, "c-a-b");
  // An -> line puts an arrow on the to end only.
  EXPECT_EQ(toMarkerOf(*d.connectors[0]), Marker::Arrow);
  EXPECT_EQ(fromMarkerOf(*d.connectors[0]), Marker::None);
}

TEST(LumbraFile, GraphEditsInASavedFile) {
  std::string saved = fixture("two_rectangles.lumbra");
  // A new line with the hash unchanged adds a connector without markers.
  std::string added = saved;
  // Replacing zero characters inserts the new line before the existing edge line. The fixture's
  // graphHash stays as it was, so the graph counts as authoritative and the -- line adds a
  // connector.
  added.replace(added.find("        - Start -> End: go\n"), 0, "        - Start -- End\n");
  Workspace ws = readWorkspaceText(added);
  ASSERT_EQ(ws.tabs[0].diagram->connectors.size(), 2u);
  // The added connector comes second, and a -- line leaves its to end without a marker.
  EXPECT_EQ(toMarkerOf(*ws.tabs[0].diagram->connectors[1]), Marker::None);

  // Deleting the line removes the connector (a hash is present: authoritative mode).
  std::string removed = saved;
  // 27 is the length of the edge line with its eight-space indent and newline. 13 is the length of
  // the indented graph: line, which becomes an empty flow list so the key stays present.
  removed.replace(removed.find("        - Start -> End: go\n"), 27, "");
  removed.replace(removed.find("      graph:\n"), 13, "      graph: []\n");
  EXPECT_TRUE(readWorkspaceText(removed).tabs[0].diagram->connectors.empty());

  // Editing markers without touching the graph makes it stale: a warning, no graph edits.
  std::string stale = added;
  // A toMarker key is inserted into the connector record just before its routing key, which
  // changes a connector without changing the graph section.
  stale.replace(stale.find("          routing: straight\n"), 0, "          toMarker: dot\n");
  DiagnosticCapture capture;
  Workspace staleWs = readWorkspaceText(stale);
  // The stale text is built from added, which has two graph lines. A count of one shows the added
  // line was ignored and only the fixture's connector remains.
  EXPECT_EQ(staleWs.tabs[0].diagram->connectors.size(), 1u);
  // Exactly one diagnostic, with the full wording users see.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "[lumbra] graph section is stale (connectors were edited without regenerating it) - "
                                "ignoring graph edits for this load");
}

TEST(LumbraFile, TabsSharingOneDiagramThroughAnAlias) {
  // Reading releases each tab's values once converted; a diagram another tab still uses survives.
  Workspace ws = readWorkspaceText("version: workspace-1.0\nactiveTabId: b\ntabs:\n"
                                   "  - id: a\n    diagram: &d {version: \"1.0\", graph: [X -> Y], meta: {title: T}}\n"
                                   "  - id: b\n    diagram: *d\n");
  ASSERT_EQ(ws.tabs.size(), 2u);
  // Tab b is converted after tab a, so its title and connector show that the shared values
  // outlived a's release.
  for (const auto& tab : ws.tabs) {
    EXPECT_EQ(tab.diagram->meta.title, "T");
    EXPECT_EQ(tab.diagram->connectors.size(), 1u) << tab.id;
  }
}

TEST(LumbraFile, ReadFailures) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"- a\n- b\n", "Not a Lumbra YAML file (expected a top-level object)"},
      {"just text\n", "Not a Lumbra YAML file (expected a top-level object)"},
      {"", "Not a Lumbra YAML file (expected a top-level object)"},
      {"version: \"2.0\"\n", "Invalid diagram: version: expected \"1.0\" (got \"2.0\")"},
      {"version: workspace-1.0\nactiveTabId: a\ntabs: []\n", "Invalid diagram: tabs: expected at least one tab"},
      {"version: workspace-1.0\nactiveTabId: a\ntabs:\n  - {id: a, diagram: {version: \"1.0\"}}\n"
       "  - {id: a, diagram: {version: \"1.0\"}}\n",
       "Workspace tab IDs must be unique."},
      {"version: \"1.0\"\ngraph: {a: b}\n", "graph: must be a list of edge lines (\"a -> b: label\")"},
      {"a: 1\na: 2\n", "YAML error at line 2, column 1: duplicate key \"a\""},
      {"a: [1, 2\n", "YAML error at line 2, column 1: did not find expected ',' or ']' while parsing a flow "
                     "sequence (at line 1, column 4)"},
      {"a: 1\n---\nb: 2\n", "YAML error at line 2, column 1: a .lumbra file holds one YAML document, found a second one"},
  };
  // messageOf returns what the thrown error says, and the comparison is exact. That fixes the line
  // and column in YAML errors and the wording of each check; empty text counts as having no
  // top-level object.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(messageOf([&] { (void)readWorkspaceText(c.text); }), c.message);
  }
}

TEST(LumbraFile, ReadDiagramText) {
  // readDiagramText reports a missing version apart from a top level that is not an object.
  EXPECT_EQ(messageOf([] { (void)readDiagramText("title: x\n"); }), "Not a Lumbra YAML file (missing version)");
  EXPECT_EQ(messageOf([] { (void)readDiagramText("[1]\n"); }), "Not a Lumbra YAML file (expected a top-level object)");
  // One graph line gives two shapes and one connector, as in a workspace read.
  DiagramPtr d = readDiagramText("version: \"1.0\"\ngraph: [X -> Y]\n");
  EXPECT_EQ(d->shapes.size(), 2u);
  EXPECT_EQ(d->connectors.size(), 1u);
}

TEST(LumbraFile, WriteRefusesInvalidWorkspace) {
  // Duplicate tab ids are refused on write with the same message as on read.
  Workspace dup{"a", {{"a", emptyDiagram()}, {"a", emptyDiagram()}}};
  EXPECT_EQ(messageOf([&] { (void)serializeWorkspace(dup); }), "Workspace tab IDs must be unique.");
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  auto s = std::make_shared<Shape>();
  s->id = "s";
  s->labelAnchor = "nowhere";  // built by code, never validated
  d->shapes.push_back(s);
  // Only the issue's path is checked (the shape's index and the field name), not the rest of the
  // message.
  EXPECT_NE(messageOf([&] { (void)serializeWorkspace(Workspace{"a", {{"a", d}}}); }).find("shapes.0.labelAnchor"),
            std::string::npos);
}

TEST(FileNames, SaveNameProposal) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "untitled.lumbra"},
      {"/home/ada/plan.lumbra", "plan.lumbra"},
      {"C:\\work\\Plan.LUMBRA.YAML", "Plan.LUMBRA.YAML"},
      {"/tmp/x.lumbra.yml", "x.lumbra.yml"},
      {"/tmp/notes.yaml", "notes.yaml.lumbra"},
      {"/tmp/dir/", "untitled.lumbra"},
  };
  // A Lumbra extension is kept whatever its case, while any other extension gets .lumbra appended.
  // An empty path, or one ending in a separator, falls back to untitled.lumbra. Slashes and
  // backslashes both separate folders.
  for (const auto& c : cases) EXPECT_EQ(proposeSaveName(c.path), c.expected) << c.path;
  // An image name has its extension swapped for .lumbra, whatever the extension's case.
  EXPECT_EQ(workspaceNameForImage("/x/Diagram.PNG"), "Diagram.lumbra");
  EXPECT_EQ(workspaceNameForImage("a\\b\\pic.svg"), "pic.lumbra");
}

TEST(FileNames, SanitizeFileStem) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Plan", "Plan"},
      {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
      {"  lots   of \t space  ", "lots of space"},
      {"line\nbreak", "linebreak"},
      {"ends with dots...", "ends with dots"},
      {"...", "untitled"},
      {"", "untitled"},
      {"///", "untitled"},
      {"Überblick 漢字", "Überblick 漢字"},
  };
  // Characters not allowed in file names and line breaks are removed, whitespace runs collapse to
  // one space, and outer spaces and trailing dots go. A name left empty becomes untitled, and
  // non-ASCII letters stay.
  for (const auto& c : cases) EXPECT_EQ(sanitizeFileStem(c.in), c.out) << c.in;
  // The colon is removed without doubling the space around it, and the extension may be given with
  // or without its dot.
  EXPECT_EQ(exportFileName("My: Plan", "png"), "My Plan.png");
  EXPECT_EQ(exportFileName("x", ".svg"), "x.svg");
}

} // namespace
} // namespace lumbra
