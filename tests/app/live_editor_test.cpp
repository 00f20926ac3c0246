// The running editor through its page protocol: restore, state pushes, canvas patches (what meets
// the viewport, levels of detail, patches that add up to a fresh canvas), commands, the palette
// and named actions.
#include "app_fixture.hpp"

#include "editor/store.hpp"
#include "model/assets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace lumbra::test {
namespace {

using nlohmann::json;

// Builds a box of 100 by 60 unless told otherwise; the body text is set only for a non-empty
// label, so an empty label leaves the Shape's default body in place.
ShapePtr rect(std::string id, double x, double y, std::string label = "", double w = 100, double h = 60) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  // Boxes show their body text; the label is kept too, as files carry both.
  if (!label.empty()) s->body = label;
  s->label = std::move(label);
  return s;
}

// Copy-constructs from emptyDiagram() so each diagram starts from its defaults without touching
// the shared one; the default title "Plan" is what undo returns the first tab to in the key test.
DiagramPtr diagramWith(std::vector<ShapePtr> shapes, std::string title = "Plan") {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->meta.title = std::move(title);
  d->shapes = std::move(shapes);
  return d;
}

// Test fixture holding recovery storage in a temporary folder, a scripted host whose posted tasks
// and clock the tests drive by hand, and the editor itself. Members are destroyed in reverse
// order, so the editor goes before the host and the folder it was built on.
struct Editor {
  TempFolder folder;
  ScriptedHost host;
  std::unique_ptr<LiveEditor> editor;
  explicit Editor(bool background = false) { start(background); }
  // Can be called again to simulate a restart: the new editor uses the same folder, so it reads
  // whatever the previous one flushed.
  void start(bool background) {
    LiveEditorOptions options;
    options.storage = folder.storage();
    options.restoreInBackground = background;
    // The old editor is destroyed before the new one is built on the same storage and host.
    editor.reset();
    editor = std::make_unique<LiveEditor>(host, options);
  }
  Store& store() { return editor->store(); }
  // Replaces the active tab's diagram, then publishes so attached pages receive the new state and
  // canvas patches before the test reads them.
  void load(DiagramPtr d) {
    store().dispatch(action::SetDiagramRecorded{std::move(d)});
    editor->publish();
  }
  /// Lets the follow-ups bring the margin the pages' last patches left out.
  void settle(std::initializer_list<const RecordingPage*> pages) {
    // True while any listed page's canvas still has margin fragments waiting to be sent.
    const auto pending = [&] {
      return std::any_of(pages.begin(), pages.end(),
                         [&](const RecordingPage* p) { return editor->canvasOf(p->id)->pending(); });
    };
    // At most 100 rounds of running posted tasks and advancing the clock by 20, so 2000 time units
    // in all; the assertion after the loop fails the test instead of letting it spin forever.
    for (int round = 0; round < 100 && pending(); ++round) {
      host.runPosted();
      host.advance(20);
    }
    ASSERT_FALSE(pending()) << "the margin never came";
  }
};

// Canvas fragments are keyed "shape:<id>"; substr(6) drops the six-character prefix, so
// "shape:near" yields "near". Tile and other layers are ignored.
std::set<std::string> mountedShapes(const CanvasMirror& mirror) {
  std::set<std::string> out;
  for (const auto& [key, svg] : mirror.layers())
    if (key.starts_with("shape:")) out.insert(key.substr(6));
  return out;
}

// Inclusive overlap on both axes, so touching edges count: a shape at x 100 with width 100 meets a
// view starting at x 200.
bool meetsView(const Shape& s, double x, double y, double w, double h) {
  return s.x <= x + w && x <= s.x + s.w && s.y <= y + h && y <= s.y + s.h;
}

// With background restore, a page that connects before the posted restore runs sees status
// "restoring" and gets no canvas; once the task runs, all three tabs come back in order.
TEST(LiveEditor, RestoresTabsInTheBackgroundWhilePagesShowRestoring) {
  Editor e;
  // A first run makes three tabs and writes them to recovery storage.
  e.load(diagramWith({rect("a", 10, 10, "Alpha")}, "First"));
  e.store().dispatch(action::OpenNewDiagramTab{});
  e.load(diagramWith({rect("b", 10, 10, "Beta")}, "Second"));
  e.store().dispatch(action::OpenNewDiagramTab{});
  e.load(diagramWith({rect("c", 10, 10, "Gamma")}, "Third"));
  // Flushes so the restarted editor finds all three tabs in recovery storage.
  e.editor->storage().flush();

  e.start(true);
  RecordingPage page(*e.editor);
  page.hello();
  EXPECT_EQ(page.state["status"], "restoring");
  EXPECT_TRUE(page.ofType("canvas").empty()) << "no canvas before the restore";
  // The restore happens only when the host runs the posted task; ASSERT_TRUE stops the test if
  // this call reports false.
  ASSERT_TRUE(e.host.runWhenPosted());
  EXPECT_EQ(page.state["status"], "ready");
  std::vector<std::string> titles;
  for (const auto& tab : page.state["tabs"]) titles.push_back(tab["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second", "Third"}));
  // The last tab opened before the restart is still the active one.
  EXPECT_EQ(page.state["activeTabId"], page.state["tabs"][2]["id"]);
  const CanvasMirror mirror = mirrorOf(page);
  // Only the active tab's diagram is drawn, so "c" is the only shape mounted.
  EXPECT_EQ(mountedShapes(mirror), std::set<std::string>{"c"});
  EXPECT_NE(mirror.svg.at("shape:c").find("Gamma"), std::string::npos) << mirror.svg.at("shape:c");
}

// The view origin is the negated pan, so pan (-19800, -19800) with a 1000 by 700 view shows x
// 19800 to 20800; "far" at 20000 comes into view and "near" at 100 drops out.
TEST(LiveEditor, MountsOnlyWhatMeetsTheViewportAndFollowsThePan) {
  Editor e;
  e.load(diagramWith({rect("near", 100, 100), rect("far", 20000, 20000)}));
  RecordingPage page(*e.editor);
  page.hello(1000, 700);
  EXPECT_EQ(mountedShapes(mirrorOf(page)), std::set<std::string>{"near"});
  page.action("setPan", {{"x", -19800}, {"y", -19800}});
  EXPECT_EQ(mountedShapes(mirrorOf(page)), std::set<std::string>{"far"});
  EXPECT_EQ(page.state["view"]["pan"]["x"], -19800);
  // A small pan inside the mounted margin sends no canvas patch at all.
  const std::size_t before = page.received.size();
  page.action("panBy", {{"dx", 20}, {"dy", 0}});
  EXPECT_TRUE(page.ofType("canvas", before).empty());
}

// 400 boxes on a 20-column grid with 200 by 150 spacing, covering about 3900 by 2910; the fixed
// seed makes the shuffled z values the same on every run.
TEST(LiveEditor, PansAddUpToAFreshCanvasWithItemsInPaintOrder) {
  // Shapes with shuffled z and connectors between neighbours: items coming into view during a pan
  // belong between those already on the page.
  Editor e;
  std::mt19937 random(5);
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < 400; ++i) {
    auto s = rect("s" + std::to_string(i), (i % 20) * 200.0, (i / 20) * 150.0);
    auto numbered = std::make_shared<Shape>(*s);
    numbered->z = static_cast<double>(random() % 50);
    shapes.push_back(numbered);
  }
  auto d = std::make_shared<Diagram>(*diagramWith(shapes));
  // Links s0→s1, s3→s4 and so on up to s396→s397: 133 connectors. Only those with an even i get a
  // random z; the others keep the default.
  for (int i = 0; i + 1 < 400; i += 3) {
    auto c = std::make_shared<Connector>();
    c->id = "c" + std::to_string(i);
    c->from.end = ShapeEnd{"s" + std::to_string(i)};
    c->to.end = ShapeEnd{"s" + std::to_string(i + 1)};
    if (i % 2 == 0) c->z = static_cast<double>(random() % 50);
    d->connectors.push_back(c);
  }
  e.load(d);
  RecordingPage page(*e.editor);
  page.hello(900, 600);
  // Each pan jumps to a different part of the grid, and the last one returns to the origin.
  const std::pair<int, int> pans[] = {{-700, -300},   {-1400, -500}, {-900, -1200},
                                      {-2500, -2000}, {-100, -2400}, {0, 0}};
  for (const auto& [x, y] : pans) {
    page.action("setPan", {{"x", x}, {"y", y}});
    // What the view shows comes at once, and so does the rest once the margin has followed.
    const std::set<std::string> mounted = mountedShapes(mirrorOf(page));
    for (const auto& s : e.store().state()->diagram->shapes) {
      // Pan (-700, -300) means the view covers x 700 to 1600 and y 300 to 900; every shape meeting
      // that area must already be mounted before any follow-up patch has run.
      if (meetsView(*s, -x, -y, 900, 600)) {
        EXPECT_TRUE(mounted.contains(s->id)) << s->id << " at " << x << "," << y;
      }
    }
    // A page that connects now is sent the canvas in one go. After both pages have settled, their
    // layers must match exactly, so the patches sent to the panning page added up to a full
    // render, including paint order.
    RecordingPage fresh(*e.editor);
    fresh.hello(900, 600);
    e.settle({&page, &fresh});
    ASSERT_EQ(mirrorOf(page).layers(), mirrorOf(fresh).layers()) << "pan " << x << "," << y;
  }
}

// 6400 boxes of 30 by 20 on an 80-column grid with 40 by 30 spacing, covering 3200 by 2400: much
// more than the view plus margin, so the margin must arrive in several batches.
TEST(LiveEditor, WhatTheViewShowsComesFirstAndTheMarginInBatchesAfter) {
  Editor e;
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < 80 * 80; ++i)
    shapes.push_back(rect("s" + std::to_string(i), (i % 80) * 40.0, (i / 80) * 30.0, "", 30, 20));
  e.load(diagramWith(shapes));
  // The ids of the shape fragments a patch upserts, in the order the patch lists them.
  const auto shapeKeys = [](const json& patch) {
    std::vector<std::string> out;
    for (const auto& f : patch["payload"]["upsert"])
      if (f["key"].get<std::string>().starts_with("shape:"))
        out.push_back(f["key"].get<std::string>().substr(6));
    return out;
  };
  // Relies on id "s<i>" being shape i, which holds because the shapes were appended in order and
  // this test never edits them.
  const auto shapeAt = [&](const std::string& id) {
    return *e.store().state()->diagram->shapes[std::stoul(id.substr(1))];
  };

  RecordingPage page(*e.editor);
  page.hello(1000, 700);
  auto patches = page.ofType("canvas");
  ASSERT_EQ(patches.size(), 1u);
  // The first patch carries no "later" flag, which marks it as the patch for the view itself and
  // not for the margin.
  EXPECT_FALSE(patches[0]["payload"].contains("later"));
  // Shapes count as in view with the room left around them for captions (80 by 52 here).
  const std::vector<std::string> first = shapeKeys(patches[0]);
  // The caption room is 80 by 52 on each side, so the allowed area is 1000 + 2 × 80 = 1160 wide
  // and 700 + 2 × 52 = 804 high, starting at (-80, -52).
  for (const auto& id : first)
    EXPECT_TRUE(meetsView(shapeAt(id), -80, -52, 1160, 804)) << id << " is not in view";
  // The reverse check: every shape meeting the bare 1000 by 700 view must be in the first patch.
  for (const auto& s : e.store().state()->diagram->shapes) {
    if (meetsView(*s, 0, 0, 1000, 700)) {
      EXPECT_NE(std::find(first.begin(), first.end(), s->id), first.end()) << s->id << " is in view";
    }
  }
  // The margin has not been sent yet; it waits for posted work.
  EXPECT_TRUE(e.editor->canvasOf(page.id)->pending());
  // A pan before the margin has come brings what the view meets now, in the pan's own patch.
  std::size_t before = page.received.size();
  // The pan goes from 0 to (-40, -30), so the view now starts at (40, 30), which is the rectangle
  // checked below.
  page.action("panBy", {{"dx", -40}, {"dy", -30}});
  patches = page.ofType("canvas", before);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_FALSE(patches[0]["payload"].contains("later"));
  const std::set<std::string> mounted = mountedShapes(mirrorOf(page));
  for (const auto& s : e.store().state()->diagram->shapes) {
    if (meetsView(*s, 40, 30, 1000, 700)) {
      EXPECT_TRUE(mounted.contains(s->id)) << s->id;
    }
  }
  // The rest of the margin follows a batch at a time, each patch marked as only the margin's.
  before = page.received.size();
  // Each batch is at most kMarginBatch shapes, so settling takes one or more follow-up patches,
  // each flagged "later".
  e.settle({&page});
  patches = page.ofType("canvas", before);
  EXPECT_GE(patches.size(), 1u);
  for (const auto& patch : patches) {
    EXPECT_TRUE(patch["payload"].value("later", false));
    EXPECT_LE(shapeKeys(patch).size(), kMarginBatch);
  }
  // Then the region is whole: more than the view, and nothing changes until the view leaves it.
  EXPECT_GT(mountedShapes(mirrorOf(page)).size(), mounted.size());
  before = page.received.size();
  // With the margin complete and no pan, letting time pass sends nothing more.
  e.host.advance(100);
  EXPECT_TRUE(page.ofType("canvas", before).empty());
}

// 60 labelled boxes on a 10-column grid with 130 by 90 spacing reach only about 1270 by 510, so
// the 1400 by 900 view holds them all, and the new boxes at x up to 950 and y 300 land in view
// too.
TEST(LiveEditor, PatchesAddUpToAFreshCanvasAfterEveryEdit) {
  Editor e;
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < 60; ++i)
    shapes.push_back(
        rect("s" + std::to_string(i), (i % 10) * 130.0, (i / 10) * 90.0, "L" + std::to_string(i)));
  e.load(diagramWith(shapes));
  RecordingPage page(*e.editor);
  page.hello(1400, 900);
  std::mt19937 random(3);
  // Sixty random edits from a fixed seed: a move, a new z, a layer swap, an append, a removal or a
  // selection change, each followed by a check against a freshly connected page.
  for (int step = 0; step < 60; ++step) {
    auto d = std::make_shared<Diagram>(*e.store().state()->diagram);
    const std::size_t n = d->shapes.size();
    // n never reaches zero, because removal happens only while more than five shapes remain, so
    // the modulo here is always by a positive count.
    const std::size_t at = random() % n;
    switch (random() % 6) {
    case 0: {
      auto s = std::make_shared<Shape>(*d->shapes[at]);
      s->x += 40;
      d->shapes.set(at, s);
      break;
    }
    case 1: {
      auto s = std::make_shared<Shape>(*d->shapes[at]);
      s->z = static_cast<double>(random() % 5);
      d->shapes.set(at, s);
      break;
    }
    case 2: {
      auto s = std::make_shared<Shape>(*d->shapes[at]);
      // Toggles between the two layers, so a shape on any other layer moves to Notes.
      s->layer = s->layer == Layer::Notes ? Layer::Blueprint : Layer::Notes;
      d->shapes.set(at, s);
      break;
    }
    case 3: d->shapes.push_back(rect("n" + std::to_string(step), 50.0 * (step % 20), 300, "new")); break;
    case 4:
      // The guard keeps at least five shapes, which keeps the random index valid on later steps.
      if (n > 5) d->shapes.erase(d->shapes.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    // Changes only the selection; the unchanged copy is still loaded below, so selection drawing
    // alone must also patch correctly.
    default: e.store().dispatch(action::SetSelected{{d->shapes[at]->id}}); break;
    }
    e.load(d);
    RecordingPage fresh(*e.editor);
    fresh.hello(1400, 900);
    e.settle({&page, &fresh});
    EXPECT_EQ(mirrorOf(page).layers(), mirrorOf(fresh).layers()) << "step " << step;
  }
}

// 4,000 labelled boxes, 80 a row: zoomed out, more meet a view than a page holds one by one.
DiagramPtr crowdedGrid() {
  // Covers about 11950 + 100 wide by 4900 + 60 high at zoom 1.
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < 4000; ++i)
    shapes.push_back(rect("s" + std::to_string(i), (i % 80) * 150.0, (i / 80) * 100.0, "Label"));
  return diagramWith(shapes);
}

// The level of detail follows the zoom: full at 1, simple at 0.25 (no text elements in any layer),
// and tiles at 0.1.
TEST(LiveEditor, ZoomedOutDropsTextAndGathersCrowdsIntoTiles) {
  Editor e;
  e.load(crowdedGrid());
  RecordingPage page(*e.editor);
  page.hello(1200, 800);
  EXPECT_EQ(e.editor->canvasOf(page.id)->detail(), Detail::Full);
  page.action("setZoom", {{"zoom", 0.25}});
  EXPECT_EQ(e.editor->canvasOf(page.id)->detail(), Detail::Simple);
  for (const auto& [key, svg] : mirrorOf(page).layers())
    EXPECT_EQ(svg.find("<text"), std::string::npos) << key;
  page.action("setPan", {{"x", -100}, {"y", -100}}); // kept by the zoom: the view starts at (1000, 1000)
  page.action("setZoom", {{"zoom", 0.1}});
  EXPECT_EQ(e.editor->canvasOf(page.id)->detail(), Detail::Tiles);
  // The tiles in view come first; those of the margin around it in a patch of their own after.
  const std::size_t inView = mirrorOf(page).of("layer:tiles").size();
  EXPECT_TRUE(e.editor->canvasOf(page.id)->pending());
  const std::size_t patchesBefore = page.ofType("canvas").size();
  e.host.runPosted();
  EXPECT_FALSE(e.editor->canvasOf(page.id)->pending());
  EXPECT_EQ(page.ofType("canvas").size(), patchesBefore + 1);
  EXPECT_GT(mirrorOf(page).of("layer:tiles").size(), inView);
  const CanvasMirror tiled = mirrorOf(page);
  // While tiled, no individual shapes are mounted, and the tile count stays under 64.
  EXPECT_TRUE(mountedShapes(tiled).empty());
  EXPECT_LT(tiled.of("layer:tiles").size(), 64u) << "a bounded number of fragments";
  ASSERT_FALSE(tiled.of("layer:tiles").empty());
  std::size_t pictures = 0;
  for (const auto& key : tiled.of("layer:tiles")) {
    // Each tile is either a picture or empty; none draws vector paths, and at least one holds an
    // image.
    pictures += tiled.svg.at(key).find("<image") != std::string::npos;
    EXPECT_EQ(tiled.svg.at(key).find("<path"), std::string::npos) << key << " is a picture or empty";
  }
  EXPECT_GT(pictures, 0u);
  // The colours a tile picture holds (its PNG palette).
  const auto coloursOf = [](const std::string& svg) {
    std::set<std::string> out;
    const auto start = svg.find("base64,");
    if (start == std::string::npos) return out;
    const auto bytes = decodeBase64(svg.substr(start + 7, svg.find('"', start) - start - 7)).value_or("");
    const auto at = bytes.find("PLTE");
    // at must be at least 4 so the whole length field before the chunk type lies inside the data.
    if (at == std::string::npos || at < 4) return out;
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at - 2]) << 8 |
                                                 static_cast<unsigned char>(bytes[at - 1]));
    // The i + 2 < length test reads only complete RGB triples.
    for (std::size_t i = 0; i + 2 < length; i += 3) {
      // "#rrggbb" is seven characters plus the terminating null.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<unsigned char>(bytes[at + 4 + i]),
                    static_cast<unsigned char>(bytes[at + 5 + i]),
                    static_cast<unsigned char>(bytes[at + 6 + i]));
      out.insert(hex);
    }
    return out;
  };
  // One edit redraws only the tile that holds it (shape 85 lies well inside one).
  std::size_t before = page.received.size();
  // Shape 85 is row 1, column 5 of the grid: x 750, y 100, size 100 by 60.
  auto d = std::make_shared<Diagram>(*e.store().state()->diagram);
  auto s = std::make_shared<Shape>(*d->shapes[85]);
  s->fill = "#ff0000";
  d->shapes.set(85, s);
  e.load(d);
  auto patches = page.ofType("canvas", before);
  ASSERT_EQ(patches.size(), 1u);
  // A single upserted fragment: only the tile holding the recoloured shape is sent again.
  ASSERT_EQ(patches[0]["payload"]["upsert"].size(), 1u);
  const std::string redTile = patches[0]["payload"]["upsert"][0]["key"];
  EXPECT_TRUE(coloursOf(patches[0]["payload"]["upsert"][0]["svg"]).contains("#ff0000"));
  // Moved into another tile: the tile it left and the one it joined are drawn again, and only the
  // second shows it.
  before = page.received.size();
  d = std::make_shared<Diagram>(*e.store().state()->diagram);
  s = std::make_shared<Shape>(*d->shapes[85]);
  // 7000 is 6900 below the old y of 100, more than one tile's side, so the shape must cross into a
  // different tile.
  s->y = 7000; // tiles are 5793 units square at this zoom
  d->shapes.set(85, s);
  e.load(d);
  patches = page.ofType("canvas", before);
  ASSERT_EQ(patches.size(), 1u);
  std::map<std::string, std::string> redrawn;
  for (const auto& f : patches[0]["payload"]["upsert"]) redrawn[f["key"]] = f["svg"];
  // Exactly two tiles are redrawn: the one the shape left, which must no longer contain red, and
  // the one it joined, which must.
  ASSERT_EQ(redrawn.size(), 2u);
  ASSERT_TRUE(redrawn.contains(redTile));
  for (const auto& [key, svg] : redrawn) EXPECT_EQ(coloursOf(svg).contains("#ff0000"), key != redTile) << key;
}

// While the engine is idle it draws the tiles zoom to fit would show and sends their pictures
// ahead; zoom to fit then sends those tiles, and after an edit or a new look never stale ones: the
// page ends up with what a page that starts at the fitted view is sent.
TEST(LiveEditor, ZoomToFitShowsTilesDrawnAheadAndNeverStaleOnes) {
  Editor e;
  e.load(crowdedGrid());
  RecordingPage page(*e.editor);
  page.hello(1200, 800);
  // Settles first so the drawing ahead below starts from a complete canvas.
  e.settle({&page});
  // Fits, checks that the page matches a freshly connected one, then resets the view and settles,
  // so each call starts from the default view. An ASSERT failure here returns only from this
  // lambda.
  const auto fitMatchesAFreshPage = [&](const std::string& when) {
    page.action("runCommand", {{"id", "fit-content"}});
    ASSERT_EQ(e.editor->canvasOf(page.id)->detail(), Detail::Tiles) << when;
    RecordingPage fresh(*e.editor);
    fresh.hello(1200, 800);
    e.settle({&page, &fresh});
    EXPECT_EQ(mirrorOf(page).layers(), mirrorOf(fresh).layers()) << when;
    page.action("resetView");
    e.settle({&page});
  };

  std::size_t before = page.received.size();
  // Two thousand time units of idleness give the engine time to send "pictures" messages ahead of
  // any fit.
  e.host.advance(2000);
  std::set<std::string> ahead;
  for (const auto& m : page.ofType("pictures", before))
    for (const auto& svg : m["payload"]) ahead.insert(svg.get<std::string>());
  ASSERT_FALSE(ahead.empty()) << "pictures drawn ahead";
  before = page.received.size();
  page.action("runCommand", {{"id", "fit-content"}});
  const auto patches = page.ofType("canvas", before);
  ASSERT_FALSE(patches.empty());
  std::size_t tiles = 0;
  // Every tile the fit's first patch upserts must reuse a picture already sent ahead, not a newly
  // drawn one.
  for (const auto& f : patches[0]["payload"]["upsert"])
    if (f["key"].get<std::string>().starts_with("tile:")) {
      ++tiles;
      EXPECT_TRUE(ahead.contains(f["svg"].get<std::string>())) << f["key"] << " was drawn ahead";
    }
  EXPECT_GT(tiles, 0u);
  page.action("resetView");
  e.settle({&page});
  fitMatchesAFreshPage("drawn ahead");

  // An edit after drawing ahead (the shape at the top left turns red and moves), then a new look.
  e.host.advance(2000);
  // Recolours shape 85 and moves it 3000 to the right after the pictures were drawn ahead, so
  // those pictures are out of date.
  auto d = std::make_shared<Diagram>(*e.store().state()->diagram);
  auto s = std::make_shared<Shape>(*d->shapes[85]);
  s->fill = "#ff0000";
  s->x += 3000;
  d->shapes.set(85, s);
  e.load(d);
  fitMatchesAFreshPage("after an edit");
  e.host.advance(2000);
  // A theme change also makes pictures drawn ahead out of date.
  page.action("runCommand", {{"id", "toggle-theme"}});
  fitMatchesAFreshPage("in the other theme");
}

TEST(LiveEditor, KeysRunCommandsByTheTableRules) {
  Editor e;
  e.load(diagramWith({rect("a", 0, 0)}));
  RecordingPage page(*e.editor);
  page.hello();
  const json ctrl = {{"ctrl", true}};
  const json ctrlShift = {{"ctrl", true}, {"shift", true}};

  // A bare key picks the tool with that key, and "n" picks the note tool while both layers are
  // shown.
  page.key("2");
  EXPECT_EQ(page.state["activeTool"], "2");
  page.key("n"); // both layers shown: the note tool
  EXPECT_EQ(page.state["activeTool"], "n");
  page.action("setLayerMode", {{"mode", "blueprint"}});
  // Sent as a raw request so the acknowledgement can be read: in blueprint mode "n" is not
  // handled, and the tool stays as it was.
  const json ack =
      page.request({{"type", "input"}, {"id", 9}, {"payload", {{"event", "keydown"}, {"key", "n"}}}});
  EXPECT_EQ(ack["payload"]["handled"], false) << "N in blueprint mode is not taken";
  EXPECT_EQ(page.state["activeTool"], "n");

  page.action("setTitle", {{"title", "Renamed"}});
  EXPECT_EQ(page.state["tabs"][0]["title"], "Renamed");
  // Ctrl+Z undoes the rename; Ctrl+Shift+Z redoes it; Ctrl+Y also redoes after another Ctrl+Z.
  page.key("z", ctrl);
  EXPECT_EQ(page.state["tabs"][0]["title"], "Plan");
  page.key("Z", ctrlShift);
  EXPECT_EQ(page.state["tabs"][0]["title"], "Renamed");
  page.key("z", ctrl);
  page.key("y", ctrl);
  EXPECT_EQ(page.state["tabs"][0]["title"], "Renamed");

  // Ctrl+A selects the one shape and Escape clears the selection.
  page.key("a", ctrl);
  EXPECT_EQ(page.state["selection"]["count"], 1);
  page.key("Escape");
  EXPECT_EQ(page.state["selection"]["count"], 0);

  // Ctrl+Shift+D switches the theme, to light here.
  page.key("d", ctrlShift);
  EXPECT_EQ(page.state["theme"], "light");
  // Typing in a field runs only the entries allowed there.
  page.send({{"type", "input"}, {"payload", {{"event", "keydown"}, {"key", "2"}, {"inForm", true}}}});
  EXPECT_EQ(page.state["activeTool"], "n");

  // Three tabs: PageDown on the last activates the first.
  page.action("openNewDiagramTab");
  page.action("openNewDiagramTab");
  const std::string first = page.state["tabs"][0]["id"];
  page.key("PageDown");
  EXPECT_EQ(page.state["activeTabId"], first);
  page.key("PageUp");
  EXPECT_EQ(page.state["activeTabId"], page.state["tabs"][2]["id"]);
}

TEST(LiveEditor, PaletteFindsAndInsertsAtTheViewCentreInOneStep) {
  Editor e;
  RecordingPage page(*e.editor);
  page.hello(1000, 600);
  page.action("setPan", {{"x", 100}, {"y", -200}});
  // paletteSearch answers the request with its rows; the first row for "rect" is the insert entry,
  // with its kind, id, label, hint and tag.
  const json found = page.request({{"type", "action"},
                                   {"id", 5},
                                   {"payload", {{"name", "paletteSearch"}, {"args", {{"query", "rect"}}}}}});
  ASSERT_FALSE(found["payload"]["rows"].empty());
  EXPECT_EQ(found["payload"]["rows"][0], (json{{"kind", "shape-kind"},
                                               {"id", "rect"},
                                               {"label", "Insert rectangle"},
                                               {"hint", "drops at view centre"},
                                               {"tag", "shape"}}));
  const json none = page.request({{"type", "action"},
                                  {"id", 6},
                                  {"payload", {{"name", "paletteSearch"}, {"args", {{"query", "zzzz"}}}}}});
  EXPECT_TRUE(none["payload"]["rows"].empty());
  // An empty query lists every row, including the export-image command.
  const json all = page.request(
      {{"type", "action"}, {"id", 7}, {"payload", {{"name", "paletteSearch"}, {"args", {{"query", ""}}}}}});
  const auto& rows = all["payload"]["rows"];
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const json& row) {
    return row["id"] == "cmd:export-image";
  })) << "the export dialog is offered once it is bound";

  // Opening the palette and running an entry closes it again, and the insert lands as one undo
  // step with the new shape selected.
  page.action("toggleCmdk");
  EXPECT_EQ(page.state["panels"]["cmdkOpen"], true);
  page.action("paletteRun", {{"kind", "shape-kind"}, {"id", "rect"}});
  EXPECT_EQ(page.state["panels"]["cmdkOpen"], false);
  const auto& shapes = e.store().state()->diagram->shapes;
  ASSERT_EQ(shapes.size(), 1u);
  // The view centre in diagram units: (500 − 100, 300 + 200).
  EXPECT_DOUBLE_EQ(shapes[0]->x + shapes[0]->w / 2, 400);
  EXPECT_DOUBLE_EQ(shapes[0]->y + shapes[0]->h / 2, 500);
  EXPECT_EQ(page.state["selection"]["count"], 1);
  EXPECT_EQ(e.store().state()->past->size(), 1u);
  // A second one does not land on the first.
  page.action("paletteRun", {{"kind", "shape-kind"}, {"id", "rect"}});
  // The second rectangle is offset 24 units right of the first.
  EXPECT_DOUBLE_EQ(e.store().state()->diagram->shapes[1]->x, shapes[0]->x + 24);
}

TEST(LiveEditor, BadMessagesAndActionsAreAnsweredWithErrors) {
  Editor e;
  RecordingPage page(*e.editor);
  page.hello();
  struct Case {
    json message;
    std::string error;
  };
  // Each case pairs a malformed message with the exact error text expected in the reply: an
  // unknown action, a wrong field type, a non-numeric zoom, a protocol mismatch and an unknown
  // message type.
  const Case cases[] = {
      {{{"type", "action"}, {"id", 1}, {"payload", {{"name", "paint"}}}}, "Unknown action \"paint\"."},
      {{{"type", "action"}, {"id", 2}, {"payload", {{"name", "renameDiagramTab"}, {"args", {{"tabId", 3}}}}}},
       "renameDiagramTab: The field \"tabId\" must be a text."},
      {{{"type", "action"}, {"id", 3}, {"payload", {{"name", "setZoom"}, {"args", {{"zoom", "big"}}}}}},
       "setZoom: The field \"zoom\" must be a finite number."},
      {{{"type", "hello"}, {"id", 4}, {"payload", {{"protocol", 2}}}},
       "The page speaks protocol 2 but the engine speaks 1."},
      {{{"type", "paint"}, {"id", 5}}, "Unknown message type \"paint\"."},
  };
  for (const Case& c : cases) {
    const json answer = page.request(c.message);
    EXPECT_EQ(answer["type"], "error") << c.message;
    EXPECT_EQ(answer["payload"]["message"], c.error);
  }
  // Raw text that does not parse still gets an error message, which is read from the last message
  // the page received.
  e.editor->receiveText(page.id, "{not json");
  EXPECT_EQ(page.received.back()["payload"]["message"], "The message is not valid JSON.");
  // Ping is answered with a pong that echoes both the id and the payload.
  EXPECT_EQ(page.request({{"type", "ping"}, {"id", "p"}, {"payload", {{"n", 1}}}}),
            (json{{"type", "pong"}, {"id", "p"}, {"payload", {{"n", 1}}}}));
}

// Two pages on one editor: a rename from the first reaches the second, and a shape inserted from
// the second is drawn on the first.
TEST(LiveEditor, EveryPageSeesEveryChangeAndAReloadStartsOver) {
  Editor e;
  RecordingPage first(*e.editor), second(*e.editor);
  first.hello();
  second.hello();
  first.action("renameDiagramTab", {{"tabId", first.state["activeTabId"]}, {"name", "Shared"}});
  EXPECT_EQ(second.state["tabs"][0]["title"], "Shared");
  second.action("paletteRun", {{"kind", "shape-kind"}, {"id", "ellipse"}});
  EXPECT_EQ(mountedShapes(mirrorOf(first)).size(), 1u);
  // A reload says hello again and gets the whole canvas with the shape.
  const std::size_t before = first.received.size();
  // Saying hello again yields a single canvas patch whose first upsert is the whole "canvas"
  // fragment, so earlier fragments are replaced, not added to.
  first.hello();
  const auto canvas = first.ofType("canvas", before);
  ASSERT_EQ(canvas.size(), 1u);
  EXPECT_EQ(canvas[0]["payload"]["upsert"][0]["key"], "canvas");
  EXPECT_EQ(mountedShapes(mirrorOf(first)).size(), 1u);
}

TEST(LiveEditor, RenamingToBlanksLeavesTheTitle) {
  Editor e;
  RecordingPage page(*e.editor);
  page.hello();
  const std::string tab = page.state["activeTabId"];
  // A name of only spaces leaves the tab as "untitled", and surrounding spaces are trimmed.
  page.action("renameDiagramTab", {{"tabId", tab}, {"name", "   "}});
  EXPECT_EQ(page.state["tabs"][0]["title"], "untitled");
  page.action("renameDiagramTab", {{"tabId", tab}, {"name", "  Plan  "}});
  EXPECT_EQ(page.state["tabs"][0]["title"], "Plan");
}

} // namespace
} // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST(LiveEditor, TheMenuShowsBoundEntriesInTheirGroupsAndRunsThem) {
  Editor e;
  RecordingPage page(*e.editor);
  page.hello();
  // The default menu: the file group, a separator, then Settings.
  const json fileEntries = {{{"id", "new"}, {"label", "New"}, {"shortcut", "Alt+Ctrl+N"}},
                            {{"id", "open"}, {"label", "Open\u2026"}, {"shortcut", "Ctrl+O"}},
                            {{"id", "import-mermaid"}, {"label", "Import Mermaid\u2026"}},
                            {{"id", "-"}, {"separator", true}},
                            {{"id", "save"}, {"label", "Save"}, {"shortcut", "Ctrl+S"}},
                            {{"id", "save-as"}, {"label", "Save As\u2026"}, {"shortcut", "Shift+Ctrl+S"}},
                            {{"id", "copy-png"}, {"label", "Copy as PNG"}, {"shortcut", "Shift+Ctrl+C"}},
                            {{"id", "export-image"}, {"label", "Export image\u2026"}},
                            {{"id", "-"}, {"separator", true}}};
  json expected = fileEntries;
  expected.push_back({{"id", "settings"}, {"label", "Settings\u2026"}});
  EXPECT_EQ(page.state["menu"], expected);
  int opened = 0, legal = 0;
  e.editor->menu().bind("open", [&] { ++opened; }); // a later binding replaces the earlier one
  e.editor->menu().bind("legal", [&] { ++legal; });
  // Publishes so the page receives the updated menu; the new "legal" entry appears after a
  // separator at the end.
  e.editor->publish();
  expected.push_back({{"id", "-"}, {"separator", true}});
  expected.push_back({{"id", "legal"}, {"label", "Legal"}});
  EXPECT_EQ(page.state["menu"], expected);
  // Running entries through the "menu" action calls each bound handler exactly once.
  page.action("menu", {{"id", "open"}});
  page.action("menu", {{"id", "legal"}});
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(legal, 1);
  const json answer = page.request(
      {{"type", "action"}, {"id", 3}, {"payload", {{"name", "menu"}, {"args", {{"id", "yaml-inspector"}}}}}});
  EXPECT_EQ(answer["payload"]["message"], "The menu has no entry \"yaml-inspector\".");
}

TEST(LiveEditor, MermaidImportFromTheMenuInsertsOneStepOrShowsWhyNot) {
  Editor e;
  // The existing box spans y 400 to 500, so the import must land below 500.
  e.load(diagramWith({rect("a", 0, 400, "Existing", 100, 100)}));
  RecordingPage page(*e.editor);
  page.hello();
  // The menu entry only opens the import dialog; the import itself is the importMermaid action.
  page.action("menu", {{"id", "import-mermaid"}});
  EXPECT_EQ(page.state["panels"]["importDialogOpen"], true);

  struct Case {
    std::string text, error;
  };
  // Each refused text gives an error shown under the text, leaves the single existing shape alone
  // and keeps the dialog open.
  const Case refused[] = {
      {"", "Paste some Mermaid source first."},
      {" \n\t ", "Paste some Mermaid source first."},
      {"hello",
       "Could not find a Mermaid diagram header (expected `flowchart`, `graph`, or `stateDiagram`)."},
      {"gantt\n  title Plan",
       "Mermaid 'gantt' diagrams aren't supported in the basic importer - the AI importer in "
       "Kestrune handles those."},
      {"flowchart LR\n  %% nothing", "No Mermaid nodes or edges were recognised."},
  };
  // Pre-increment gives the requests ids from 11 upward, one per request.
  int id = 10;
  for (const Case& c : refused) {
    const json answer =
        page.request({{"type", "action"},
                      {"id", ++id},
                      {"payload", {{"name", "importMermaid"}, {"args", {{"text", c.text}}}}}});
    EXPECT_EQ(answer["type"], "error") << c.text;
    EXPECT_EQ(answer["payload"]["message"], c.error) << "shown as it stands under the text";
    EXPECT_EQ(e.store().state()->diagram->shapes.size(), 1u);
    EXPECT_EQ(page.state["panels"]["importDialogOpen"], true) << "the dialog stays open to fix the text";
  }

  const std::size_t steps = e.store().state()->past->size();
  const json done = page.request(
      {{"type", "action"},
       {"id", 99},
       {"payload",
        {{"name", "importMermaid"}, {"args", {{"text", "flowchart TD\n  A[Start] --> B{Valid?}"}}}}}});
  // A successful import answers "done", closes the dialog and adds exactly one undo step.
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(page.state["panels"]["importDialogOpen"], false);
  const Diagram& d = *e.store().state()->diagram;
  // Four shapes and one connector: the existing box, the wrapper labelled "Imported from Mermaid",
  // and the two nodes with the edge between them.
  ASSERT_EQ(d.shapes.size(), 4u); // the existing box, the wrapper and two nodes
  EXPECT_EQ(d.connectors.size(), 1u);
  EXPECT_EQ(e.store().state()->past->size(), steps + 1);
  // Below the existing box (bottom 500): content from 500 + 80 + 80, the wrapper 40 above it.
  EXPECT_EQ(d.shapes[1]->label, "Imported from Mermaid");
  EXPECT_DOUBLE_EQ(d.shapes[1]->y, 620);
  // The page draws the node text.
  bool startShown = false;
  // At least one shape fragment on the page contains the node text "Start".
  for (const auto& [key, svg] : mirrorOf(page).svg)
    if (key.starts_with("shape:") && svg.find("Start") != std::string::npos) startShown = true;
  EXPECT_TRUE(startShown);
  // A single undo removes the whole import, wrapper, nodes and connector alike.
  page.action("undo");
  EXPECT_EQ(e.store().state()->diagram->shapes.size(), 1u);
  EXPECT_TRUE(e.store().state()->diagram->connectors.empty());
}

} // namespace
} // namespace lumbra::test
