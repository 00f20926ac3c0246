/*
 * Checks how the Store reduces view, preference, selection, layer, panel, library and asset
 * actions, plus the helpers effectiveZ, nextFreeZ, externalizeImage, VisibleShapesSelector and
 * persistedView. StoreTest uses a default Store with no hooks, and each test loads the diagram it
 * needs. Values outside their range are clamped, rounded or replaced with a fallback rather than
 * rejected. Many checks compare state pointers to show that a dispatch which changes nothing keeps
 * the same state object.
 */
#include "editor/fragment.hpp"
#include "editor/persisted.hpp"
#include "editor/store.hpp"

#include "fixture.hpp"
#include "model/assets.hpp"
#include "model/error.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

class StoreTest : public ::testing::Test {
protected:
  const EditorState& s() const { return *store.state(); }
  Store store;
};

// diagramPoint inverts screen = diagram × zoom + pan. With pan (30, −20) and zoom 1 the anchor
// (200, 150) maps to (170, 170); keeping it there at zoom 2 needs pan (200 − 340, 150 − 340) =
// (−140, −190). ZoomBy{100} clamps to 8 and still keeps the point, and SetZoom clamps 0.01 up to
// 0.1.
TEST_F(StoreTest, ZoomIsClampedAndAnchoredZoomKeepsThePointUnderTheAnchor) {
  store.dispatch(a::SetPan{{30, -20}});
  const Point anchor{200, 150};
  const auto diagramPoint = [&] {
    return Point{(anchor.x - s().pan.x) / s().zoom, (anchor.y - s().pan.y) / s().zoom};
  };
  const Point before = diagramPoint();
  store.dispatch(a::ZoomBy{2, anchor});
  EXPECT_EQ(s().zoom, 2);
  EXPECT_NEAR(diagramPoint().x, before.x, 1e-9);
  EXPECT_NEAR(diagramPoint().y, before.y, 1e-9);

  store.dispatch(a::ZoomBy{100, anchor});
  EXPECT_EQ(s().zoom, 8);
  EXPECT_NEAR(diagramPoint().x, before.x, 1e-9);
  store.dispatch(a::SetZoom{0.01});
  EXPECT_EQ(s().zoom, 0.1);
  store.dispatch(a::ResetView{});
  EXPECT_EQ(s().zoom, 1);
  EXPECT_EQ(s().pan, (Point{0, 0}));
}

// The expected pan centres the content box in the 800 × 600 view: pan = (400, 300) − centre ×
// zoom. The 20 × 10 shape at (10, 10) has centre (20, 15) and zoom capped at 4, giving (320, 240).
// The rotated case uses the unrotated 640 × 40 box, centre (320, 20), and ignores the connector's
// far free end and waypoint.
TEST_F(StoreTest, FitToContent) {
  struct Case {
    const char* name;
    std::vector<ShapePtr> shapes;
    double zoom;
    Point pan;
    // The default lets cases without connectors leave this field out.
    std::vector<ConnectorPtr> connectors = {};
  };
  auto rotated = std::make_shared<Shape>(*rect("t", 0, 0, 640, 40));
  rotated->rotation = 90;
  auto farConnector = std::make_shared<Connector>(*connector("c", "t", "t"));
  farConnector->to.end = FreeEnd{{5000, 5000}, std::nullopt};
  farConnector->waypoints = std::vector<Point>{{-3000, 0}};
  const std::vector<Case> cases = {
      {"empty diagram", {}, 1, {0, 0}},
      {"small shape zooms to at most 4", {rect("r", 10, 10, 20, 10)}, 4, {400 - 20 * 4, 300 - 15 * 4}},
      {"wide content",
       {rect("r", 0, 0, 1280, 100), rect("q", 0, 300, 10, 10)},
       0.5,
       {400 - 640 * 0.5, 300 - 155 * 0.5}},
      {"huge content stops at 0.1", {rect("r", 0, 0, 100000, 10)}, 0.1, {400 - 50000 * 0.1, 300 - 5 * 0.1}},
      {"rotation and connectors are left out", {rotated}, 1, {400 - 320, 300 - 20}, {farConnector}},
  };
  for (const auto& c : cases) {
    store.dispatch(a::LoadDiagram{diagramWith(c.shapes, "untitled", c.connectors), std::nullopt});
    store.dispatch(a::FitToContent{800, 600});
    EXPECT_DOUBLE_EQ(s().zoom, c.zoom) << c.name;
    EXPECT_NEAR(s().pan.x, c.pan.x, 1e-9) << c.name;
    EXPECT_NEAR(s().pan.y, c.pan.y, 1e-9) << c.name;
  }
}

// Zero, negatives, NaN and infinity all fall back to 1. A value above the range (9) takes the top
// step 1.5, and in-range values take the nearest step, as 1.2 to 1.15 and 1.4 to 1.3.
TEST_F(StoreTest, UiTextScaleSnapsToTheNearestStep) {
  const std::vector<std::pair<double, double>> cases = {{1.2, 1.15},   {0, 1},     {-3, 1},  {NAN, 1},
                                                        {INFINITY, 1}, {1.4, 1.3}, {9, 1.5}, {1.3, 1.3}};
  for (auto [in, out] : cases) {
    store.dispatch(a::SetUiTextScale{in});
    EXPECT_EQ(s().prefs.uiTextScale, out) << in;
  }
}

// The five inputs reduce to two lowercase six-digit colours: "red" and the five-digit "#12345" are
// not kept, and duplicates collapse. Sending the same colours in uppercase normalises to the
// stored list, so the state object is unchanged. The 30 valid colours "#000000" to "#000029" are
// cut to 20.
TEST_F(StoreTest, CustomPaletteIsNormalisedAndKeptWhenUnchanged) {
  store.dispatch(a::SetCustomPalette{{" #ABC ", "#aabbcc", "red", "#12345", "#0f0f0f"}});
  EXPECT_EQ(ids(s().prefs.customPalette), (std::vector<std::string>{"#aabbcc", "#0f0f0f"}));
  const StatePtr before = store.state();
  store.dispatch(a::SetCustomPalette{{"#AABBCC", "#0F0F0F"}});
  EXPECT_EQ(store.state(), before);
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("#0000" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  store.dispatch(a::SetCustomPalette{many});
  EXPECT_EQ(s().prefs.customPalette->size(), 20u);
}

// Each field is checked on its own. Scale 40 clamps to 16, padding 12.6 rounds to 13, the unknown
// format falls back to png, quality 0.2 rises to 0.5 and the colour is trimmed. A non-numeric
// scale then falls back to 2 rather than keeping 16, while fields that are absent keep their
// current values.
TEST_F(StoreTest, ExportPrefsMergeThenFallBackPerField) {
  store.dispatch(a::SetExportPrefs{Value(Fields{
      {"scale", 40}, {"padding", 12.6}, {"format", "bmp"}, {"quality", 0.2}, {"customColor", "  #123  "}})});
  const ExportPrefs& p = s().prefs.exportPrefs;
  EXPECT_EQ(p.scale, 16);
  EXPECT_EQ(p.padding, 13);
  EXPECT_EQ(p.format, "png");
  EXPECT_EQ(p.quality, 0.5);
  EXPECT_EQ(p.customColor, "#123");
  store.dispatch(a::SetExportPrefs{Value(Fields{{"scale", "big"}, {"theme", "dark"}})});
  EXPECT_EQ(s().prefs.exportPrefs.scale, 2);
  EXPECT_EQ(s().prefs.exportPrefs.theme, "dark");
  EXPECT_EQ(s().prefs.exportPrefs.padding, 13); // merged into the current settings
  // The six format names; others (such as "jpeg") are not among them.
  for (const char* format : {"png", "jpg", "webp", "svg", "pdf", "gif"}) {
    store.dispatch(a::SetExportPrefs{Value(Fields{{"format", format}})});
    EXPECT_EQ(s().prefs.exportPrefs.format, format);
  }
  store.dispatch(a::SetExportPrefs{Value(Fields{{"format", "jpeg"}})});
  EXPECT_EQ(s().prefs.exportPrefs.format, "png");
}

// Turning off shape snapping alone leaves snapEnabled true; it becomes false only once grid
// snapping is off too, and the toggle turns all three switches back on. The anchor count clamps
// 100.7 to 64 and NaN to 8, the tab bar height is raised to 16, and the dock width is rounded.
TEST_F(StoreTest, SnappingSwitchesAndBoundedNumbers) {
  store.dispatch(a::SetShapeSnapEnabled{false});
  EXPECT_TRUE(s().prefs.snapEnabled);
  store.dispatch(a::SetGridSnapEnabled{false});
  EXPECT_FALSE(s().prefs.snapEnabled);
  store.dispatch(a::ToggleSnapEnabled{});
  EXPECT_TRUE(s().prefs.snapEnabled && s().prefs.shapeSnapEnabled && s().prefs.gridSnapEnabled);

  store.dispatch(a::SetSmartAnchorCountGlobal{100.7});
  EXPECT_EQ(s().prefs.smartAnchorCountGlobal, 64);
  store.dispatch(a::SetSmartAnchorCountGlobal{NAN});
  EXPECT_EQ(s().prefs.smartAnchorCountGlobal, 8);
  store.dispatch(a::SetTabsBarHeight{3});
  EXPECT_EQ(s().prefs.tabsBarHeight, 16);
  store.dispatch(a::SetRightDockWidth{500.4});
  EXPECT_EQ(s().prefs.rightDockWidth, 500);
}

// Editing a cell also selects it. Editing a shape ends cell editing but keeps the selected cell,
// and editing a connector ends shape editing, so only one kind of edit is active at a time.
TEST_F(StoreTest, SelectionAndEditingExclusivity) {
  store.dispatch(a::LoadDiagram{diagramWith({rect("t", 0, 0), rect("u", 50, 0)}), std::nullopt});
  store.dispatch(a::SetEditingCell{CellRef{"t", 1, 2}});
  EXPECT_EQ(s().selectedCell, (CellRef{"t", 1, 2}));
  store.dispatch(a::SetEditingShapeId{std::string("u")});
  EXPECT_FALSE(s().editingCell);
  EXPECT_EQ(s().selectedCell, (CellRef{"t", 1, 2}));
  store.dispatch(a::SetEditingConnectorId{std::string("c")});
  EXPECT_FALSE(s().editingShapeId);

  store.dispatch(a::SetSelected{{"t"}});
  store.dispatch(a::SetEditingCell{CellRef{"t", 0, 0}});
  // A selection that no longer holds the cell's shape clears both the selected and the editing
  // cell.
  store.dispatch(a::SetSelected{{"u"}}); // the cell's shape left the selection
  EXPECT_FALSE(s().selectedCell);
  EXPECT_FALSE(s().editingCell);

  // Toggling t adds it to {u}. AddToSelection appends only the ids not yet present, keeping the
  // existing order, so the list becomes u, t, x, even though x is not in the diagram.
  store.dispatch(a::ToggleSelected{"t"});
  store.dispatch(a::AddToSelection{{"u", "x", "t"}});
  EXPECT_EQ(ids(s().selectedIds), (std::vector<std::string>{"u", "t", "x"}));
  store.dispatch(a::ToggleSelected{"u"});
  EXPECT_EQ(ids(s().selectedIds), (std::vector<std::string>{"t", "x"}));

  // Focusing a shape that is not a group is ignored.
  store.dispatch(a::SetFocusedGroup{std::string("t")}); // not a group
  EXPECT_FALSE(s().focusedGroupId);
}

// When every selected item stays visible, the selection list is left as it was. Otherwise hidden
// shapes are dropped, and so are connectors ending on them: c joins b to notes-layer n, so only b
// remains.
TEST_F(StoreTest, LayerModeFiltersSelectionAndKeepsTheListWhenNothingDrops) {
  store.dispatch(a::LoadDiagram{
      diagramWith({rect("b", 0, 0), rect("n", 0, 0, 5, 5, Layer::Notes)}, "t", {connector("c", "b", "n")}),
      std::nullopt});
  store.dispatch(a::SetSelected{{"b"}});
  const StringList selection = s().selectedIds;
  store.dispatch(a::SetLayerMode{LayerMode::Blueprint});
  EXPECT_EQ(s().selectedIds, selection);
  EXPECT_EQ(s().activeLayer, Layer::Blueprint);
  store.dispatch(a::SetLayerMode{LayerMode::Both});
  store.dispatch(a::SetSelected{{"b", "n", "c"}});
  store.dispatch(a::SetLayerMode{LayerMode::Blueprint});
  // The connector ends on a hidden shape, so it is hidden too.
  EXPECT_EQ(ids(s().selectedIds), (std::vector<std::string>{"b"}));
  // Activating the notes layer while only blueprint is shown switches the mode to notes; the
  // toggle then flips both back.
  store.dispatch(a::SetActiveLayer{Layer::Notes}); // only the other layer was shown
  EXPECT_EQ(s().layerMode, LayerMode::Notes);
  EXPECT_EQ(s().activeLayer, Layer::Notes);
  store.dispatch(a::ToggleActiveLayer{});
  EXPECT_EQ(s().layerMode, LayerMode::Blueprint);

  // A selected cell goes with its shape; a focused group that is hidden is left.
  store.dispatch(a::SetLayerMode{LayerMode::Both});
  store.dispatch(a::SetSelected{{"n"}});
  store.dispatch(a::SetEditingCell{CellRef{"n", 0, 0}});
  store.dispatch(a::SetLayerMode{LayerMode::Blueprint});
  EXPECT_FALSE(s().selectedCell);
  EXPECT_FALSE(s().editingCell);
  // A group on the notes layer becomes the focused group while both layers show, and the focus is
  // cleared once that layer is hidden.
  auto group = std::make_shared<Shape>(*rect("g", 0, 0, 10, 10, Layer::Notes));
  group->kind = ShapeKind::Group;
  store.dispatch(a::SetDiagramRecorded{diagramWith({rect("b", 0, 0), group})});
  store.dispatch(a::SetLayerMode{LayerMode::Both});
  store.dispatch(a::SetFocusedGroup{std::string("g")});
  EXPECT_EQ(s().focusedGroupId, "g");
  store.dispatch(a::SetLayerMode{LayerMode::Blueprint});
  EXPECT_FALSE(s().focusedGroupId);
}

// SetActiveTool takes a hotkey and resolves it through the bindings, where "2" is bound to rect by
// default, and it closes the more popover. ResetBindings restores a map equal to
// defaultHotkeyBindings().
TEST_F(StoreTest, ToolsAndPanels) {
  store.dispatch(a::ToggleMorePopover{});
  store.dispatch(a::SetActiveTool{"2"});
  EXPECT_FALSE(s().morePopoverOpen);
  EXPECT_EQ(s().prefs.hotkeyBindings->at("2").tool, "rect");
  EXPECT_EQ(s().prefs.hotkeyBindings->at("n").label, "Sticky note");
  store.dispatch(a::BindHotkey{"2", HotkeyBinding{"ellipse", "Ellipse", "ellipse"}});
  EXPECT_EQ(s().prefs.hotkeyBindings->at("2").tool, "ellipse");
  store.dispatch(a::ResetBindings{});
  EXPECT_EQ(s().prefs.hotkeyBindings, defaultHotkeyBindings());

  // Opening the command palette closes the more popover. Turning tips off clears the active tip.
  // CloseAllOverlays clears the palette and every save-dialog field but leaves the inspector and
  // library panel open. initialState for a 1000 × 600 screen starts with the library closed,
  // unlike this store's default.
  store.dispatch(a::ToggleMorePopover{});
  store.dispatch(a::ToggleCmdk{});
  EXPECT_TRUE(s().cmdkOpen);
  EXPECT_FALSE(s().morePopoverOpen);
  store.dispatch(a::SetSaveDialogOpen{true, std::string("svg"), true});
  store.dispatch(a::SetTipsEnabled{true});
  store.dispatch(a::SetActiveTipKey{std::string("drag")});
  store.dispatch(a::SetTipsEnabled{false});
  EXPECT_FALSE(s().activeTipKey);
  store.dispatch(a::SetInspectorOpen{true});
  store.dispatch(a::CloseAllOverlays{});
  EXPECT_FALSE(s().cmdkOpen || s().saveDialogOpen || s().saveDialogSelectionOnly);
  EXPECT_FALSE(s().saveDialogFormat);
  EXPECT_TRUE(s().prefs.inspectorOpen);
  EXPECT_TRUE(s().libraryPanelOpen);
  EXPECT_FALSE(initialState(ScreenSize{1000, 600}).libraryPanelOpen);
}

// Thirty recents are cut to the newest 24, newest first. Recording vendor:20 again moves it to the
// front with the new label, so vendor:29 comes second. Pinned packs are newest first, and toggling
// a pinned pack removes it.
TEST_F(StoreTest, RecentEntriesAndPinnedPacks) {
  for (int i = 0; i < 30; ++i)
    store.dispatch(a::RecordRecent{RecentEntry{"vendor:" + std::to_string(i), "", "", ""}});
  store.dispatch(a::RecordRecent{RecentEntry{"vendor:20", "again", "", ""}});
  ASSERT_EQ(s().prefs.recentShapes->size(), 24u);
  EXPECT_EQ(s().prefs.recentShapes->front().label, "again");
  EXPECT_EQ(s().prefs.recentShapes->at(1).key, "vendor:29");
  store.dispatch(a::TogglePinnedIconPack{"aws"});
  store.dispatch(a::TogglePinnedIconPack{"gcp"});
  EXPECT_EQ(ids(s().prefs.pinnedIconPacks), (std::vector<std::string>{"gcp", "aws"}));
  store.dispatch(a::TogglePinnedIconPack{"gcp"});
  EXPECT_EQ(ids(s().prefs.pinnedIconPacks), (std::vector<std::string>{"aws"}));
}

// The copy is shifted so its box starts at the origin: a (100, 50) goes to (0, 0) and b (300, 80)
// to (200, 30). Both connectors are kept: c1 joins two copied shapes, while c2's end on the shape
// left behind, out, becomes a free point at (920, 910) shifted by the same (−100, −50).
TEST_F(StoreTest, AddToLibraryTranslatesTheCopyToTheOrigin) {
  store.dispatch(a::LoadDiagram{diagramWith({rect("a", 100, 50), rect("b", 300, 80), rect("out", 900, 900)},
                                            "t", {connector("c1", "a", "b"), connector("c2", "a", "out")}),
                                std::nullopt});
  store.dispatch(a::AddToLibrary{"network", {"a", "b", "c2"}});
  ASSERT_EQ(s().personalLibrary->size(), 1u);
  const LibraryEntry& e = s().personalLibrary->front();
  EXPECT_EQ(e.glyph, "NET");
  ASSERT_EQ(e.shapes.size(), 2u);
  EXPECT_EQ(e.shapes[0]->x, 0);
  EXPECT_EQ(e.shapes[0]->y, 0);
  EXPECT_EQ(e.shapes[1]->x, 200);
  ASSERT_EQ(e.connectors.size(), 2u);
  const FreeEnd* freed = e.connectors[1]->to.freeEnd();
  ASSERT_NE(freed, nullptr); // the end on the shape left behind became a free point
  EXPECT_EQ(freed->at, (Point{920 - 100, 910 - 50}));
  // The glyph is the first three characters of the name in uppercase, or "SHP" for an empty name.
  store.dispatch(a::AddToLibrary{"", {"a"}});
  EXPECT_EQ(s().personalLibrary->back().glyph, "SHP");
  // The glyph is cut by characters: a cut inside "ü" would store bytes that are not text.
  store.dispatch(a::AddToLibrary{"Grüße", {"a"}});
  EXPECT_EQ(s().personalLibrary->back().glyph, "GRÜ");
  // Removing index 2 drops the Grüße entry. An add whose ids all miss adds nothing, so the size
  // stays 2, and removing index 0 leaves the "SHP" entry first.
  store.dispatch(a::RemoveFromLibrary{2});
  store.dispatch(a::AddToLibrary{"x", {"missing"}});
  EXPECT_EQ(s().personalLibrary->size(), 2u);
  store.dispatch(a::RemoveFromLibrary{0});
  EXPECT_EQ(s().personalLibrary->front().glyph, "SHP");
}

// Registering an asset marks the state dirty without a history entry. Registering the same data
// again keeps the same state object.
TEST_F(StoreTest, RegisterAssetsAndFragmentConflicts) {
  const std::string key(64, 'a');
  store.dispatch(a::RegisterAssets{AssetMap{{key, Asset{"image/png", "AAAA"}}}});
  EXPECT_TRUE(s().dirty);
  EXPECT_TRUE(s().past->empty()); // the following add records the whole change
  const StatePtr before = store.state();
  store.dispatch(a::RegisterAssets{AssetMap{{key, Asset{"image/png", "AAAA"}}}});
  EXPECT_EQ(store.state(), before);

  // Importing the same key with different data throws before anything is applied, so the state
  // pointer is unchanged.
  try {
    store.dispatch(a::AddFragment{{rect("new", 0, 0)}, {}, AssetMap{{key, Asset{"image/png", "BBBB"}}}});
    FAIL() << "expected a conflict";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Imported asset " + key + " conflicts with existing image data.");
  }
  EXPECT_EQ(store.state(), before); // nothing changed

  const std::string other(64, 'b');
  // With matching data for the key and one new asset, the fragment adds both. Its shapes and then
  // its connectors become the selection, with z values 1 and 2 from the next free z. The whole
  // change is one undo step.
  store.dispatch(
      a::AddFragment{{rect("new", 0, 0)},
                     {connector("cn", "new", "new")},
                     AssetMap{{key, Asset{"image/png", "AAAA"}}, {other, Asset{"image/gif", "R0lG"}}}});
  EXPECT_EQ(ids(s().selectedIds), (std::vector<std::string>{"new", "cn"}));
  EXPECT_EQ(s().diagram->shapes.back()->z, 1);
  EXPECT_EQ(s().diagram->connectors.back()->z, 2);
  EXPECT_EQ((*s().diagram->assets)->size(), 2u);
  EXPECT_EQ(s().past->size(), 1u);
}

// A child paints just above its container at container z + 0.5, here 5.5. nextFreeZ is the next
// whole number above the highest effective z, so 6, and 1 for an empty diagram.
TEST(EffectiveZ, ChildrenOfContainersPaintAboveThem) {
  auto container = std::make_shared<Shape>(*rect("box", 0, 0));
  container->kind = ShapeKind::Container;
  container->z = 5;
  auto child = std::make_shared<Shape>(*rect("child", 1, 1));
  child->parent = "box";
  auto d = diagramWith({container, child});
  EXPECT_EQ(effectiveZ(*d), (std::vector<double>{5, 5.5}));
  EXPECT_EQ(nextFreeZ(*d), 6);
  EXPECT_EQ(nextFreeZ(*diagramWith({})), 1);
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

// Externalizing the same data URL twice gives the same src and a single asset entry, so the second
// registration adds nothing. Each AddFragment still records its own undo step, giving two.
TEST(PastePicture, SameLargePictureTwiceGivesTwoShapesAndOneAsset) {
  Store store;
  const std::string picture = "data:image/png;base64," + std::string(40000, 'Q');
  for (const char* id : {"img-1", "img-2"}) {
    const ExternalizedImage ext = externalizeImage(picture);
    store.dispatch(action::RegisterAssets{ext.entries});
    auto shape = std::make_shared<Shape>(*test::rect(id, 0, 0));
    shape->kind = ShapeKind::Image;
    shape->src = ext.src;
    store.dispatch(action::AddFragment{{shape}, {}, std::nullopt});
  }
  const EditorState& s = *store.state();
  ASSERT_EQ(s.diagram->shapes.size(), 2u);
  EXPECT_EQ(s.diagram->shapes[0]->src, s.diagram->shapes[1]->src);
  EXPECT_EQ((*s.diagram->assets)->size(), 1u);
  EXPECT_EQ(s.past->size(), 2u);
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

// Results are cached by shape list and layer mode. A diagram copy that shares the shape list
// returns the same result pointer, while moving a shape makes a new list and a new result.
TEST(VisibleShapes, CachedPerShapeListAndMode) {
  auto d = test::diagramWith({test::rect("b", 0, 0), test::rect("n", 0, 0, 5, 5, Layer::Notes)});
  VisibleShapesSelector visibleShapes;
  const auto all = visibleShapes(d, LayerMode::Both);
  EXPECT_EQ(all->size(), 2u);
  const auto notes = visibleShapes(d, LayerMode::Notes);
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->front()->id, "n");
  auto retitled = std::make_shared<Diagram>(*d); // same shapes, another diagram value
  retitled->meta.title = "x";
  EXPECT_EQ(visibleShapes(retitled, LayerMode::Notes), notes);
  EXPECT_NE(visibleShapes(test::moved(d, "n", 1, 1), LayerMode::Notes), notes);
}

// While an export walk visits "away", the persisted recovery data is written as if "home" were
// still active: home's diagram is the main diagram and is not among the snapshots, and away's live
// diagram appears as a snapshot.
TEST(PersistedView, ExportWalkIsWrittenAsIfTheReturnTabWereActive) {
  Store store;
  store.dispatch(action::LoadWorkspace{
      Workspace{"home",
                {Tab{"home", test::diagramWith({}, "Home")}, Tab{"away", test::diagramWith({}, "Away")}}},
      std::string("/f.lumbra")});
  store.dispatch(action::SetExportReturnTab{std::string("home")});
  store.dispatch(action::SwitchDiagramTab{"away", true});
  const PersistedState view = persistedView(*store.state());
  EXPECT_EQ(view.recovery.activeTabId, "home");
  EXPECT_EQ(view.recovery.diagram->meta.title, "Home");
  EXPECT_EQ(view.recovery.tabSnapshots->count("home"), 0u);
  EXPECT_EQ(view.recovery.tabSnapshots->at("away").diagram->meta.title, "Away");
  // Once the return tab is active again, the persisted snapshots are the state's own map, shared
  // by pointer.
  store.dispatch(action::SwitchDiagramTab{"home", true});
  EXPECT_EQ(persistedView(*store.state()).recovery.tabSnapshots, store.state()->tabSnapshots);
}

} // namespace
} // namespace lumbra
