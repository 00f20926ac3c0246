// Canvas gestures driven as a page drives them: pointer, key, wheel, clipboard and menu messages
// through the running editor, with the resulting diagram, selection, history and overlay checked.
#include "app_fixture.hpp"

#include "connectors/routing.hpp"
#include "editor/clipboard.hpp"
#include "editor/store.hpp"
#include "model/assets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lumbra::test {
namespace {

using nlohmann::json;

// Shapes default to a 100 × 60 Rect at z 1; the geometry in the tests below is computed from these
// sizes.
ShapePtr box(std::string id, double x, double y, double w = 100, double h = 60,
             ShapeKind kind = ShapeKind::Rect) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->kind = kind;
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  s->z = 1;
  return s;
}

// The flags are in the order shift, alt, ctrl, so mods(false, false, true) is Ctrl and mods(false,
// true) is Alt; meta is always false.
json mods(bool shift = false, bool alt = false, bool ctrl = false) {
  return {{"shift", shift}, {"alt", alt}, {"ctrl", ctrl}, {"meta", false}};
}

/// An editor with one page 1000 × 700 at zoom 1, and the pointer calls a page makes.
struct Canvas {
  TempFolder folder;
  ScriptedHost host;
  std::unique_ptr<LiveEditor> editor;
  std::unique_ptr<RecordingPage> page;

  // Loads the given shapes and connectors as the diagram of a 1000 × 700 page with grid snapping
  // off. Shape snapping is left as the editor sets it, and tests switch it themselves.
  explicit Canvas(std::vector<ShapePtr> shapes = {}, std::vector<ConnectorPtr> connectors = {}) {
    LiveEditorOptions options;
    options.storage = folder.storage();
    options.restoreInBackground = false;
    editor = std::make_unique<LiveEditor>(host, options);
    page = std::make_unique<RecordingPage>(*editor);
    page->hello(1000, 700);
    auto d = std::make_shared<Diagram>(*emptyDiagram());
    d->shapes = std::move(shapes);
    d->connectors = std::move(connectors);
    store().dispatch(action::LoadDiagram{d, std::nullopt});
    // Snapping is switched per test; the grid stays out of the way unless a test wants it.
    store().dispatch(action::SetGridSnapEnabled{false});
    editor->publish();
  }
  // Releases the page, then the editor, before the host and temporary folder they were built on
  // are destroyed.
  ~Canvas() {
    page.reset();
    editor.reset();
  }
  Store& store() { return editor->store(); }
  const EditorState& state() { return *store().state(); }

  // buttons reports 1 for every event but pointerup, whatever button is given; pointer id 1 and
  // type mouse are the defaults, and touch tests pass their own ids.
  void pointer(const std::string& event, double x, double y, const json& m = mods(), int button = 0,
               std::string type = "mouse", int id = 1) {
    page->send({{"type", "input"},
                {"payload",
                 {{"event", event},
                  {"x", x},
                  {"y", y},
                  {"button", button},
                  {"buttons", event == "pointerup" ? 0 : 1},
                  {"pointerId", id},
                  {"pointerType", type},
                  {"modifiers", m}}}});
  }
  void down(double x, double y, const json& m = mods(), int button = 0) {
    pointer("pointerdown", x, y, m, button);
  }
  void move(double x, double y, const json& m = mods()) { pointer("pointermove", x, y, m); }
  void up(double x, double y, const json& m = mods(), int button = 0) {
    pointer("pointerup", x, y, m, button);
  }
  /// A press, moves in `steps` towards the end, and the release.
  void drag(Point from, Point to, const json& m = mods(), int steps = 4) {
    down(from.x, from.y, m);
    for (int i = 1; i <= steps; ++i)
      move(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps, m);
    up(to.x, to.y, m);
  }
  // Passing down = false sends the keyup, which ends a held key such as Space.
  void key(const std::string& k, const json& m = mods(), bool down = true) {
    page->send(
        {{"type", "input"},
         {"payload", {{"event", down ? "keydown" : "keyup"}, {"key", k}, {"code", ""}, {"modifiers", m}}}});
  }
  // Ids come from one static counter starting at 101, shared by every Canvas; the answer to the
  // request is returned.
  json input(const json& payload) {
    static int next = 100;
    return page->request({{"type", "input"}, {"id", ++next}, {"payload", payload}});
  }
  // Sets the tool through the store, not by key, so no key handling runs.
  void tool(const std::string& key) {
    store().dispatch(action::SetActiveTool{key});
    editor->publish();
  }
  // The pan resets to the origin unless one is given.
  void view(double zoom, Point pan = {}) {
    store().dispatch(action::SetZoom{zoom});
    store().dispatch(action::SetPan{pan});
    editor->publish();
  }

  // Returns null when no shape has this id.
  ShapePtr shape(const std::string& id) {
    for (const auto& s : state().diagram->shapes)
      if (s->id == id) return s;
    return nullptr;
  }
  std::vector<ShapePtr> shapes() { return {state().diagram->shapes.begin(), state().diagram->shapes.end()}; }
  std::vector<ConnectorPtr> connectors() {
    return {state().diagram->connectors.begin(), state().diagram->connectors.end()};
  }
  std::vector<std::string> selection() { return *state().selectedIds; }
  // One undo step per entry in the past history, so a gesture that records nothing leaves this
  // unchanged.
  std::size_t undoSteps() { return state().past->size(); }
  // The kind of this page's current gesture, e.g. "idle" or "pinching".
  std::string gesture() { return std::string(editor->gesturesOf(page->id)->kind()); }
  /// The overlay fragment with this key as the page holds it ("" when absent).
  std::string overlay(const std::string& key) {
    // Reads the overlay as mirrored to the page, not from the editor's state.
    const CanvasMirror mirror = mirrorOf(*page);
    auto found = mirror.svg.find(key);
    return found == mirror.svg.end() ? "" : found->second;
  }
};

// ---- selecting, moving, duplicating -----------------------------------------------------------------

TEST(Gestures, AShapeMovesOnlyOnceThePointerLeavesTheThresholdSquare) {
  // 2.8 screen px at zoom 2 still does not move the shape, though 3.4 does; the threshold is
  // counted in screen pixels, not diagram units.
  struct Case {
    const char* name;
    double zoom, screenMove;
    bool moves;
  } cases[] = {{"2.9 px at zoom 1", 1, 2.9, false},
               {"3.5 px at zoom 1", 1, 3.5, true},
               {"2.8 px at zoom 2", 2, 2.8, false},
               {"3.4 px at zoom 2", 2, 3.4, true}};
  for (const auto& c : cases) {
    Canvas canvas({box("a", 100, 100)});
    canvas.store().dispatch(action::SetShapeSnapEnabled{false});
    canvas.view(c.zoom);
    // The press is at diagram (150, 130), inside a (100..200 × 100..160), scaled to screen
    // coordinates with the pan at 0.
    const Point at{150 * c.zoom, 130 * c.zoom};
    canvas.down(at.x, at.y);
    canvas.move(at.x + c.screenMove, at.y);
    canvas.up(at.x + c.screenMove, at.y);
    EXPECT_EQ(canvas.shape("a")->x != 100, c.moves) << c.name;
    EXPECT_EQ(canvas.undoSteps(), c.moves ? 1u : 0u) << c.name;
    // The press selects a whether or not it moved, and only a move adds an undo step.
    EXPECT_EQ(canvas.selection(), std::vector<std::string>{"a"}) << c.name;
  }
}

TEST(Gestures, ClicksSelectShiftTogglesAndTheMarqueeCatchesWholeShapes) {
  Canvas c({box("a", 100, 100), box("b", 300, 100), box("big", 100, 400, 500, 200)});
  c.down(150, 130);
  c.up(150, 130);
  EXPECT_EQ(c.selection(), std::vector<std::string>{"a"});
  c.down(350, 130, mods(true));
  c.up(350, 130, mods(true));
  EXPECT_EQ(c.selection(), (std::vector<std::string>{"a", "b"}));
  c.down(350, 130, mods(true));
  c.up(350, 130, mods(true));
  EXPECT_EQ(c.selection(), std::vector<std::string>{"a"});
  // A marquee around a and b, not the whole of big.
  c.drag({50, 50}, {450, 500});
  EXPECT_EQ(c.selection(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.undoSteps(), 0u) << "selection is not an edit";
  // A click on empty canvas clears.
  c.down(800, 50);
  c.up(800, 50);
  EXPECT_TRUE(c.selection().empty());
}

TEST(Gestures, ModDragLeavesTheOriginalAndMovesACopyAsOneStep) {
  Canvas c({box("a", 100, 100)});
  c.store().dispatch(action::SetShapeSnapEnabled{false});
  // Without moving: nothing is created.
  c.down(150, 130, mods(false, false, true));
  c.up(150, 130, mods(false, false, true));
  EXPECT_EQ(c.shapes().size(), 1u);
  EXPECT_EQ(c.undoSteps(), 0u);
  // With a move: the copy travels, the original stays.
  c.drag({150, 130}, {250, 230}, mods(false, false, true));
  ASSERT_EQ(c.shapes().size(), 2u);
  EXPECT_EQ(c.shape("a")->x, 100);
  const ShapePtr copy = c.shapes().back();
  EXPECT_NE(copy->id, "a");
  EXPECT_EQ(copy->x, 200);
  EXPECT_EQ(copy->y, 200);
  EXPECT_EQ(c.selection(), std::vector<std::string>{copy->id});
  EXPECT_EQ(c.undoSteps(), 1u);
  // A single Ctrl+Z removes the copy, which shows that creating and moving it was one step.
  c.key("z", mods(false, false, true));
  EXPECT_EQ(c.shapes().size(), 1u);
}

TEST(Gestures, TheReleasePointEndsTheDragWhenItsLastMoveWasNotReported) {
  Canvas c({box("a", 100, 100)});
  c.store().dispatch(action::SetShapeSnapEnabled{false});
  c.down(150, 130);
  c.move(160, 130);
  c.up(250, 230); // the browser reported no move to the release point
  // The shape follows the release point: a move of (100, 100) from the press gives (200, 200), not
  // the last reported move's (110, 100).
  EXPECT_EQ(c.shape("a")->x, 200);
  EXPECT_EQ(c.shape("a")->y, 200);
  EXPECT_EQ(c.undoSteps(), 1u);
}

TEST(Gestures, EscapeAndPointerCancelRestoreTheDiagramOfThePress) {
  for (const char* how : {"escape", "cancel"}) {
    Canvas c({box("a", 100, 100)});
    c.store().dispatch(action::SetShapeSnapEnabled{false});
    // Kept to compare by pointer: cancelling must bring back the very diagram of the press, not an
    // equal copy.
    const DiagramPtr before = c.state().diagram;
    c.down(150, 130, mods(false, false, true));
    c.move(200, 180, mods(false, false, true));
    c.move(260, 230, mods(false, false, true));
    EXPECT_EQ(c.shapes().size(), 2u) << how;
    if (std::string(how) == "escape")
      c.key("Escape");
    else
      c.pointer("pointercancel", 260, 230);
    EXPECT_EQ(c.state().diagram, before) << how;
    EXPECT_EQ(c.selection(), std::vector<std::string>{"a"}) << how;
    EXPECT_EQ(c.undoSteps(), 0u) << how;
    EXPECT_EQ(c.gesture(), "idle") << how;
  }
}

TEST(Gestures, ADragSnapsToAnEdgeWithAGuideAndAltPlacesFreely) {
  Canvas c({box("a", 100, 100), box("b", 100, 300)});
  // b's left edge is dragged to 5 px right of a's left edge: it lands on 100.
  c.down(150, 330);
  c.move(152, 330);
  c.move(155, 330);
  EXPECT_EQ(c.shape("b")->x, 100);
  EXPECT_NE(c.overlay("overlay:guides").find("x1=\"100\""), std::string::npos) << c.overlay("overlay:guides");
  c.up(155, 330);
  EXPECT_EQ(c.shape("b")->x, 100);
  EXPECT_EQ(c.overlay("overlay:guides"), "") << "guides go with the gesture";
  // With Alt the same drag places it where the pointer says.
  c.drag({150, 330}, {155, 330}, mods(false, true));
  EXPECT_EQ(c.shape("b")->x, 105);
}

TEST(Gestures, ADragSnapsToEqualSpacingAndShowsTheGaps) {
  // a and c with 200 between them; b dropped near the middle lands centred with two 70 gaps.
  Canvas c({box("a", 0, 100, 100, 60), box("c", 300, 100, 100, 60), box("b", 600, 400, 60, 60)});
  c.store().dispatch(action::SetShapeSnapEnabled{true});
  c.down(630, 430);
  c.move(400, 300);
  // The pointer has moved by (-427, -297) from the press, taking b's left edge from 600 to 173.
  c.move(203, 133); // b's left edge at 573 → 173 + ... (see below)
  // b moved by (-427, -297): left edge at 173, centred would be 170.
  EXPECT_EQ(c.shape("b")->x, 170);
  EXPECT_NE(c.overlay("overlay:hints").find(">70<"), std::string::npos) << c.overlay("overlay:hints");
  c.up(203, 133);
  EXPECT_EQ(c.undoSteps(), 1u);
}

TEST(Gestures, ShapesDroppedIntoAContainerJoinItInTheSameStep) {
  Canvas c({box("k", 0, 0, 400, 300, ShapeKind::Container), box("a", 600, 100)});
  c.store().dispatch(action::SetShapeSnapEnabled{false});
  // a moves by -450 to x 150, inside k's 0..400 × 0..300.
  c.drag({650, 130}, {200, 130});
  EXPECT_EQ(c.shape("a")->parent, "k");
  EXPECT_EQ(c.undoSteps(), 1u);
  // One undo both takes a out of k and moves it back to 600, so joining and moving were one step.
  c.key("z", mods(false, false, true));
  EXPECT_FALSE(c.shape("a")->parent);
  EXPECT_EQ(c.shape("a")->x, 600);
}

// ---- resizing and rotating --------------------------------------------------------------------------

TEST(Gestures, ResizingByAHandleAndTheWholeSelection) {
  Canvas c({box("a", 100, 100, 100, 60), box("b", 300, 100, 100, 60)});
  c.store().dispatch(action::SetShapeSnapEnabled{false});
  // Clicking a selects it so its handles are shown; the south-east handle is at (x + w, y + h) =
  // (200, 160).
  c.down(150, 130);
  c.up(150, 130);
  // The south-east handle at (200, 160) dragged by (40, 20).
  c.drag({200, 160}, {240, 180});
  EXPECT_EQ(c.shape("a")->w, 140);
  EXPECT_EQ(c.shape("a")->h, 80);
  EXPECT_EQ(c.undoSteps(), 1u);
  // Past the opposite edge: normalised on release.
  c.drag({240, 180}, {60, 180});
  EXPECT_EQ(c.shape("a")->x, 60);
  EXPECT_EQ(c.shape("a")->w, 40);
  // Both selected: the union's east handle stretches both.
  c.store().dispatch(action::SetSelected{{"a", "b"}});
  c.editor->publish();
  // The union of a (60..100 × 100..180) and b (300..400 × 100..160) is 340 wide, with its east
  // handle at (400, 140). Dragging it to 500 makes the union 440 wide, and every width scales by
  // 440/340.
  c.drag({400, 140}, {500, 140});
  EXPECT_NEAR(c.shape("b")->w, 100 * 440.0 / 340, 1e-9);
}

TEST(Gestures, RotationSnapsTo15DegreesAndIsStoredWithinPlusMinus180) {
  struct Case {
    const char* name;
    double degrees; // the pointer's turn about the centre
    bool alt;
    double want;
  } cases[] = {{"snapped", 37, false, 30},
               {"free with Alt", 37, true, 37},
               {"190 is -170", 190, true, -170},
               {"195 snaps to -165", 195, false, -165}};
  for (const auto& cs : cases) {
    Canvas c({box("a", 400, 300, 100, 100)});
    // The first click selects a so its rotation handle exists.
    c.down(450, 350);
    c.up(450, 350);
    // The rotation handle sits 22 px left of the left edge at mid-height: (378, 350).
    const Point centre{450, 350};
    // The rotation handle is 72 px left of the centre (450 - 378), so the pointer presses there
    // and turns on that circle.
    const double r = 72;
    c.down(centre.x - r, centre.y, mods(false, cs.alt));
    // Turned angles are measured from the handle's start at 180°. The moves step along the arc in
    // eighths, and the release lands on the full turn.
    const double a = (180 + cs.degrees) * std::numbers::pi / 180;
    for (int i = 1; i <= 8; ++i) {
      const double t = (180 + cs.degrees * i / 8) * std::numbers::pi / 180;
      c.move(centre.x + r * std::cos(t), centre.y + r * std::sin(t), mods(false, cs.alt));
    }
    c.up(centre.x + r * std::cos(a), centre.y + r * std::sin(a), mods(false, cs.alt));
    ASSERT_TRUE(c.shape("a")->rotation) << cs.name;
    EXPECT_NEAR(*c.shape("a")->rotation, cs.want, 1e-6) << cs.name;
    EXPECT_EQ(c.undoSteps(), 1u) << cs.name;
  }
}

// ---- drawing ----------------------------------------------------------------------------------------

TEST(Gestures, ShapeToolsDrawSquareWithShiftAndClicksCreateNothing) {
  Canvas c;
  // Pressing "2" picks the tool by key.
  c.key("2");
  EXPECT_EQ(c.state().activeTool, "2");
  c.drag({100, 100}, {101, 102});
  EXPECT_TRUE(c.shapes().empty()) << "a press within 3 px is a click";
  EXPECT_EQ(c.state().activeTool, "1") << "back to select";
  c.key("2");
  // With Shift the 160 × 80 drag draws a 160 × 160 square, taking the longer side.
  c.drag({100, 100}, {260, 180}, mods(true));
  ASSERT_EQ(c.shapes().size(), 1u);
  const ShapePtr s = c.shapes().front();
  EXPECT_EQ(s->kind, ShapeKind::Rect);
  EXPECT_EQ(s->w, 160);
  EXPECT_EQ(s->h, 160);
  EXPECT_EQ(c.undoSteps(), 1u);
  EXPECT_EQ(c.selection(), std::vector<std::string>{s->id});
}

TEST(Gestures, TheTextToolClicksAtSize28AndDrawsBoxesSizedByHeight) {
  struct Case {
    const char* name;
    Point to;
    std::optional<double> lastFont;
    double wantFont;
    bool autoSize;
  } cases[] = {{"click", {100, 100}, std::nullopt, 28, true},
               {"click with a last size", {100, 100}, 20, 20, true},
               {"60 high", {300, 160}, std::nullopt, 50, false}};
  for (const auto& cs : cases) {
    Canvas c;
    if (cs.lastFont) c.store().dispatch(action::SetLastStyles{Fields{{"fontSize", Value(*cs.lastFont)}}});
    c.tool("7");
    c.drag({100, 100}, cs.to);
    ASSERT_EQ(c.shapes().size(), 1u) << cs.name;
    const ShapePtr t = c.shapes().front();
    EXPECT_EQ(t->kind, ShapeKind::Text) << cs.name;
    EXPECT_EQ(t->fontSize, cs.wantFont) << cs.name;
    // A text whose auto-size is unset counts as auto-sizing.
    EXPECT_EQ(t->autoSize.value_or(AutoSize::On) != AutoSize::Off, cs.autoSize) << cs.name;
    EXPECT_EQ(c.state().editingShapeId, t->id) << cs.name;
    // The new text opens for editing both in the editor and in the page's mirrored state.
    EXPECT_EQ(c.page->state["editing"]["id"], t->id) << cs.name;
  }
}

TEST(Gestures, InlineTextCommitsAsMarkupAndAnEmptyNewTextLeavesNoTrace) {
  Canvas c({box("a", 100, 100)});
  c.page->send({{"type", "input"},
                {"payload", {{"event", "dblclick"}, {"x", 150}, {"y", 130}, {"modifiers", mods()}}}});
  EXPECT_EQ(c.state().editingShapeId, "a");
  EXPECT_EQ(c.page->state["tip"]["key"], "label-edit-newline");
  // The \r\n typed in the page is stored as \n.
  c.input({{"event", "textedit"}, {"action", "commit"}, {"text", "Web\r\nserver"}});
  EXPECT_EQ(c.shape("a")->body, "Web\nserver");
  EXPECT_FALSE(c.state().editingShapeId);
  EXPECT_EQ(c.undoSteps(), 1u);
  // A double click on empty canvas makes a text of size 28; leaving it empty removes it again.
  c.page->send({{"type", "input"},
                {"payload", {{"event", "dblclick"}, {"x", 500}, {"y", 500}, {"modifiers", mods()}}}});
  ASSERT_EQ(c.shapes().size(), 2u);
  EXPECT_EQ(c.shapes().back()->fontSize, 28);
  // Cancelling with empty text removes the new text. The undo count stays at 1, so its creation
  // left no step.
  c.input({{"event", "textedit"}, {"action", "cancel"}, {"text", ""}});
  EXPECT_EQ(c.shapes().size(), 1u);
  EXPECT_EQ(c.undoSteps(), 1u);
}

TEST(Gestures, ANearStraightFreeformStrokeCreatesNothing) {
  struct Case {
    const char* name;
    std::vector<Point> stroke;
    bool creates;
  } cases[] = {
      {"almost a line", {{100, 100}, {150, 101}, {200, 100}, {250, 101}, {300, 100}}, false},
      {"a triangle", {{100, 100}, {200, 100}, {150, 200}, {100, 101}}, true},
  };
  for (const auto& cs : cases) {
    Canvas c;
    c.tool("f");
    EXPECT_EQ(c.page->state["toolHint"],
              "Drag to draw a closed shape \u00b7 release to finish \u00b7 Esc to cancel");
    c.down(cs.stroke.front().x, cs.stroke.front().y);
    for (Point p : cs.stroke) c.move(p.x, p.y);
    c.up(cs.stroke.back().x, cs.stroke.back().y);
    EXPECT_EQ(c.shapes().size(), cs.creates ? 1u : 0u) << cs.name;
    if (cs.creates) {
      EXPECT_EQ(c.shapes().front()->kind, ShapeKind::Polygon);
      EXPECT_EQ(c.shapes().front()->polygonVertices->size(), 4u);
      EXPECT_EQ(c.selection(), std::vector<std::string>{c.shapes().front()->id});
    }
    // The tool goes back to select whether or not a shape was made.
    EXPECT_EQ(c.state().activeTool, "1") << cs.name;
  }
}

TEST(Gestures, ThePenDrawsAFreehandStroke) {
  Canvas c;
  c.tool("9");
  // Eight moves give the pen stroke enough points.
  c.drag({100, 100}, {200, 150}, mods(), 8);
  ASSERT_EQ(c.shapes().size(), 1u);
  const ShapePtr pen = c.shapes().front();
  EXPECT_EQ(pen->kind, ShapeKind::Freehand);
  EXPECT_TRUE(pen->id.starts_with("pen-"));
  // The stroke spans x 100..200. The box is 4 px wider on each side: x = 100 - 4 = 96, w = 100 + 8
  // = 108.
  EXPECT_EQ(pen->x, 96);
  EXPECT_EQ(pen->w, 108);
  // Unlike the other drawing tools, the pen leaves nothing selected.
  EXPECT_TRUE(c.selection().empty());
}

// ---- connectors -------------------------------------------------------------------------------------

TEST(Gestures, AnArrowBetweenFreePointsInsideAContainerHangsOnIt) {
  Canvas c({box("k", 0, 0, 400, 300, ShapeKind::Container)});
  c.tool("5");
  c.drag({100, 150}, {300, 150});
  ASSERT_EQ(c.connectors().size(), 1u);
  const ConnectorPtr arrow = c.connectors().front();
  ASSERT_TRUE(arrow->from.shapeEnd() && arrow->to.shapeEnd());
  EXPECT_EQ(arrow->from.shapeEnd()->shape, "k");
  // Free ends inside k attach to it at relative positions: (100, 150) in the 400 × 300 container
  // is (0.25, 0.5), and (300, 150) is (0.75, 0.5).
  EXPECT_EQ(std::get<Point>(arrow->from.shapeEnd()->anchor), (Point{0.25, 0.5}));
  EXPECT_EQ(std::get<Point>(arrow->to.shapeEnd()->anchor), (Point{0.75, 0.5}));
  EXPECT_EQ(arrow->toMarker, Marker::Arrow);
  // It moves with the container (pressed with nothing selected: a container that holds the
  // selected arrow would keep the arrow as the selection).
  c.down(700, 600);
  c.up(700, 600);
  // The container is dragged by (100, 100) from a point near its top-right corner.
  c.drag({390, 10}, {490, 110});
  ShapeLookup lookup;
  for (const auto& s : c.shapes()) lookup.emplace(s->id, s);
  const auto ends = routeEnds(*c.connectors().front(), lookup, 0, 0);
  ASSERT_TRUE(ends);
  // The from end moves with it: 0.25 × 400 + 100 = 200 and 0.5 × 300 + 100 = 250.
  EXPECT_EQ(ends->from, (Point{200, 250}));
}

TEST(Gestures, ConnectingTwoShapesAndReattachingAnEndToAThird) {
  Canvas c({box("a", 100, 100), box("b", 400, 100), box("d", 400, 400)});
  c.tool("5");
  // From a's right side to b's middle.
  c.drag({195, 130}, {450, 130});
  ASSERT_EQ(c.connectors().size(), 1u);
  const ConnectorPtr arrow = c.connectors().front();
  EXPECT_EQ(arrow->from.shapeEnd()->shape, "a");
  EXPECT_EQ(arrow->to.shapeEnd()->shape, "b");
  EXPECT_EQ(c.selection(), std::vector<std::string>{arrow->id});
  EXPECT_EQ(c.state().activeTool, "1");
  // Drag the selected connector's end from b onto d.
  ShapeLookup lookup;
  for (const auto& s : c.shapes()) lookup.emplace(s->id, s);
  // The drag starts on the arrow's drawn end, where the pointer would press it.
  const Point end = routeEndsWithMarkers(*arrow, lookup)->to;
  c.drag(end, {450, 430});
  EXPECT_EQ(c.connectors().front()->to.shapeEnd()->shape, "d");
  // One step creates the arrow, and one more reattaches its end.
  EXPECT_EQ(c.undoSteps(), 2u);
}

TEST(Gestures, AnEndReleasedOverAPortBeforeTheDwellAttachesToTheShapeNotThePort) {
  for (int wait : {0, 600}) {
    Canvas c({box("a", 100, 100), box("b", 400, 100)});
    c.store().dispatch(action::SetShapeSnapEnabled{false});
    c.tool("5");
    c.down(195, 130);
    c.move(300, 130);
    c.move(401, 101); // b's top-left port
    // 600 ms passes the 500 ms dwell on the port, so the end is armed to attach to it; 0 ms is
    // released before that.
    c.host.advance(wait);
    c.up(401, 101);
    const ConnectorPtr arrow = c.connectors().front();
    ASSERT_TRUE(arrow->to.shapeEnd());
    const Point anchor = std::get<Point>(arrow->to.shapeEnd()->anchor);
    if (wait)
      EXPECT_EQ(anchor, (Point{0, 0})) << "armed after 500 ms";
    else
      EXPECT_NE(anchor, (Point{0, 0})) << "the anchor chosen for the pointer";
  }
}

// ---- panning, zooming, touch ------------------------------------------------------------------------

TEST(Gestures, WheelZoomIsClampedAndSpaceOrMiddleDragPans) {
  Canvas c;
  auto wheel = [&](double dy) {
    c.page->send(
        {{"type", "input"},
         {"payload", {{"event", "wheel"}, {"x", 500}, {"y", 350}, {"dx", 0}, {"dy", dy}, {"ctrl", true}}}});
  };
  // A dy of 500 produces the same zoom as a dy of 50 does from zoom 1, so each wheel event's step
  // is held to the size of 50. Zoom is exp(-dy × 0.003), about 0.861 for 50.
  wheel(500);
  const double big = c.state().zoom;
  c.view(1);
  wheel(50);
  EXPECT_DOUBLE_EQ(c.state().zoom, big);
  EXPECT_DOUBLE_EQ(big, std::exp(-50 * 0.003));
  // The point under the pointer stays put.
  EXPECT_NEAR(c.state().pan.x, 500 - 500 * big, 1e-9);
  c.view(1);
  c.key(" ");
  // With Space held, the (60, 40) drag pans by the same amount and draws nothing.
  c.drag({100, 100}, {160, 140});
  c.key(" ", mods(), false);
  EXPECT_EQ(c.state().pan, (Point{60, 40}));
  // Button 1 (middle) pans by (-10, -20) from (60, 40), giving (50, 20).
  c.down(100, 100, mods(), 1);
  c.move(90, 80);
  c.up(90, 80, mods(), 1);
  EXPECT_EQ(c.state().pan, (Point{50, 20}));
  EXPECT_TRUE(c.shapes().empty());
}

TEST(Gestures, TwoFingersPinchAndALongPressOpensTheMenu) {
  Canvas c({box("a", 100, 100)});
  c.pointer("pointerdown", 400, 300, mods(), 0, "touch", 11);
  c.pointer("pointerdown", 500, 300, mods(), 0, "touch", 12);
  EXPECT_EQ(c.gesture(), "pinching");
  // The fingers start 100 px apart (400 and 500) and end 200 px apart (350 and 550), so the zoom
  // doubles to 2.
  c.pointer("pointermove", 350, 300, mods(), 0, "touch", 11);
  c.pointer("pointermove", 550, 300, mods(), 0, "touch", 12);
  EXPECT_DOUBLE_EQ(c.state().zoom, 2);
  // The midpoint (450, 300) was diagram (450, 300) at zoom 1; at zoom 2 it stays put with a pan of
  // 450 - 2 × 450 = -450 and 300 - 2 × 300 = -300.
  EXPECT_EQ(c.state().pan, (Point{-450, -300})) << "the midpoint stays over the same diagram point";
  c.pointer("pointerup", 350, 300, mods(), 0, "touch", 11);
  c.pointer("pointerup", 550, 300, mods(), 0, "touch", 12);
  c.view(1);
  // A still finger for 500 ms on a shape: the context menu for it.
  c.pointer("pointerdown", 150, 130, mods(), 0, "touch", 13);
  // At 499 ms no menu is open; the menu opens on exactly the 500th ms.
  c.host.advance(499);
  EXPECT_TRUE(c.page->state["contextMenu"].is_null());
  c.host.advance(1);
  ASSERT_TRUE(c.page->state["contextMenu"].is_object());
  EXPECT_EQ(c.page->state["contextMenu"]["items"][0]["label"], "Copy");
  c.pointer("pointerup", 150, 130, mods(), 0, "touch", 13);
  // The long press opens the menu without moving the shape.
  EXPECT_EQ(c.shape("a")->x, 100);
}

TEST(Gestures, AutoPanMovesTheViewWhileADragHoldsAnEdge) {
  Canvas c({box("a", 100, 100)});
  c.store().dispatch(action::SetShapeSnapEnabled{false});
  c.down(150, 130);
  c.move(600, 300);
  // 995 is 5 px inside the page's right edge at 1000.
  c.move(995, 300); // 5 px from the right edge
  const double x = c.shape("a")->x;
  // Advancing the clock without any pointer event must be enough to pan.
  c.host.advance(160);
  EXPECT_LT(c.state().pan.x, 0) << "the view moved right";
  EXPECT_GT(c.shape("a")->x, x) << "the dragged shape stays under the pointer";
  c.up(995, 300);
  const Point pan = c.state().pan;
  // The same wait after release must not move the view.
  c.host.advance(160);
  EXPECT_EQ(c.state().pan, pan) << "it stops on release";
}

// ---- clipboard and menu -----------------------------------------------------------------------------

TEST(Gestures, CopyGivesClipboardTextAndPasteTakesItBack) {
  Canvas c({box("a", 100, 100)});
  c.store().dispatch(action::SetSelected{{"a"}});
  const json copied = c.input({{"event", "copy"}});
  // The copy answer carries the clipboard text for the page to place; it begins with the
  // "lumbra:clipboard:" prefix.
  const std::string text = copied["payload"]["text"];
  EXPECT_TRUE(text.starts_with("lumbra:clipboard:"));
  // A move without a press only sets the pointer position that the paste below is centred on.
  c.move(600, 400);
  c.input({{"event", "paste"}, {"text", text}});
  ASSERT_EQ(c.shapes().size(), 2u);
  // The 100-wide box centred on x 600 starts at 550.
  EXPECT_EQ(c.shapes().back()->x, 550) << "centred on the pointer";
  // Broken clipboard text is refused with a message naming the problem.
  c.input({{"event", "paste"}, {"text", "lumbra:clipboard:{\"shapes\": [{\"id\": 3}]}"}});
  EXPECT_EQ(c.shapes().size(), 2u);
  ASSERT_FALSE(c.page->ofType("notice").empty());
  const std::string notice = c.page->ofType("notice").back()["payload"]["text"];
  EXPECT_TRUE(notice.starts_with("Could not paste")) << notice;
}

TEST(Gestures, APastedPictureIsEmbeddedAndScaledToAtMost480Wide) {
  Canvas c;
  Bitmap bitmap{960, 200, std::vector<std::uint8_t>(960 * 200 * 4, 200)};
  const std::string png = encodePng(bitmap);
  c.move(500, 300);
  c.input(
      {{"event", "paste"},
       {"files", json::array({{{"name", "wide.png"}, {"type", "image/png"}, {"data", encodeBase64(png)}}})}});
  ASSERT_EQ(c.shapes().size(), 1u);
  const ShapePtr img = c.shapes().front();
  EXPECT_EQ(img->kind, ShapeKind::Image);
  // 960 × 200 is scaled by 0.5 to 480 × 100, and centred on the pointer's x of 500: 500 - 240 =
  // 260.
  EXPECT_EQ(img->w, 480);
  EXPECT_EQ(img->h, 100);
  EXPECT_EQ(img->x, 260);
  EXPECT_EQ(c.undoSteps(), 1u);
  // A file past 20 MiB is refused with the alert.
  const std::string huge(21 * 1024 * 1024, 'x');
  c.input({{"event", "paste"},
           {"files",
            json::array({{{"name", "huge.png"}, {"type", "image/png"}, {"data", encodeBase64(huge)}}})}});
  EXPECT_EQ(c.shapes().size(), 1u);
  EXPECT_EQ(c.page->ofType("alert").back()["payload"]["text"],
            "Image is too large to embed, even after compression. Crop it or import a smaller copy.");
}

TEST(Gestures, ARightClickOpensTheMenuWhoseEntriesRunOnTheTarget) {
  Canvas c({box("a", 100, 100)});
  // Button 2 is the right button; the click both selects a and opens the menu for it.
  c.down(150, 130, mods(), 2);
  c.up(150, 130, mods(), 2);
  ASSERT_TRUE(c.page->state["contextMenu"].is_object());
  EXPECT_EQ(c.selection(), std::vector<std::string>{"a"});
  // The entry runs on a, the target of the menu, and running it closes the menu.
  c.input({{"event", "contextmenu"}, {"action", "run"}, {"id", "duplicate"}});
  EXPECT_EQ(c.shapes().size(), 2u);
  EXPECT_TRUE(c.page->state["contextMenu"].is_null());
  // On empty canvas: the basic shapes at the click point.
  c.down(600, 400, mods(), 2);
  c.up(600, 400, mods(), 2);
  c.input({{"event", "contextmenu"}, {"action", "run"}, {"id", "shape:ellipse"}});
  ASSERT_EQ(c.shapes().size(), 3u);
  EXPECT_EQ(c.shapes().back()->kind, ShapeKind::Ellipse);
  // The ellipse is centred on the click's x of 600.
  EXPECT_EQ(c.shapes().back()->x + c.shapes().back()->w / 2, 600);
  // An entry of a closed menu is an error.
  const json answer = c.input({{"event", "contextmenu"}, {"action", "run"}, {"id", "duplicate"}});
  EXPECT_EQ(answer["type"], "error");
}

} // namespace
} // namespace lumbra::test
