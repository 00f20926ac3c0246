// Editing in the running editor, driven as a page drives it: the editing key bindings with their
// rules, the inspector's model and its one-step changes, copy, cut and paste through the system
// clipboard of either door, and find and replace.
#include "../editor/fixture.hpp"
#include "app_fixture.hpp"

#include "app/editing_commands.hpp"
#include "editor/clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace lumbra::test {
namespace {

using nlohmann::json;

/// A scripted host that may have a system clipboard of its own, as the desktop window has.
class ClipboardHost : public ScriptedHost {
public:
  // When this is false, both clipboard overrides return false, so the editor behaves as it does
  // for a page that handles the clipboard itself.
  bool hasClipboard = false;
  // The current system clipboard text. An empty optional means nothing is stored, and a read
  // passes that on as it is.
  std::optional<std::string> clipboard;
  bool writeClipboardText(const std::string& text) override {
    if (!hasClipboard) return false;
    clipboard = text;
    return true;
  }
  // Returning true only means the read has started. The callback runs later through post, and it
  // delivers the text captured at call time even if clipboard changes before runPosted.
  bool readClipboardText(std::function<void(std::optional<std::string>)> done) override {
    if (!hasClipboard) return false;
    // The answer arrives later, on the engine's thread, as GTK's does.
    post([done = std::move(done), text = clipboard] { done(text); });
    return true;
  }
};

// Members are destroyed in reverse order, so the page goes before the editor it wraps, and the
// editor goes before the host and the storage folder it uses.
struct Fixture {
  TempFolder folder;
  ClipboardHost host;
  std::unique_ptr<LiveEditor> editor;
  std::unique_ptr<RecordingPage> page;

  explicit Fixture(bool systemClipboard = false) {
    host.hasClipboard = systemClipboard;
    LiveEditorOptions options;
    options.storage = folder.storage();
    options.restoreInBackground = false;
    editor = std::make_unique<LiveEditor>(host, options);
    page = std::make_unique<RecordingPage>(*editor);
    page->hello(1000, 700);
  }
  Store& store() { return editor->store(); }
  const EditorState& state() { return *store().state(); }
  // Sets the selection after the load, then publishes so that page->state shows the loaded diagram
  // and selection before the first key or action.
  void load(DiagramPtr d, std::vector<std::string> selection = {}) {
    store().dispatch(action::LoadDiagram{std::move(d), std::nullopt}); // a fresh history
    store().dispatch(action::SetSelected{std::move(selection)});
    editor->publish();
  }
  json input(const json& payload) {
    // A function-local static is shared by every Fixture, so request ids keep rising across
    // fixtures. Inputs start above 100 and actions above 1000.
    static int next = 100;
    // Only the answer's payload comes back here. action below returns the whole answer, so callers
    // read its "type" or "payload" themselves.
    return page->request({{"type", "input"}, {"id", ++next}, {"payload", payload}})["payload"];
  }
  // inForm marks the key as typed into a form field. The Delete case shows that such a key reaches
  // no command, while Mod+F still opens find.
  json key(const std::string& key, const json& modifiers = json::object(), bool inForm = false) {
    return input({{"event", "keydown"}, {"key", key}, {"modifiers", modifiers}, {"inForm", inForm}});
  }
  json action(const std::string& name, const json& args = json::object()) {
    static int next = 1000;
    return page->request({{"type", "action"}, {"id", ++next}, {"payload", {{"name", name}, {"args", args}}}});
  }
};

// A linear search by id that returns the first match. A null result is how the deletion checks see
// that a shape is gone.
const Shape* shapeOf(const EditorState& s, const std::string& id) {
  for (const auto& shape : s.diagram->shapes)
    if (shape->id == id) return shape.get();
  return nullptr;
}

const Connector* connectorOf(const EditorState& s, const std::string& id) {
  for (const auto& c : s.diagram->connectors)
    if (c->id == id) return c.get();
  return nullptr;
}

// Edits a copy, so the shape passed in, which may already sit in a diagram, is left unchanged.
ShapePtr with(ShapePtr shape, const std::function<void(Shape&)>& change) {
  auto copy = std::make_shared<Shape>(*shape);
  change(*copy);
  return copy;
}

// a and b side by side 200 apart, joined by c from a's right side to b's left side; n on the notes layer.
DiagramPtr sample() {
  // Copies the helper's connector so that both ends can be replaced with ends anchored to a's
  // right side and b's left side.
  auto c = std::make_shared<Connector>(*connector("c", "a", "b"));
  c->from.end = ShapeEnd{"a", std::string("right")};
  c->to.end = ShapeEnd{"b", std::string("left")};
  c->z = 3;
  return diagramWith({with(rect("a", 0, 0, 100, 60), [](Shape& s) { s.z = 1; }),
                      with(rect("b", 300, 0, 100, 60),
                           [](Shape& s) {
                             s.z = 2;
                             // The bump case uses this size to show that bumping up from 200
                             // leaves it at 200.
                             s.fontSize = 200;
                           }),
                      with(rect("n", 0, 200, 100, 60, Layer::Notes), [](Shape& s) { s.z = 4; })},
                     "Plan", {c});
}

// Modifier sets sent with keys. The Mod cases are sent with ctrl.
const json kMod = {{"ctrl", true}};
const json kModShift = {{"ctrl", true}, {"shift", true}};
const json kShift = {{"shift", true}};

// Each case loads the sample on a new fixture, may prepare the store, presses one key, and checks
// which binding decided it and whether it was handled. When the diagram changed, exactly one undo
// step must be recorded. Undo must restore the content, and redo then puts the change back so that
// check sees the edited diagram.
TEST(EditingKeys, RunTheirCommandsByTheTableRules) {
  struct Case {
    std::string name;
    std::vector<std::string> selection;
    std::string key;
    json modifiers;
    std::string command; // the entry that decides the key ("" none)
    bool handled;
    std::function<void(const EditorState&)> check;
    std::function<void(Store&)> prepare = nullptr;
    bool inForm = false;
  };
  // load starts a fresh history, so an empty past shows that the key recorded nothing.
  const auto unchanged = [](const EditorState& s) { EXPECT_TRUE(s.past->empty()) << "nothing recorded"; };
  const Case cases[] = {
      {"Delete removes the selection; the connector dangles where it was attached",
       {"a"},
       "Delete",
       {},
       "delete-selection",
       true,
       [](const EditorState& s) {
         EXPECT_EQ(shapeOf(s, "a"), nullptr);
         const FreeEnd* end = connectorOf(s, "c")->from.freeEnd();
         ASSERT_NE(end, nullptr);
         // The end stays at the midpoint of a's right side: x 0 + 100, y half of 60.
         EXPECT_EQ(end->at, (Point{100, 30}));
         EXPECT_EQ(end->dangling, true);
       }},
      {"Backspace with nothing selected keeps its default",
       {},
       "Backspace",
       {},
       "delete-selection",
       false,
       unchanged},
      {"Delete while a label editor is open deletes text, not shapes",
       {"a"},
       "Delete",
       {},
       "delete-selection",
       false,
       unchanged,
       [](Store& st) { st.dispatch(action::SetEditingShapeId{"a"}); }},
      {"Delete typed into the editor's field reaches no command",
       {"a"},
       "Delete",
       {},
       "",
       false,
       unchanged,
       nullptr,
       true},
      {"Mod+D duplicates 24 units off",
       {"a"},
       "d",
       kMod,
       "duplicate-selection",
       true,
       [](const EditorState& s) {
         // The copy is added after a, b and n, so index 3 is a's duplicate at (0 + 24, 0 + 24).
         ASSERT_EQ(s.diagram->shapes.size(), 4u);
         EXPECT_EQ(s.diagram->shapes[3]->x, 24);
         EXPECT_EQ(s.diagram->shapes[3]->y, 24);
       }},
      {"An arrow nudges by 1",
       {"a"},
       "ArrowRight",
       {},
       "nudge",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->x, 1); }},
      {"Shift and an arrow nudge by 10",
       {"a"},
       "ArrowDown",
       kShift,
       "nudge",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->y, 10); }},
      {"Mod and an arrow move exactly to the neighbour",
       {"a"},
       "ArrowRight",
       kMod,
       "nudge",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->x, 200); }},
      {"Arrows with nothing selected keep their default", {}, "ArrowLeft", {}, "nudge", false, unchanged},
      {"Mod+Shift+] brings to front",
       {"a"},
       "}",
       kModShift,
       "z-bring-to-front",
       true,
       [](const EditorState& s) { EXPECT_GT(*shapeOf(s, "a")->z, *connectorOf(s, "c")->z); }},
      {"[ sends backward",
       {"b"},
       "[",
       {},
       "z-send-backward",
       true,
       [](const EditorState& s) { EXPECT_LT(*shapeOf(s, "b")->z, *shapeOf(s, "a")->z); }},
      {"Shift+H mirrors the selection about its middle",
       {"a", "b"},
       "H",
       kShift,
       "flip-horizontal",
       true,
       [](const EditorState& s) {
         // a and b together span x 0 to 400, with the middle at 200. Mirrored, a (0 to 100) lands
         // at 300 to 400 and b (300 to 400) at 0 to 100.
         EXPECT_EQ(shapeOf(s, "a")->x, 300);
         EXPECT_EQ(shapeOf(s, "b")->x, 0);
       }},
      {"Shift+V mirrors vertically",
       {"a"},
       "V",
       kShift,
       "flip-vertical",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->flipV, true); }},
      {"Mod+Shift+P promotes notes items to the blueprint",
       {"n"},
       "P",
       kModShift,
       "promote-selection",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "n")->layer, Layer::Blueprint); }},
      {"Mod+G groups with 12 units around",
       {"a", "b"},
       "g",
       kMod,
       "group",
       true,
       [](const EditorState& s) {
         // The group is expected at the front of the shape list.
         const Shape& g = *s.diagram->shapes[0];
         EXPECT_EQ(g.kind, ShapeKind::Group);
         // a and b cover x 0 to 400 and y 0 to 60. Twelve units on every side give -12, -12, a
         // width of 424 and a height of 84.
         EXPECT_EQ((Box{g.x, g.y, g.w, g.h}), (Box{-12, -12, 424, 84}));
         EXPECT_EQ(*s.selectedIds, std::vector<std::string>{g.id});
       }},
      {"R reverses the selected connector",
       {"c"},
       "r",
       {},
       "reverse-connector",
       true,
       [](const EditorState& s) {
         const Connector& c = *connectorOf(s, "c");
         EXPECT_EQ(c.from.shapeEnd()->shape, "b");
         // Each anchor stays with its shape, so b's "left" anchor moves to the from end along with
         // b.
         EXPECT_EQ(c.from.shapeEnd()->anchor, (std::variant<std::string, Point>{std::string("left")}));
         EXPECT_EQ(c.to.shapeEnd()->shape, "a");
       }},
      {"Tab swaps the selected connector's ends",
       {"c"},
       "Tab",
       {},
       "swap-connector",
       true,
       [](const EditorState& s) { EXPECT_EQ(connectorOf(s, "c")->to.shapeEnd()->shape, "a"); }},
      {"Tab with a shape selected keeps its default", {"a"}, "Tab", {}, "swap-connector", false, unchanged},
      {"Font size 200 bumped up stays 200",
       {"b"},
       ">",
       kModShift,
       "font-size-bump",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "b")->fontSize, 200); }},
      {"No font size and none used before: 13 becomes 14",
       {"a"},
       ">",
       kModShift,
       "font-size-bump",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->fontSize, 14); }},
      {"Comma bumps down from the last-used size",
       {"a"},
       ",",
       kModShift,
       "font-size-bump",
       true,
       [](const EditorState& s) { EXPECT_EQ(shapeOf(s, "a")->fontSize, 21); },
       [](Store& st) {
         // The last-used size is 21.6. Bumping down from it gives 21, as the check expects.
         st.dispatch(action::SetLastStyles{Fields{{"fontSize", 21.6}}});
       }},
      {"A bump with nothing selected keeps its default",
       {},
       ".",
       kModShift,
       "font-size-bump",
       false,
       unchanged},
      {"Mod+F opens the find panel, also from a field",
       {},
       "f",
       kMod,
       "find-replace",
       true,
       [](const EditorState& s) { EXPECT_TRUE(s.findOpen); },
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.load(sample(), c.selection);
    if (c.prepare) c.prepare(f.store());
    // A copy taken before the key, so its diagram pointer and history length can be compared
    // afterwards.
    const EditorState before = f.state();
    const json outcome = f.key(c.key, c.modifiers, c.inForm);
    EXPECT_EQ(outcome["command"], c.command);
    EXPECT_EQ(outcome["handled"], c.handled);
    // A change gives a new diagram value, so an unchanged pointer means the key edited nothing.
    if (f.state().diagram != before.diagram) {
      EXPECT_EQ(f.state().past->size(), before.past->size() + 1) << "one undo step";
      // Mod+z undoes. Mod+Shift+Z then redoes, so check sees the edited diagram and not the
      // restored one.
      f.key("z", kMod);
      EXPECT_TRUE(sameContent(*f.state().diagram, *before.diagram)) << "undo restores the diagram";
      f.key("Z", kModShift);
    } else {
      EXPECT_EQ(f.state().past->size(), before.past->size()) << "no change, no undo step";
    }
    c.check(f.state());
  }
}

// Nudges 150 ms and 399 ms apart merge into one history entry. A gap of 400 ms starts a second
// entry, so one undo removes only the fourth nudge and x goes back from 4 to 3.
TEST(EditingKeys, NudgesWithin400msAreOneUndoStep) {
  Fixture f;
  f.load(sample(), {"a"});
  f.key("ArrowRight");
  f.host.advance(150);
  f.key("ArrowRight");
  f.host.advance(399);
  f.key("ArrowRight");
  EXPECT_EQ(shapeOf(f.state(), "a")->x, 3);
  EXPECT_EQ(f.state().past->size(), 1u);
  f.host.advance(400);
  f.key("ArrowRight");
  EXPECT_EQ(f.state().past->size(), 2u) << "a pause of 400 ms starts a new entry";
  f.key("z", kMod);
  EXPECT_EQ(shapeOf(f.state(), "a")->x, 3);
}

TEST(EditingKeys, ThePageLearnsWhichKeysWouldBeTaken) {
  Fixture f;
  f.load(sample());
  // notReady lists the commands that would not take their key in the current state. The Tab check
  // below shows that such a key keeps its default.
  const auto notReady = [&] { return f.page->state["notReady"].get<std::vector<std::string>>(); };
  const auto has = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  for (const char* id : {"delete-selection", "nudge", "group", "swap-connector", "font-size-bump"})
    EXPECT_TRUE(has(notReady(), id)) << id << " with nothing selected";
  EXPECT_FALSE(has(notReady(), "find-replace"));
  f.action("setSelected", {{"ids", {"a"}}});
  EXPECT_FALSE(has(notReady(), "delete-selection"));
  EXPECT_TRUE(has(notReady(), "swap-connector")) << "Tab keeps its default for a shape";
  // With a connector in the selection, swap-connector is ready even though a shape is selected as
  // well.
  f.action("setSelected", {{"ids", {"c", "a"}}});
  EXPECT_FALSE(has(notReady(), "swap-connector"));
  for (const auto& entry : f.page->state["keymap"])
    if (entry["id"] == "swap-connector") {
      // The keymap entry for swap-connector carries its key test, which is only Tab.
      EXPECT_EQ(entry["test"], (json{{"keys", {"tab"}}}));
    }
}

// While a cell is being edited, the bump changes that cell and leaves the table's own font size
// unset. The cell at row 1, column 2 ends at 14.
TEST(EditingKeys, FontSizeBumpGoesToTheCellBeingEdited) {
  Fixture f;
  auto table = std::make_shared<Shape>(*rect("t", 0, 0, 300, 90));
  table->kind = ShapeKind::Table;
  table->rows = 3;
  table->cols = 3;
  f.load(diagramWith({table}, "Plan"), {"t"});
  f.store().dispatch(action::SetEditingCell{CellRef{"t", 1, 2}});
  EXPECT_EQ(f.key(".", kModShift)["handled"], true);
  const Shape& t = *shapeOf(f.state(), "t");
  EXPECT_FALSE(t.fontSize.has_value());
  // Each level is checked before indexing, so a missing row or cell fails here rather than reading
  // out of range.
  ASSERT_TRUE(t.cells && t.cells->size() > 1 && (*t.cells)[1].size() > 2 && (*t.cells)[1][2]);
  EXPECT_EQ((*t.cells)[1][2]->fontSize, 14);
}

// An empty query lists the commands. Running cmd:group on a and b puts the group first, and
// cmd:delete then removes the group together with a and b, leaving only n.
TEST(EditingPalette, OffersTheEditingCommandsAndTheInspector) {
  Fixture f;
  f.load(sample(), {"a", "b"});
  const json rows = f.action("paletteSearch", {{"query", ""}})["payload"]["rows"];
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["id"]);
  for (const char* id : {"cmd:inspector", "cmd:group", "cmd:ungroup", "cmd:duplicate", "cmd:delete",
                         "cmd:bring-front", "cmd:send-back"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  f.action("paletteRun", {{"kind", "command"}, {"id", "cmd:inspector"}});
  EXPECT_EQ(f.page->state["panels"]["inspectorOpen"], true);
  EXPECT_FALSE(f.page->state["inspector"].is_null());
  f.action("paletteRun", {{"kind", "command"}, {"id", "cmd:group"}});
  EXPECT_EQ(f.state().diagram->shapes[0]->kind, ShapeKind::Group);
  f.action("paletteRun", {{"kind", "command"}, {"id", "cmd:delete"}});
  EXPECT_EQ(f.state().diagram->shapes.size(), 1u) << "the group went with its members";
}

// ---- the inspector -----------------------------------------------------------------------------

DiagramPtr threeBoxes() {
  const auto box = [](std::string id, double x, const char* fill) {
    return with(rect(std::move(id), x, 0, 80, 50), [fill](Shape& s) {
      s.fill = fill;
      s.strokeWidth = 2;
      s.fontSize = 16;
    });
  };
  // r1 and r2 share a red fill while r3 is green. All three together give a mixed fill, and r1
  // with r2 gives a single value. "other" is never selected and has no style set here.
  return diagramWith({box("r1", 0, "#ff0000"), box("r2", 100, "#ff0000"), box("r3", 200, "#00ff00"),
                      rect("other", 0, 300, 80, 50)},
                     "Plan");
}

// The model is null until the panel is opened and again once the selection is empty. strokeWidth
// and fontSize agree across the three shapes, so each shows one value. stroke is set on none of
// them, so it shows a null value rather than mixed.
TEST(Inspector, ShowsCommonValuesAndMarksMixedOnes) {
  Fixture f;
  f.load(threeBoxes(), {"r1", "r2", "r3"});
  EXPECT_TRUE(f.page->state["inspector"].is_null()) << "nothing is computed while the panel is closed";
  f.action("toggleInspector");
  const json model = f.page->state["inspector"];
  EXPECT_EQ(model["count"], 3);
  EXPECT_TRUE(model["target"].is_null());
  EXPECT_EQ(model["fields"]["fill"], (json{{"mixed", true}}));
  EXPECT_EQ(model["fields"]["strokeWidth"], (json{{"value", 2}}));
  EXPECT_EQ(model["fields"]["stroke"], (json{{"value", nullptr}})) << "no stroke of their own";
  EXPECT_EQ(model["fields"]["fontSize"], (json{{"value", 16}}));
  EXPECT_FALSE(model["fields"].contains("label")) << "text is edited one item at a time";
  std::vector<std::string> sections;
  for (const auto& s : model["sections"]) sections.push_back(s["name"]);
  EXPECT_EQ(sections, (std::vector<std::string>{"style", "text-style", "arrange"}));

  f.action("setSelected", {{"ids", {"r1", "r2"}}});
  EXPECT_EQ(f.page->state["inspector"]["fields"]["fill"], (json{{"value", "#ff0000"}}));
  // The collapsed state appears in the model's first section entry, which is style.
  f.action("toggleInspectorSection", {{"name", "style"}});
  EXPECT_EQ(f.page->state["inspector"]["sections"][0], (json{{"name", "style"}, {"collapsed", true}}));
  f.action("setSelected", {{"ids", json::array()}});
  EXPECT_TRUE(f.page->state["inspector"].is_null());
}

// One updateSelection over three shapes records one step and replaces only the selected records.
// It also stores the fill as the last-used style. A single undo brings back the very same diagram
// pointer, and the fill shows as mixed again.
TEST(Inspector, ChangesTheFillOfThreeShapesInOneUndoStep) {
  Fixture f;
  f.load(threeBoxes(), {"r1", "r2", "r3"});
  f.action("setInspectorOpen", {{"value", true}});
  const DiagramPtr before = f.state().diagram;
  const std::size_t steps = f.state().past->size();
  const json answer = f.action("updateSelection", {{"patch", {{"fill", "#123456"}}}});
  EXPECT_EQ(answer["type"], "done");
  EXPECT_EQ(f.state().past->size(), steps + 1);
  for (const char* id : {"r1", "r2", "r3"}) EXPECT_EQ(shapeOf(f.state(), id)->fill, "#123456") << id;
  EXPECT_EQ(f.state().diagram->shapes[3], before->shapes[3]) << "the untouched shape is the same record";
  EXPECT_EQ(f.page->state["inspector"]["fields"]["fill"], (json{{"value", "#123456"}}));
  EXPECT_EQ(f.state().prefs.lastStyles, (Fields{{"fill", "#123456"}})) << "new shapes take the fill";
  f.key("z", kMod);
  EXPECT_EQ(f.state().diagram, before);
  EXPECT_EQ(f.page->state["inspector"]["fields"]["fill"], (json{{"mixed", true}}));
}

// The icon has a stroke and no fill, so it takes the fill colour as its stroke and stays unfilled,
// while the box takes it as its fill. Both changes make one history step.
TEST(Inspector, AFillOnAMultiSelectionRecoloursAnUnframedIconsStroke) {
  Fixture f;
  auto icon = with(rect("icon", 200, 0, 40, 40), [](Shape& s) {
    s.kind = ShapeKind::Icon;
    s.stroke = "#000000";
  });
  f.load(diagramWith({rect("box", 0, 0, 80, 50), icon}, "Plan"), {"box", "icon"});
  f.action("updateSelection", {{"patch", {{"fill", "#ff8800"}}}});
  EXPECT_EQ(shapeOf(f.state(), "box")->fill, "#ff8800");
  EXPECT_EQ(shapeOf(f.state(), "icon")->stroke, "#ff8800");
  EXPECT_FALSE(shapeOf(f.state(), "icon")->fill.has_value());
  EXPECT_EQ(f.state().past->size(), 1u);
}

TEST(Inspector, ConnectorsShowTheirOwnSectionAndTakeTheStyleNames) {
  Fixture f;
  f.load(sample(), {"c"});
  f.action("toggleInspector");
  json model = f.page->state["inspector"];
  EXPECT_EQ(model["target"], (json{{"id", "c"}, {"type", "connector"}, {"kind", "connector"}}));
  std::vector<std::string> sections;
  for (const auto& s : model["sections"]) sections.push_back(s["name"]);
  // A connector shows text, style, a connector section and arrange. It has no text-style section.
  EXPECT_EQ(sections, (std::vector<std::string>{"text", "style", "connector", "arrange"}));
  EXPECT_EQ(model["fields"]["routing"], (json{{"value", "straight"}}));
  EXPECT_EQ(model["fields"]["toMarker"], (json{{"value", "arrow"}}));
  EXPECT_EQ(model["fields"]["hop"], (json{{"value", nullptr}}));
  f.action("updateSelection",
           {{"patch", {{"strokeStyle", "dashed"}, {"toMarker", "diamond"}, {"hop", true}}}});
  const Connector& c = *connectorOf(f.state(), "c");
  // The patch's strokeStyle lands in the connector's style member.
  EXPECT_EQ(c.style, StrokeStyle::Dashed);
  EXPECT_EQ(c.toMarker, Marker::Diamond);
  EXPECT_EQ(f.page->state["inspector"]["fields"]["hop"], (json{{"value", true}}));
  EXPECT_EQ(f.state().past->size(), 1u);
  // A shape and a connector together: the connector-only fields reach only the connector.
  f.action("setSelected", {{"ids", {"a", "c"}}});
  model = f.page->state["inspector"];
  EXPECT_EQ(model["fields"]["strokeStyle"], (json{{"mixed", true}}));
  f.action("updateSelection", {{"patch", {{"strokeStyle", "dotted"}, {"routing", "orthogonal"}}}});
  EXPECT_EQ(shapeOf(f.state(), "a")->strokeStyle, StrokeStyle::Dotted);
  EXPECT_EQ(connectorOf(f.state(), "c")->routing, Routing::Orthogonal);
  EXPECT_EQ(f.page->state["inspector"]["fields"]["strokeStyle"], (json{{"value", "dotted"}}));
}

// Editing the body, moving the shape to the notes layer and bringing it to front are three
// actions, so three history steps are recorded.
TEST(Inspector, TextLayerAndOrderOfASingleShape) {
  Fixture f;
  f.load(sample(), {"a"});
  f.action("toggleInspector");
  const json model = f.page->state["inspector"];
  EXPECT_EQ(model["target"]["kind"], "rect");
  EXPECT_TRUE(model["fields"].contains("body"));
  EXPECT_FALSE(model["fields"].contains("label")) << "a rectangle shows its body, never its label";
  f.action("updateShape", {{"id", "a"}, {"patch", {{"body", "Gateway"}}}});
  EXPECT_EQ(shapeOf(f.state(), "a")->body, "Gateway");
  f.action("setSelectionLayer", {{"layer", "notes"}});
  EXPECT_EQ(shapeOf(f.state(), "a")->layer, Layer::Notes);
  f.action("bringToFront");
  EXPECT_GT(*shapeOf(f.state(), "a")->z, *shapeOf(f.state(), "n")->z);
  EXPECT_EQ(f.state().past->size(), 3u);
}

// Each bad patch answers with an error whose message contains the needle, which is the field name
// or the whole message. After all three, the diagram pointer is unchanged and the history still
// empty, so no part of a patch was applied.
TEST(Inspector, ABadValueNamesTheFieldAndChangesNothing) {
  Fixture f;
  f.load(threeBoxes(), {"r1", "r2"});
  const DiagramPtr before = f.state().diagram;
  struct Case {
    json args;
    std::string needle;
  };
  const Case cases[] = {
      {{{"patch", {{"strokeWidth", "wide"}}}}, "strokeWidth"},
      {{{"patch", {{"textAlign", "middle"}}}}, "textAlign"},
      {{{"patch", "red"}}, "updateSelection: The field \"patch\" must be an object of fields."},
  };
  for (const Case& c : cases) {
    const json answer = f.action("updateSelection", c.args);
    EXPECT_EQ(answer["type"], "error") << c.args;
    EXPECT_NE(answer["payload"]["message"].get<std::string>().find(c.needle), std::string::npos)
        << answer["payload"]["message"];
  }
  EXPECT_EQ(f.state().diagram, before);
  EXPECT_TRUE(f.state().past->empty());
}

// ---- the clipboard -------------------------------------------------------------------------------

TEST(Clipboard, CopyInOneTabPasteInAnotherThroughThePage) {
  Fixture f; // a browser's page: the engine answers the text, the page writes and reads it
  f.load(sample(), {"a", "b"});
  // Without a system clipboard, the answer carries the text for the page to write.
  const json copied = f.input({{"event", "copy"}});
  EXPECT_EQ(copied["copied"], true);
  const std::string text = copied["text"];
  ASSERT_TRUE(text.starts_with(kClipboardPrefix)) << text;
  const auto fragment = readClipboardText(text);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->shapes.size(), 2u);
  EXPECT_EQ(fragment->connectors.size(), 1u) << "the connector between them comes along";

  f.action("openNewDiagramTab");
  // The pointer position is sent before the paste, and the pasted fragment is centred on it.
  f.input({{"event", "pointermove"}, {"x", 600}, {"y", 400}});
  f.action("setPan", {{"x", 100}, {"y", 0}});
  f.input({{"event", "paste"}, {"text", text}});
  const EditorState& s = f.state();
  ASSERT_EQ(s.diagram->shapes.size(), 2u);
  ASSERT_EQ(s.diagram->connectors.size(), 1u);
  // Centred where the pointer is: canvas pixel 600 is diagram x 500 under the pan.
  const Shape& first = *s.diagram->shapes[0];
  const Shape& second = *s.diagram->shapes[1];
  // Centred on 500 with widths kept, the 400-wide span of a and b runs from 300 to 700. The
  // vertical centre stays at 400 because the pan's y is 0.
  EXPECT_DOUBLE_EQ((first.x + second.x + second.w) / 2, 500);
  EXPECT_DOUBLE_EQ(first.y + first.h / 2, 400);
  EXPECT_NE(first.id, "a") << "fresh ids";
  EXPECT_EQ(s.diagram->connectors[0]->from.shapeEnd()->shape, first.id);
  EXPECT_EQ(s.past->size(), 1u);
  // Both pasted shapes and the connector between them are selected.
  EXPECT_EQ(f.page->state["selection"]["count"], 3);
}

TEST(Clipboard, TheDesktopCopiesAndPastesThroughItsOwnClipboard) {
  Fixture window(true);
  window.load(sample(), {"a"});
  const json copied = window.input({{"event", "cut"}});
  // With a system clipboard, copy and cut write there, and the answer only reports success.
  EXPECT_EQ(copied, (json{{"copied", true}})) << "the text went to the system clipboard, not the page";
  ASSERT_TRUE(window.host.clipboard);
  EXPECT_EQ(shapeOf(window.state(), "a"), nullptr) << "cut removes";

  // A second window reads the same system clipboard; what the page sends is not used.
  Fixture other(true);
  // Copying the text across fixtures lets the second window read what the first one cut.
  other.host.clipboard = window.host.clipboard;
  other.input({{"event", "paste"}, {"text", "ignored"}});
  EXPECT_TRUE(other.state().diagram->shapes.empty()) << "the clipboard answers later";
  // Delivers the posted read. Only then is the fragment pasted and the state published.
  other.host.runPosted();
  ASSERT_EQ(other.state().diagram->shapes.size(), 1u);
  EXPECT_EQ(other.page->state["selection"]["count"], 1) << "published after the answer";

  // Nothing selected: nothing is written.
  window.host.clipboard = "before";
  // The cut removed a, so nothing is selected. Copy answers false and leaves the clipboard text
  // unchanged.
  EXPECT_EQ(window.input({{"event", "copy"}}), (json{{"copied", false}}));
  EXPECT_EQ(window.host.clipboard, "before");
}

// Text that starts with the clipboard prefix is parsed and validated. An unknown kind gives one
// warning notice naming the field, and malformed JSON also leaves the diagram as it was. Text
// without the prefix pastes the editor's own clipboard from the earlier copy, which adds a fourth
// shape.
TEST(Clipboard, PastedTextIsValidatedAndOtherTextPastesTheEditorsOwn) {
  Fixture f;
  f.load(sample(), {"a"});
  f.input({{"event", "copy"}});
  const DiagramPtr before = f.state().diagram;
  // Counts the messages received so far, so that only notices sent after this point are examined.
  const std::size_t received = f.page->received.size();
  f.input({{"event", "paste"},
           {"text", std::string(kClipboardPrefix) + R"({"shapes":[{"id":"x","kind":"blob"}]})"}});
  EXPECT_EQ(f.state().diagram, before) << "nothing pasted";
  const auto notices = f.page->ofType("notice", received);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["payload"]["tone"], "warning");
  const std::string message = notices[0]["payload"]["text"];
  EXPECT_TRUE(message.starts_with("Could not paste: ")) << message;
  EXPECT_NE(message.find("kind"), std::string::npos) << message;
  f.input({{"event", "paste"}, {"text", std::string(kClipboardPrefix) + "{not json"}});
  EXPECT_EQ(f.state().diagram, before);

  f.input({{"event", "paste"}, {"text", "just some words"}});
  EXPECT_EQ(f.state().diagram->shapes.size(), 4u) << "the editor's own clipboard";
}

// ---- find and replace ----------------------------------------------------------------------------

TEST(FindReplace, AnswersTheCountAndRecordsOneStep) {
  // The body "Aa" has one case-sensitive match for "a" and two otherwise. A count of 0 records
  // nothing. The undo between the two replacements brings back "Aa", so the second run counts from
  // the original text and leaves one step in the history.
  Fixture f;
  f.load(diagramWith({with(rect("a", 0, 0), [](Shape& s) { s.body = "Aa"; })}, "Plan"));
  const json none =
      f.action("replaceTextAll", {{"find", "z"}, {"replacement", "b"}, {"caseSensitive", false}});
  EXPECT_EQ(none["payload"], (json{{"count", 0}}));
  EXPECT_TRUE(f.state().past->empty());
  const json strict =
      f.action("replaceTextAll", {{"find", "a"}, {"replacement", "b"}, {"caseSensitive", true}});
  EXPECT_EQ(strict["payload"], (json{{"count", 1}}));
  f.key("z", kMod);
  const json loose =
      f.action("replaceTextAll", {{"find", "a"}, {"replacement", "b"}, {"caseSensitive", false}});
  EXPECT_EQ(loose["payload"], (json{{"count", 2}}));
  EXPECT_EQ(shapeOf(f.state(), "a")->body, "bb");
  EXPECT_EQ(f.state().past->size(), 1u);
}

} // namespace
} // namespace lumbra::test
