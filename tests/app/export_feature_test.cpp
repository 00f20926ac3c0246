// Export in the running editor: the dialog opened by its command and entries, its preview and
// saved files answered from the worker thread, Copy as PNG reaching the page, and an all-tabs
// export stopped by a tab switch.
#include "app_fixture.hpp"

#include "app/export_feature.hpp"
#include "io/png_chunks.hpp"
#include "model/assets.hpp"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

using nlohmann::json;

// Copies the empty diagram, gives it the title and exactly one 100 × 50 shape "a" at the origin,
// so the canvas is not empty; the title is what the exported file name is built from, e.g. "Plan"
// becomes "Plan.png".
DiagramPtr planWithBox(std::string title = "Plan") {
  auto s = std::make_shared<Shape>();
  s->id = "a";
  s->x = 0;
  s->y = 0;
  s->w = 100;
  s->h = 50;
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->meta.title = std::move(title);
  d->shapes = {s};
  return d;
}

// An editor on temporary storage with one recording page attached; async actions sent through call
// are answered only when the scripted host runs the work posted to it.
struct ExportEditor {
  TempFolder folder;
  ScriptedHost host;
  std::unique_ptr<LiveEditor> editor;
  std::unique_ptr<RecordingPage> page;
  // Request ids start at 100 and rise by one per call; the hand-sent id 7 in the tab-switch test
  // cannot collide with them.
  int nextId = 100;

  ExportEditor() {
    LiveEditorOptions options;
    options.storage = folder.storage();
    options.restoreInBackground = false;
    editor = std::make_unique<LiveEditor>(host, options);
    page = std::make_unique<RecordingPage>(*editor);
    page->hello();
  }
  // The page goes first, while the editor it was built on still exists.
  ~ExportEditor() { page.reset(); }
  void load(DiagramPtr d) {
    // The page sees the loaded diagram only after publish, and the tests read page state right
    // after load.
    editor->store().dispatch(action::SetDiagramRecorded{std::move(d)});
    editor->publish();
  }
  /// Runs work posted to the engine's thread until `done` holds (false when nothing more comes).
  template <class Done> bool runUntil(Done done) {
    // At most 50 rounds. When the host has nothing posted, the loop ends at once and the current
    // value of done decides.
    for (int round = 0; round < 50 && !done(); ++round)
      if (!host.runWhenPosted()) return done();
    return done();
  }
  /// Sends an async action and runs the engine's side until its answer arrives.
  json call(const std::string& name, const json& args) {
    const int id = nextId++;
    // Remembering the count first means only messages that arrive after this send are searched, so
    // an older answer with the same id is never taken.
    const std::size_t before = page->received.size();
    page->send({{"type", "action"}, {"id", id}, {"payload", {{"name", name}, {"args", args}}}});
    for (int round = 0; round < 50; ++round) {
      // Takes the first later message carrying this id, whether its type is "done" or "error".
      for (std::size_t i = before; i < page->received.size(); ++i)
        if (page->received[i].contains("id") && page->received[i]["id"] == id) return page->received[i];
      if (!host.runWhenPosted()) break;
    }
    // A null answer means no reply came within 50 rounds or the host ran out of work; callers
    // check is_object or type on it.
    return nullptr;
  }
};

TEST(ExportFeature, CommandsAndEntriesOpenTheDialogOnTheirFormat) {
  ExportEditor e;
  e.load(planWithBox());
  RecordingPage& page = *e.page;
  page.key("s", {{"ctrl", true}});
  EXPECT_EQ(page.state["panels"]["saveDialogOpen"], true);
  EXPECT_EQ(page.state["panels"]["saveDialogFormat"], "lumbra");
  page.action("setSaveDialogOpen", {{"open", false}});
  EXPECT_EQ(page.state["panels"]["saveDialogOpen"], false);

  // Images open on the saved format, which the dialog changes through the preferences.
  page.action("setExportPrefs", {{"patch", {{"format", "webp"}, {"scale", 99}}}});
  EXPECT_EQ(page.state["exportPrefs"]["format"], "webp");
  // The 99 asked for is held at 16.
  EXPECT_EQ(page.state["exportPrefs"]["scale"], 16) << "the preferences keep their limits";
  // The palette command opens the same dialog as Ctrl+S, but on the image format kept in the
  // preferences.
  page.action("paletteRun", {{"kind", "command"}, {"id", "cmd:export-image"}});
  EXPECT_EQ(page.state["panels"]["saveDialogOpen"], true);
  EXPECT_EQ(page.state["panels"]["saveDialogFormat"], "webp");
}

TEST(ExportFeature, PreviewAndSaveAnswerFromTheWorker) {
  ExportEditor e;
  // An empty canvas previews as nothing to export.
  json empty = e.call("exportPreview", {{"format", "png"}});
  ASSERT_TRUE(empty.is_object());
  EXPECT_EQ(empty["payload"]["empty"], "Nothing to export - the canvas is empty.");

  e.load(planWithBox());
  const json preview = e.call("exportPreview", {{"format", "png"}, {"pixelRatio", 2}});
  ASSERT_EQ(preview["type"], "done") << preview;
  const json& p = preview["payload"];
  EXPECT_TRUE(p["image"].get<std::string>().starts_with("data:image/png;base64,"));
  // The reported size is the export's at the saved scale (2), not the preview's.
  EXPECT_EQ(p["width"], 2 * p["base"]["width"].get<int>());
  // The dpi follows the saved scale of 2, as the width does.
  EXPECT_EQ(p["dpi"], 192);
  EXPECT_EQ(p["tabs"], 1);
  EXPECT_EQ(p["animated"], false);

  const json saved = e.call("exportSave", {{"format", "png"}, {"embedSource", true}, {"name", "Board: v2"}});
  ASSERT_EQ(saved["type"], "done") << saved;
  const json& f = saved["payload"];
  // The colon in the requested name is dropped, and the extension comes from the format.
  EXPECT_EQ(f["name"], "Board v2.png");
  EXPECT_EQ(f["mime"], "image/png");
  EXPECT_EQ(f["notice"], "Saved Board v2.png (" + std::to_string(f["width"].get<int>()) + " \u00d7 " +
                             std::to_string(f["height"].get<int>()) + ", 192 dpi)");
  // The saved file comes back base64-encoded; it is decoded so the embedded source chunk can be
  // read and checked for the diagram's title.
  const auto bytes = decodeBase64(f["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  const auto source = readPngSource(*bytes);
  ASSERT_TRUE(source) << "the source chunk asked for is in the file";
  EXPECT_NE(source->find("Plan"), std::string::npos);

  // Bad settings are refused with a message naming them.
  const json bad = e.call("exportSave", {{"format", "bmp"}});
  EXPECT_EQ(bad["type"], "error");
  EXPECT_NE(bad["payload"]["message"].get<std::string>().find("\"bmp\""), std::string::npos);
}

TEST(ExportFeature, AllTabsBecomeOneFileUnlessTheUserSwitchesTab) {
  ExportEditor e;
  e.load(planWithBox("First"));
  e.page->action("openNewDiagramTab");
  e.load(planWithBox("Second"));

  // Both tabs go into one PDF of two pages, and the name comes from the active tab's title,
  // "Second".
  const json pdf = e.call("exportSave", {{"format", "pdf"}, {"allTabs", true}});
  ASSERT_EQ(pdf["type"], "done") << pdf;
  EXPECT_EQ(pdf["payload"]["pages"], 2);
  EXPECT_EQ(pdf["payload"]["name"], "Second.pdf");
  // SVG has no multi-page form, so all tabs are packed into a zip.
  const json zip = e.call("exportSave", {{"format", "svg"}, {"allTabs", true}});
  EXPECT_EQ(zip["payload"]["name"], "Second.zip");
  EXPECT_EQ(zip["payload"]["notice"], "Saved Second.zip (2 tabs)");

  // A tab switch while the export runs stops it; the editor never waited for it.
  const std::string first = e.page->state["tabs"][0]["id"];
  const std::size_t before = e.page->received.size();
  // Sent directly instead of through call so that no posted work runs before the tab switch.
  e.page->send({{"type", "action"},
                {"id", 7},
                {"payload", {{"name", "exportSave"}, {"args", {{"format", "png"}, {"allTabs", true}}}}}});
  // The switch is handled at once, while the export's work is still only posted.
  e.page->action("switchDiagramTab", {{"tabId", first}});
  EXPECT_EQ(e.page->state["activeTabId"], first);
  ASSERT_TRUE(e.runUntil([&] { return !e.page->ofType("error", before).empty(); }));
  const auto errors = e.page->ofType("error", before);
  // Exactly one error arrives, and it answers the export sent with id 7.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["id"], 7);
  EXPECT_EQ(errors[0]["payload"]["message"], "Export stopped because the active workspace or tab changed.");
}

TEST(ExportFeature, PicturesExportedWithTheirDiagramOpenAsThatDiagram) {
  // Each format gets a fresh exporting editor and a fresh opening editor, so nothing carries over
  // between formats.
  for (const char* format : {"png", "svg"}) {
    SCOPED_TRACE(format);
    ExportEditor source;
    source.load(planWithBox("Carried"));
    const json saved = source.call("exportSave", {{"format", format}, {"embedSource", true}});
    ASSERT_EQ(saved["type"], "done") << saved;
    const auto bytes = decodeBase64(saved["payload"]["data"].get<std::string>());
    ASSERT_TRUE(bytes);

    // A fresh editor opens the picture as the diagram it was exported from.
    ExportEditor target;
    target.page->key("o", {{"ctrl", true}});
    // Ctrl+O must open exactly one file dialog before a file can be picked in it.
    ASSERT_EQ(target.host.dialogs.opens.size(), 1u);
    target.host.dialogs.pickFile(std::string("Carried.") + format, *bytes);
    // The result is not asserted here; the checks below report a diagram that never opened.
    target.runUntil([&] { return target.page->state["tabs"][0]["title"] == "Carried"; });
    EXPECT_EQ(target.page->state["tabs"][0]["title"], "Carried");
    // The opened diagram holds the single box that was exported.
    EXPECT_EQ(target.editor->store().state()->diagram->shapes.size(), 1u);
  }
}

TEST(ExportFeature, CopyAsPngSendsThePictureToThePage) {
  ExportEditor e;
  e.page->key("C", {{"ctrl", true}, {"shift", true}});
  // The empty canvas is given up to 2000 ms of posted work; it still must not produce a clipboard
  // image.
  e.host.runWhenPosted(std::chrono::milliseconds(2000));
  EXPECT_TRUE(e.page->ofType("clipboardImage").empty()) << "nothing to copy: nothing happens";

  e.load(planWithBox());
  e.page->key("C", {{"ctrl", true}, {"shift", true}});
  ASSERT_TRUE(e.runUntil([&] { return !e.page->ofType("clipboardImage").empty(); }));
  const auto copies = e.page->ofType("clipboardImage");
  ASSERT_EQ(copies.size(), 1u);
  // The copied picture is named from the diagram's title.
  EXPECT_EQ(copies[0]["payload"]["name"], "Plan.png");
  const auto bytes = decodeBase64(copies[0]["payload"]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  // The data starts with the PNG signature.
  EXPECT_TRUE(bytes->starts_with("\x89PNG"));
  EXPECT_FALSE(readPngSource(*bytes)) << "copies never carry the source";
}

TEST(ExportFeature, TargetNamesFollowTheFormatAndTheContainer) {
  struct Case {
    ExportFormat format;
    bool allTabs;
    std::string name, title, expected;
  };
  // An empty name falls back to the title, and a given name takes the format's extension. All tabs
  // as WebP become a zip, even when the name already ends in ".webp", while all tabs as PDF stay
  // one .pdf. The slash in the title "a/b" is dropped.
  const Case cases[] = {
      {ExportFormat::Png, false, "", "Plan", "Plan.png"},
      {ExportFormat::Jpg, false, "Board", "Plan", "Board.jpg"},
      {ExportFormat::Pdf, true, "", "Plan", "Plan.pdf"},
      {ExportFormat::Webp, true, "Board.webp", "Plan", "Board.zip"},
      {ExportFormat::Svg, false, "", "a/b", "ab.svg"},
  };
  for (const Case& c : cases) {
    ExportRequest r;
    r.format = c.format;
    r.allTabs = c.allTabs;
    r.name = c.name;
    EXPECT_EQ(exportTargetName(r, c.title), c.expected) << c.expected;
  }
}

} // namespace
} // namespace lumbra::test
