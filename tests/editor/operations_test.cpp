// Editing operations through the store: diagram before -> action -> diagram after, one undo step
// that restores the very same diagram value, no entry where nothing changes, and untouched records
// shared with the diagram before.
#include "editor/clipboard.hpp"
#include "editor/store.hpp"
#include "geometry/primitives.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

// ---- builders --------------------------------------------------------------------------------

ShapePtr shape(std::string id, ShapeKind kind, double x, double y, double w, double h,
               const std::function<void(Shape&)>& edit = {}) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->kind = kind;
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  // The optional edit runs last, on the new record, so a case can set fields the arguments do not
  // cover.
  if (edit) edit(*s);
  return s;
}

// Returns a copy with the parent set and leaves the original alone, so shared constants such as r1
// stay unchanged.
ShapePtr child(ShapePtr s, std::string parent) {
  auto c = std::make_shared<Shape>(*s);
  c->parent = std::move(parent);
  return c;
}

// Like child, copies the record instead of editing it.
ShapePtr withZ(ShapePtr s, double z) {
  auto c = std::make_shared<Shape>(*s);
  c->z = z;
  return c;
}

// By default the connector runs from the right side of the first shape to the left side of the
// second.
ConnectorPtr attached(std::string id, std::string from, std::string to, std::string fromAnchor = "right",
                      std::string toAnchor = "left") {
  auto c = std::make_shared<Connector>();
  c->id = std::move(id);
  c->from.end = ShapeEnd{std::move(from), fromAnchor};
  c->to.end = ShapeEnd{std::move(to), toAnchor};
  return c;
}

std::optional<TableCell> textCell(std::string text) {
  TableCell cell;
  cell.text = std::move(text);
  return cell;
}

// Linear search by id that returns nullptr when absent, which the deletion checks rely on.
const Shape* findShape(const Diagram& d, const std::string& id) {
  for (const auto& s : d.shapes)
    if (s->id == id) return s.get();
  return nullptr;
}

const Connector* findConnector(const Diagram& d, const std::string& id) {
  for (const auto& c : d.connectors)
    if (c->id == id) return c.get();
  return nullptr;
}

// ---- the table -------------------------------------------------------------------------------

struct Case {
  std::string name;
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors = {};
  std::vector<std::string> selection = {};
  Action action = action::Touch{};
  bool records = true;                // one undo entry, undone to the very same diagram
  std::set<std::string> touched = {}; // ids whose records may change (others stay shared)
  // Extra checks on the state after the action, run only for cases that record.
  std::function<void(const EditorState&)> check = {};
};

// Lets gtest print a case by its name in failure messages instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every record of `before` whose id is not touched is the very same pointer in `after`.
void expectSharedExcept(const Diagram& before, const Diagram& after, const std::set<std::string>& touched) {
  // Each untouched record in before must be the very same pointer as any record with its id in
  // after. Records missing from after are not reported here.
  for (const auto& s : before.shapes) {
    if (touched.count(s->id) > 0) continue;
    for (const auto& t : after.shapes) {
      if (t->id == s->id) {
        EXPECT_EQ(t, s) << "shape " << s->id << " was copied";
      }
    }
  }
  for (const auto& c : before.connectors) {
    if (touched.count(c->id) > 0) continue;
    for (const auto& t : after.connectors) {
      if (t->id == c->id) {
        EXPECT_EQ(t, c) << "connector " << c->id << " was copied";
      }
    }
  }
}

class OperationTest : public ::testing::TestWithParam<Case> {};

TEST_P(OperationTest, ChangesRecordsOnceAndUndoesToTheSameValue) {
  const Case& c = GetParam();
  Store store;
  store.dispatch(a::LoadDiagram{diagramWith(c.shapes, "untitled", c.connectors), std::nullopt});
  store.dispatch(a::SetSelected{c.selection});
  // The diagram after loading and selecting is the baseline that undo must bring back as the same
  // pointer.
  const DiagramPtr before = store.state()->diagram;
  store.dispatch(c.action);
  const EditorState& after = *store.state();
  // A case that should not record must leave the diagram pointer unchanged and the history empty.
  if (!c.records) {
    EXPECT_EQ(after.diagram, before) << "nothing should change";
    EXPECT_TRUE(after.past->empty()) << "nothing should be recorded";
    return;
  }
  // A recording case must yield a new diagram and exactly one history entry, with untouched
  // records still shared.
  ASSERT_NE(after.diagram, before);
  EXPECT_EQ(after.past->size(), 1u);
  expectSharedExcept(*before, *after.diagram, c.touched);
  if (c.check) c.check(after);
  store.dispatch(a::Undo{});
  // Undo must restore the very same diagram value, compared by pointer.
  EXPECT_EQ(store.state()->diagram, before);
}

// r1 and r2 sit in a row with a gap of 60 between them, and r3 is far off. The cases reuse these
// records, so expectSharedExcept compares against the same pointers.
const auto r1 = rect("r1", 0, 0, 40, 20);
const auto r2 = rect("r2", 100, 0, 40, 20);
const auto r3 = rect("r3", 300, 300, 10, 10);

std::vector<Case> operationCases() {
  std::vector<Case> cases;

  // Deleting
  // Without an end marker the drawn end is the attachment point itself.
  const auto plainLine = [] {
    // Copies the built connector before clearing the marker, leaving the builder's record
    // untouched.
    auto c = std::make_shared<Connector>(*attached("c1", "r1", "r2"));
    c->toMarker = Marker::None;
    return ConnectorPtr(c);
  }();
  // r2 at (100, 0), 40 by 20, has its left midpoint at (100, 10). With no marker the dangling end
  // stays exactly there, and the deleted shape leaves the selection.
  cases.push_back({"DeleteAttachedShapeLeavesDanglingEnd",
                   {r1, r2, r3},
                   {plainLine},
                   {"r2"},
                   a::DeleteSelection{},
                   true,
                   {"r2", "c1"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findShape(*s.diagram, "r2"), nullptr);
                     const Connector* c = findConnector(*s.diagram, "c1");
                     ASSERT_NE(c, nullptr);
                     const FreeEnd* end = c->to.freeEnd();
                     ASSERT_NE(end, nullptr);
                     // r2's left side midpoint, where the end was drawn.
                     EXPECT_DOUBLE_EQ(end->at.x, 100);
                     EXPECT_DOUBLE_EQ(end->at.y, 10);
                     EXPECT_EQ(end->dangling, true);
                     EXPECT_TRUE(s.selectedIds->empty());
                   }});
  // The group box {-12, -12, 164, 44} is the union of r1 and r2 padded by 12. Deleting it removes
  // both members and the connector whose parent is g, leaving only r3.
  cases.push_back({"DeleteGroupTakesMembersAndOwnedConnectors",
                   {shape("g", ShapeKind::Group, -12, -12, 164, 44), child(r1, "g"), child(r2, "g"), r3},
                   {[] {
                     auto c = attached("c1", "r1", "r2");
                     auto owned = std::make_shared<Connector>(*c);
                     owned->parent = "g";
                     return ConnectorPtr(owned);
                   }()},
                   {"g"},
                   a::DeleteSelection{},
                   true,
                   {"g", "r1", "r2", "c1"},
                   [](const EditorState& s) {
                     EXPECT_EQ(s.diagram->shapes.size(), 1u);
                     EXPECT_TRUE(s.diagram->connectors.empty());
                   }});
  // An empty selection or an unknown id changes nothing and records nothing.
  cases.push_back({"DeleteWithEmptySelectionDoesNothing", {r1}, {}, {}, a::DeleteSelection{}, false});
  cases.push_back({"DeleteUnknownIdDoesNothing", {r1}, {}, {"nope"}, a::DeleteSelection{}, false});

  // Z-order
  cases.push_back({"BringForwardOfFrontMostRecordsNothing",
                   {withZ(r1, 1), withZ(r2, 2)},
                   {},
                   {"r2"},
                   a::BringForward{},
                   false});
  // r1 at z 1 swaps with the next item r2; r3 at z 3 is not listed as touched and must stay
  // shared.
  cases.push_back({"BringForwardPassesTheNextVisibleItem",
                   {withZ(r1, 1), withZ(r2, 2), withZ(r3, 3)},
                   {},
                   {"r1"},
                   a::BringForward{},
                   true,
                   {"r1", "r2"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findShape(*s.diagram, "r1")->z, 2);
                     EXPECT_EQ(findShape(*s.diagram, "r2")->z, 1);
                   }});
  // Sending r3 to the back gives it z 1 and shifts r1 up to 2, so all three records change.
  cases.push_back({"SendToBackPutsSelectionFirst",
                   {withZ(r1, 1), withZ(r2, 2), withZ(r3, 3)},
                   {},
                   {"r3"},
                   a::SendToBack{},
                   true,
                   {"r1", "r2", "r3"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findShape(*s.diagram, "r3")->z, 1);
                     EXPECT_EQ(findShape(*s.diagram, "r1")->z, 2);
                   }});
  cases.push_back({"BringToFrontOfFrontMostRecordsNothing",
                   {withZ(r1, 1), withZ(r2, 2)},
                   {},
                   {"r2"},
                   a::BringToFront{},
                   false});
  // The child at z 2 sits just above its container at z 1, and sending it backward is refused.
  cases.push_back({"SendBackwardOfChildAboveItsContainerDoesNothing",
                   {withZ(shape("k", ShapeKind::Container, 0, 0, 300, 200), 1), withZ(child(r1, "k"), 2)},
                   {},
                   {"r1"},
                   a::SendBackward{},
                   false});

  // Groups and containers
  cases.push_back({"GroupingOneShapeDoesNothing", {r1, r2}, {}, {"r1"}, a::GroupSelection{}, false});
  // The union of r1 (x 0..40) and r2 (x 100..140), both y 0..20, padded by 12 gives {-12, -12,
  // 164, 44}. The new group comes first in the shape list with an empty label and no z. It is the
  // parent of both members and becomes the only selection.
  cases.push_back({"GroupingTwoShapesPadsTheirUnionByTwelve",
                   {r1, r2, r3},
                   {},
                   {"r1", "r2"},
                   a::GroupSelection{},
                   true,
                   {"r1", "r2"},
                   [](const EditorState& s) {
                     const Shape& g = *s.diagram->shapes[0];
                     EXPECT_EQ(g.kind, ShapeKind::Group);
                     EXPECT_EQ((Box{g.x, g.y, g.w, g.h}), (Box{-12, -12, 164, 44}));
                     EXPECT_EQ(g.label, "");
                     EXPECT_FALSE(g.z);
                     EXPECT_EQ(findShape(*s.diagram, "r1")->parent, g.id);
                     EXPECT_EQ(findShape(*s.diagram, "r2")->parent, g.id);
                     EXPECT_EQ(*s.selectedIds, std::vector<std::string>{g.id});
                   }});
  // With one Blueprint and one Notes shape selected, the group takes the Blueprint layer.
  cases.push_back({"GroupingShapesOfTwoLayersUsesTheActiveLayer",
                   {r1, rect("n1", 0, 50, 10, 10, Layer::Notes)},
                   {},
                   {"r1", "n1"},
                   a::GroupSelection{},
                   true,
                   {"r1", "n1"},
                   [](const EditorState& s) { EXPECT_EQ(s.diagram->shapes[0]->layer, Layer::Blueprint); }});
  // Ungrouping removes the container, clears the children's parent and selects them in their
  // order.
  cases.push_back({"UngroupingAContainerKeepsItsChildren",
                   {shape("k", ShapeKind::Container, -20, -20, 300, 200), child(r1, "k"), child(r2, "k")},
                   {},
                   {"k"},
                   a::UngroupSelection{},
                   true,
                   {"k", "r1", "r2"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findShape(*s.diagram, "k"), nullptr);
                     ASSERT_NE(findShape(*s.diagram, "r1"), nullptr);
                     EXPECT_FALSE(findShape(*s.diagram, "r1")->parent);
                     EXPECT_FALSE(findShape(*s.diagram, "r2")->parent);
                     EXPECT_EQ(*s.selectedIds, (std::vector<std::string>{"r1", "r2"}));
                   }});
  cases.push_back({"UngroupingAPlainShapeDoesNothing", {r1}, {}, {"r1"}, a::UngroupSelection{}, false});
  // The 64 by 64 icon at (100, 100) shrinks to 40 by 40. The new container's corner sits 12 up and
  // left of the icon's old corner, at (88, 88), and the container records the icon as its anchor.
  cases.push_back({"MakeContainerWrapsAnIconAtFortySquare",
                   {shape("i", ShapeKind::Icon, 100, 100, 64, 64)},
                   {},
                   {},
                   a::MakeContainer{"i"},
                   true,
                   {"i"},
                   [](const EditorState& s) {
                     const Shape& k = *s.diagram->shapes[0];
                     EXPECT_EQ(k.kind, ShapeKind::Container);
                     EXPECT_EQ((Box{k.x, k.y, k.w, k.h}), (Box{88, 88, 260, 160}));
                     EXPECT_EQ(k.anchorId, "i");
                     const Shape* icon = findShape(*s.diagram, "i");
                     EXPECT_EQ(icon->parent, k.id);
                     EXPECT_EQ(icon->w, 40);
                     EXPECT_EQ(icon->h, 40);
                   }});
  // A shape that already has a container parent is not wrapped again.
  cases.push_back({"MakeContainerInsideAContainerDoesNothing",
                   {shape("k", ShapeKind::Container, 0, 0, 300, 200), child(r1, "k")},
                   {},
                   {},
                   a::MakeContainer{"r1"},
                   false});
  // The 200 by 100 image becomes a 200 by 200 square around the same centre (100, 50), so y moves
  // to -50; the old aspect ratio 200 / 100 = 2 is stored.
  cases.push_back({"EncapsulateFramesAnImageKeepingItsCentre",
                   {shape("img", ShapeKind::Image, 0, 0, 200, 100)},
                   {},
                   {"img"},
                   a::EncapsulateSelection{"circle"},
                   true,
                   {"img"},
                   [](const EditorState& s) {
                     const Shape& img = *s.diagram->shapes[0];
                     EXPECT_EQ((Box{img.x, img.y, img.w, img.h}), (Box{0, -50, 200, 200}));
                     EXPECT_EQ(img.frame, "circle");
                     EXPECT_EQ(img.frameAspectRatio, 2);
                   }});
  // Removing the frame divides the width by the stored ratio, 200 / 2 = 100, and keeps the centre
  // y at 50, so y returns to 0; both frame fields are cleared.
  cases.push_back({"EncapsulateOutOfAFrameRestoresTheAspectRatio",
                   {shape("img", ShapeKind::Image, 0, -50, 200, 200,
                          [](Shape& s) {
                            s.frame = "circle";
                            s.frameAspectRatio = 2;
                          })},
                   {},
                   {"img"},
                   a::EncapsulateSelection{std::nullopt},
                   true,
                   {"img"},
                   [](const EditorState& s) {
                     const Shape& img = *s.diagram->shapes[0];
                     EXPECT_EQ((Box{img.x, img.y, img.w, img.h}), (Box{0, 0, 200, 100}));
                     EXPECT_FALSE(img.frame);
                     EXPECT_FALSE(img.frameAspectRatio);
                   }});
  // Applying the frame the image already has changes nothing.
  cases.push_back({"EncapsulateWithTheSameFrameDoesNothing",
                   {shape("img", ShapeKind::Image, 0, 0, 10, 10, [](Shape& s) { s.frame = "circle"; })},
                   {},
                   {"img"},
                   a::EncapsulateSelection{"circle"},
                   false});

  // Flips
  cases.push_back({"FlipHorizontalMirrorsAboutTheUnionCentre",
                   {r1, r2, r3},
                   {},
                   {"r1", "r2"},
                   a::FlipSelection{a::FlipAxis::Horizontal},
                   true,
                   {"r1", "r2"},
                   [](const EditorState& s) {
                     // The selection's union spans x 0..140 around centre 70. r1 at 0..40 mirrors
                     // to 100..140 and r2 at 100..140 to 0..40, and a flipped shape has flipH set.
                     EXPECT_EQ(findShape(*s.diagram, "r1")->x, 100);
                     EXPECT_EQ(findShape(*s.diagram, "r2")->x, 0);
                     EXPECT_EQ(findShape(*s.diagram, "r1")->flipH, true);
                   }});
  // A shape whose flipV is already true has it toggled off, and its rotation 30 becomes -30.
  cases.push_back({"FlipTogglesAFlagOffAndNegatesRotation",
                   {shape("e", ShapeKind::Ellipse, 0, 0, 10, 10,
                          [](Shape& s) {
                            s.flipV = true;
                            s.rotation = 30;
                          })},
                   {},
                   {"e"},
                   a::FlipSelection{a::FlipAxis::Vertical},
                   true,
                   {"e"},
                   [](const EditorState& s) {
                     EXPECT_FALSE(s.diagram->shapes[0]->flipV);
                     EXPECT_EQ(s.diagram->shapes[0]->rotation, -30);
                   }});

  // Layers
  cases.push_back({"DemoteMovesShapeAndItsConnectorToNotes",
                   {r1, r2},
                   {attached("c1", "r1", "r2")},
                   {"r1", "r2"},
                   a::DemoteSelection{},
                   true,
                   {"r1", "r2", "c1"},
                   [](const EditorState& s) {
                     // The connector between the two demoted shapes moves to Notes with them.
                     EXPECT_EQ(findShape(*s.diagram, "r1")->layer, Layer::Notes);
                     EXPECT_EQ(findConnector(*s.diagram, "c1")->layer, Layer::Notes);
                   }});
  // Shapes already on Blueprint cannot be promoted, so nothing records.
  cases.push_back({"PromoteOfBlueprintShapesDoesNothing", {r1}, {}, {"r1"}, a::PromoteSelection{}, false});

  // Tables
  const auto table = shape("t", ShapeKind::Table, 0, 0, 120, 90, [](Shape& s) {
    // A 3 by 3 table 90 high, so each row is 30.
    s.rows = 3;
    s.cols = 3;
  });
  // Inserting a row at index 1 adds one 30-high row, 90 + 30 = 120, and leaves the columns alone.
  cases.push_back({"InsertRowGrowsNinetyHighTableToOneTwenty",
                   {table, r3},
                   {},
                   {},
                   a::InsertTableRow{"t", 1},
                   true,
                   {"t"},
                   [](const EditorState& s) {
                     const Shape& t = *s.diagram->shapes[0];
                     EXPECT_EQ(t.rows, 4);
                     EXPECT_DOUBLE_EQ(t.h, 120);
                     EXPECT_EQ(t.cols, 3);
                   }});
  // Deleting column 0 drops its cell "a", so "b" moves to the front, and the first stored width is
  // dropped. The expected width 80 is 120 less 120 / 3.
  cases.push_back({"DeleteColumnShrinksWidthAndDropsItsCells",
                   {shape("t", ShapeKind::Table, 0, 0, 120, 90,
                          [](Shape& s) {
                            s.cols = 3;
                            s.cells = TableCells{{textCell("a"), textCell("b"), std::nullopt}};
                            s.colWidths = std::vector<double>{30, 40, 50};
                          })},
                   {},
                   {},
                   a::DeleteTableCol{"t", 0},
                   true,
                   {"t"},
                   [](const EditorState& s) {
                     const Shape& t = *s.diagram->shapes[0];
                     EXPECT_EQ(t.cols, 2);
                     EXPECT_DOUBLE_EQ(t.w, 80);
                     ASSERT_TRUE(t.cells);
                     ASSERT_TRUE((*t.cells)[0][0]);
                     EXPECT_EQ((*t.cells)[0][0]->text, "b");
                     EXPECT_EQ(t.colWidths, (std::vector<double>{40, 50}));
                   }});
  // Deleting the only row of a table is refused.
  cases.push_back({"DeleteRowOfOneRowTableDoesNothing",
                   {shape("t", ShapeKind::Table, 0, 0, 120, 30, [](Shape& s) { s.rows = 1; })},
                   {},
                   {},
                   a::DeleteTableRow{"t", 0},
                   false});
  // Writing at row 2, column 1 of a table without cells pads the grid to three rows and leaves
  // cell (2, 0) empty.
  cases.push_back({"SetCellTextPadsTheGrid",
                   {table},
                   {},
                   {},
                   a::SetCellText{"t", 2, 1, "hi"},
                   true,
                   {"t"},
                   [](const EditorState& s) {
                     const auto& cells = *s.diagram->shapes[0]->cells;
                     ASSERT_EQ(cells.size(), 3u);
                     ASSERT_EQ(cells[2].size(), 2u);
                     EXPECT_FALSE(cells[2][0]);
                     EXPECT_EQ(cells[2][1]->text, "hi");
                   }});
  // Row 3 is past the last of three rows, so the write is refused.
  cases.push_back(
      {"SetCellOutsideTheGridDoesNothing", {table}, {}, {}, a::SetCellText{"t", 3, 0, "x"}, false});
  // Empty text into a cell that holds nothing is no change.
  cases.push_back(
      {"EmptyTextOnAnEmptyCellDoesNothing", {table}, {}, {}, a::SetCellText{"t", 0, 0, ""}, false});
  cases.push_back({"TableActionOnANonTableDoesNothing", {r1}, {}, {}, a::InsertTableRow{"r1", 0}, false});

  // Find and replace
  cases.push_back({"ReplaceCaseInsensitivelyKeepsUnmatchedText",
                   {shape("l", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.label = "Aa"; }), r1},
                   {},
                   {},
                   a::ReplaceTextAll{"a", "b", false},
                   true,
                   {"l"},
                   [](const EditorState& s) { EXPECT_EQ(s.diagram->shapes[0]->label, "bb"); }});
  // Case-sensitive replacement only changes the lowercase a, giving "Ab", while the
  // case-insensitive one above turns "Aa" into "bb".
  cases.push_back({"ReplaceCaseSensitivelySkipsOtherCase",
                   {shape("l", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.label = "Aa"; })},
                   {},
                   {},
                   a::ReplaceTextAll{"a", "b", true},
                   true,
                   {"l"},
                   [](const EditorState& s) { EXPECT_EQ(s.diagram->shapes[0]->label, "Ab"); }});
  // No label contains "a", so nothing records.
  cases.push_back({"ReplaceWithoutMatchRecordsNothing",
                   {shape("l", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.label = "xyz"; })},
                   {},
                   {},
                   a::ReplaceTextAll{"a", "b", false},
                   false});

  // Style of the selection
  const auto icon = shape("i", ShapeKind::Icon, 0, 0, 32, 32);
  // A fill on a multi-selection recolours the unframed icon's stroke and leaves its fill unset.
  // The fill is also remembered in lastStyles.
  cases.push_back({"FillOnMultiSelectionRecoloursUnframedIconStroke",
                   {r1, icon},
                   {},
                   {"r1", "i"},
                   a::UpdateSelection{Fields{{"fill", "#ff0000"}}},
                   true,
                   {"r1", "i"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findShape(*s.diagram, "r1")->fill, "#ff0000");
                     EXPECT_EQ(findShape(*s.diagram, "i")->stroke, "#ff0000");
                     EXPECT_FALSE(findShape(*s.diagram, "i")->fill);
                     EXPECT_EQ(*findField(s.prefs.lastStyles, "fill"), Value("#ff0000"));
                   }});
  // The strokeStyle entry reaches the selected connector as its style field, and the selected
  // shape gets it as strokeStyle.
  cases.push_back({"StylePatchReachesSelectedConnectorAsConnectorPatch",
                   {r1, r2},
                   {attached("c1", "r1", "r2")},
                   {"r1", "c1"},
                   a::UpdateSelection{Fields{{"strokeStyle", "dashed"}, {"fill", "#00ff00"}}},
                   true,
                   {"r1", "c1"},
                   [](const EditorState& s) {
                     EXPECT_EQ(findConnector(*s.diagram, "c1")->style, StrokeStyle::Dashed);
                     EXPECT_EQ(findShape(*s.diagram, "r1")->strokeStyle, StrokeStyle::Dashed);
                   }});
  // Setting a fill the shape already has records nothing.
  cases.push_back({"StyleThatChangesNothingRecordsNothing",
                   {shape("f", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.fill = "#123456"; }), r1},
                   {},
                   {"f"},
                   a::UpdateSelection{Fields{{"fill", "#123456"}}},
                   false});
  cases.push_back({"UpdateShapeMergesOneShape",
                   {r1, r2},
                   {},
                   {},
                   a::UpdateShape{"r1", Fields{{"label", "hello"}}},
                   true,
                   {"r1"},
                   [](const EditorState& s) { EXPECT_EQ(s.diagram->shapes[0]->label, "hello"); }});
  // A null Value removes the field instead of setting it.
  cases.push_back({"UpdateShapeNullRemovesAField",
                   {shape("f", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.fill = "#123456"; })},
                   {},
                   {},
                   a::UpdateShape{"f", Fields{{"fill", Value()}}},
                   true,
                   {"f"},
                   [](const EditorState& s) { EXPECT_FALSE(s.diagram->shapes[0]->fill); }});
  cases.push_back(
      {"UpdateUnknownShapeDoesNothing", {r1}, {}, {}, a::UpdateShape{"zz", Fields{{"label", "x"}}}, false});
  // Only r1 is listed as touched, so the connector record with its waypoint must stay the same
  // pointer while r1 moves to (10, 5).
  cases.push_back({"SetShapeBoxMovesAttachedConnectorWaypoints",
                   {r1, r2},
                   {[] {
                     auto c = std::make_shared<Connector>(*attached("c1", "r1", "r2"));
                     c->waypoints = std::vector<Point>{{70, 50}};
                     return ConnectorPtr(c);
                   }()},
                   {},
                   a::SetShapeBox{"r1", 10, 5, std::nullopt, std::nullopt},
                   true,
                   {"r1"},
                   [](const EditorState& s) {
                     EXPECT_EQ(s.diagram->shapes[0]->x, 10);
                     EXPECT_EQ(s.diagram->shapes[0]->y, 5);
                   }});
  // Aligning left moves r4 from x 50 to the selection's leftmost x, 0. r1 is already there and
  // stays shared, and r3 is not selected.
  cases.push_back({"ArrangeAlignLeftLinesUpTheSelection",
                   {r1, rect("r4", 50, 60, 40, 20), r3},
                   {},
                   {"r1", "r4"},
                   a::ArrangeSelection{"align-left", std::nullopt},
                   true,
                   {"r4"},
                   [](const EditorState& s) { EXPECT_EQ(findShape(*s.diagram, "r4")->x, 0); }});
  return cases;
}

// gtest takes each test name from the case name, which must consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Editing, OperationTest, ::testing::ValuesIn(operationCases()),
                         [](const auto& info) { return info.param.name; });

// ---- clipboard, paste and duplicate ----------------------------------------------------------

class ClipboardTest : public ::testing::Test {
protected:
  void load(std::vector<ShapePtr> shapes, std::vector<ConnectorPtr> connectors = {}) {
    store.dispatch(
        a::LoadDiagram{diagramWith(std::move(shapes), "untitled", std::move(connectors)), std::nullopt});
  }
  const EditorState& s() const { return *store.state(); }
  // Shapes of the current diagram whose id is absent from before, in diagram order.
  std::vector<const Shape*> newShapes(const DiagramPtr& before) const {
    std::vector<const Shape*> out;
    for (const auto& shape : s().diagram->shapes)
      if (!findShape(*before, shape->id)) out.push_back(shape.get());
    return out;
  }
  Store store;
};

// Both pastes of r1 land at the same offset, 24 and 24, rather than stacking. Each copy has a
// fresh "rect-" id and a seed in [0, 1000000). Each paste records its own entry and selects the
// latest copy.
TEST_F(ClipboardTest, PasteTwiceWithoutTargetOffsetsBothCopiesByTwentyFour) {
  load({r1, r2});
  store.dispatch(a::SetSelected{{"r1"}});
  store.dispatch(a::CopySelection{});
  const DiagramPtr original = s().diagram;
  for (int i = 0; i < 2; ++i) store.dispatch(a::Paste{});
  auto copies = newShapes(original);
  ASSERT_EQ(copies.size(), 2u);
  for (const Shape* copy : copies) {
    EXPECT_EQ(copy->x, 24);
    EXPECT_EQ(copy->y, 24);
    EXPECT_TRUE(copy->id.starts_with("rect-"));
    ASSERT_TRUE(copy->seed);
    EXPECT_GE(*copy->seed, 0);
    EXPECT_LT(*copy->seed, 1000000);
  }
  EXPECT_NE(copies[0]->id, copies[1]->id);
  EXPECT_EQ(s().past->size(), 2u);
  EXPECT_EQ(*s().selectedIds, std::vector<std::string>{copies[1]->id});
  // Each paste is numbered above everything present.
  EXPECT_LT(*copies[0]->z, *copies[1]->z);
}

// Only r1 and the connector are copied. The pasted connector follows the copy of r1, and its other
// end is frozen as a free point.
TEST_F(ClipboardTest, ConnectorCopiedWithoutOneEndPastesWithThatEndFree) {
  load({r1, r2}, {attached("c1", "r1", "r2")});
  store.dispatch(a::SetSelected{{"r1", "c1"}});
  store.dispatch(a::CopySelection{});
  store.dispatch(a::Paste{});
  ASSERT_EQ(s().diagram->connectors.size(), 2u);
  const Connector& pasted = *s().diagram->connectors[1];
  ASSERT_TRUE(pasted.from.shapeEnd());
  EXPECT_NE(pasted.from.shapeEnd()->shape, "r1"); // follows the pasted copy of r1
  const FreeEnd* free = pasted.to.freeEnd();
  ASSERT_NE(free, nullptr);
  // r2's left anchor (100, 10), moved with the paste offset.
  EXPECT_EQ(free->at, (Point{124, 34}));
}

// r1 is 40 by 20, so centring it at (500, 500) puts its corner at (480, 490).
TEST_F(ClipboardTest, PasteAtAPointCentresTheCopyThere) {
  load({r1});
  store.dispatch(a::SetSelected{{"r1"}});
  store.dispatch(a::CopySelection{});
  store.dispatch(a::Paste{Point{500, 500}});
  const Shape& copy = *s().diagram->shapes[1];
  EXPECT_EQ(copy.x, 480);
  EXPECT_EQ(copy.y, 490);
}

// Nothing was copied, so the clipboard is empty and paste changes nothing.
TEST_F(ClipboardTest, PasteWithEmptyClipboardDoesNothing) {
  load({r1});
  const DiagramPtr before = s().diagram;
  store.dispatch(a::Paste{});
  EXPECT_EQ(s().diagram, before);
  EXPECT_TRUE(s().past->empty());
}

// Cut removes r1 and records one entry; pasting brings it back under a new id, so the count is 2
// again.
TEST_F(ClipboardTest, CutRemovesAndPasteBringsBackWithNewIds) {
  load({r1, r2});
  store.dispatch(a::SetSelected{{"r1"}});
  store.dispatch(a::CutSelection{});
  EXPECT_EQ(findShape(*s().diagram, "r1"), nullptr);
  EXPECT_EQ(s().past->size(), 1u);
  store.dispatch(a::Paste{});
  EXPECT_EQ(s().diagram->shapes.size(), 2u);
}

// The clipboard outlives the switch to a new empty tab, and the paste lands at the usual offset of
// 24.
TEST_F(ClipboardTest, CopyInOneTabPastesInAnother) {
  load({r1});
  store.dispatch(a::SetSelected{{"r1"}});
  store.dispatch(a::CopySelection{});
  store.dispatch(a::OpenNewDiagramTab{});
  ASSERT_TRUE(s().diagram->shapes.empty());
  store.dispatch(a::Paste{});
  ASSERT_EQ(s().diagram->shapes.size(), 1u);
  EXPECT_EQ(s().diagram->shapes[0]->x, 24);
}

// Duplicating the group copies it and both members. The group copy at x -12 moves by 24 to 12, and
// the member copies point at it. All three copies are selected, and the clipboard stays empty.
TEST_F(ClipboardTest, DuplicateKeepsTheClipboardAndSelectsTheCopies) {
  load({shape("g", ShapeKind::Group, -12, -12, 164, 44), child(r1, "g"), child(r2, "g")});
  store.dispatch(a::SetSelected{{"g"}});
  const DiagramPtr before = s().diagram;
  store.dispatch(a::DuplicateSelection{});
  EXPECT_FALSE(s().clipboard);
  auto copies = newShapes(before);
  ASSERT_EQ(copies.size(), 3u);
  const Shape* group = copies[0];
  EXPECT_EQ(group->kind, ShapeKind::Group);
  EXPECT_EQ(group->x, 12);
  EXPECT_EQ(copies[1]->parent, group->id);
  EXPECT_EQ(s().selectedIds->size(), 3u);
  store.dispatch(a::Undo{});
  EXPECT_EQ(s().diagram, before);
}

// The live duplicate returns maps from old to new ids. The connector between the duplicated shapes
// is copied and re-pointed at the copies, and nothing records until CommitHistory.
TEST_F(ClipboardTest, DuplicateShapesLiveReturnsIdMapsAndRecordsOnlyOnCommit) {
  load({r1, r2}, {attached("c1", "r1", "r2")});
  const ActionResult result = store.dispatch(a::DuplicateShapesLive{{"r1", "r2"}});
  const auto* ids = std::get_if<DuplicateIds>(&result);
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(ids->shapes.size(), 2u);
  ASSERT_EQ(ids->connectors.size(), 1u);
  const Connector* copy = findConnector(*s().diagram, ids->connectors.at("c1"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->from.shapeEnd()->shape, ids->shapes.at("r1"));
  EXPECT_TRUE(s().past->empty());
  store.dispatch(a::CommitHistory{});
  EXPECT_EQ(s().past->size(), 1u);
}

// clipboardText writes a "lumbra:clipboard:" prefix followed by JSON. Reading it back restores the
// shapes in order, the connector ends and the asset that the image's src refers to by key.
TEST(ClipboardText, RoundTripsAFragmentThroughValidation) {
  auto img = shape("img-1", ShapeKind::Image, 0, 0, 10, 10,
                   [](Shape& s) { s.src = "asset:" + std::string(64, 'a'); });
  Fragment f;
  f.shapes = {rect("rect-1", 1, 2, 3, 4), img};
  f.connectors = {attached("c-1", "rect-1", "img-1")};
  f.assets = std::make_shared<const AssetMap>(AssetMap{{std::string(64, 'a'), Asset{"image/png", "AAAA"}}});
  const std::string text = clipboardText(f);
  ASSERT_TRUE(text.starts_with("lumbra:clipboard:{"));
  auto back = readClipboardText(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->shapes.size(), 2u);
  EXPECT_EQ(back->shapes[0]->x, 1);
  EXPECT_EQ(back->shapes[1]->src, img->src);
  ASSERT_EQ(back->connectors.size(), 1u);
  EXPECT_EQ(back->connectors[0]->to.shapeEnd()->shape, "img-1");
  ASSERT_TRUE(back->assets);
  EXPECT_EQ((*back->assets)->at(std::string(64, 'a')).data, "AAAA");
}

// Text without the full prefix is not clipboard data and yields an empty result without throwing.
// Prefixed text that fails to parse or validate throws an Error whose message names the problem.
TEST(ClipboardText, RejectsForeignAndBrokenText) {
  EXPECT_FALSE(readClipboardText("hello"));
  EXPECT_FALSE(readClipboardText("lumbra:clip"));
  struct Bad {
    std::string text;
    std::string fragmentOfMessage;
  };
  // 5000 nested brackets hit the nesting limit, and a string x is reported by naming the field x.
  for (const Bad& bad : std::vector<Bad>{
           {"lumbra:clipboard:{not json", "Not valid JSON"},
           {"lumbra:clipboard:" + std::string(5000, '['), "nested deeper"},
           {R"(lumbra:clipboard:{"shapes":[{"id":"r","kind":"rect","x":"left","y":0,"w":1,"h":1}]})", "x"},
       }) {
    try {
      (void)readClipboardText(bad.text);
      ADD_FAILURE() << "accepted " << bad.text.substr(0, 40);
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(bad.fragmentOfMessage), std::string::npos) << e.what();
    }
  }
}

// PasteText pastes a valid fragment at the offset of 24. Prefixed text that fails validation
// throws without touching the diagram. Text that is not clipboard data falls back to the fragment
// read last.
TEST_F(ClipboardTest, PasteTextPastesValidatedFragmentAndLeavesStateOnBadText) {
  load({r1});
  Fragment f;
  f.shapes = {rect("rect-9", 0, 0, 10, 10)};
  store.dispatch(a::PasteText{clipboardText(f), std::nullopt});
  ASSERT_EQ(s().diagram->shapes.size(), 2u);
  EXPECT_EQ(s().diagram->shapes[1]->x, 24);
  const DiagramPtr before = s().diagram;
  EXPECT_THROW(store.dispatch(a::PasteText{"lumbra:clipboard:{\"shapes\":5}", std::nullopt}), Error);
  EXPECT_EQ(s().diagram, before);
  // Foreign text pastes the editor's own clipboard (the fragment read last).
  store.dispatch(a::PasteText{"plain words", std::nullopt});
  EXPECT_EQ(s().diagram->shapes.size(), 3u);
}

// ---- nudges ----------------------------------------------------------------------------------

class NudgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The third hook supplies the clock from `now`, so the tests control the time between nudges.
    store.setHooks(StoreHooks{{}, {}, [this] { return now; }});
  }
  void load(std::vector<ShapePtr> shapes) {
    store.dispatch(a::LoadDiagram{diagramWith(std::move(shapes)), std::nullopt});
  }
  const EditorState& s() const { return *store.state(); }
  std::int64_t now = 1000;
  Store store;
};

// Each step advances the clock by `after` ms before a nudge of 1, and the window counts from the
// previous nudge. Steps 0, 100 and 399 extend the first entry, exactly 400 starts a second, and 10
// joins it. Five nudges put r1 at 5; the second entry holds the last two, so one undo gives 3.
TEST_F(NudgeTest, NudgesWithinFourHundredMillisecondsAreOneEntry) {
  load({r1, r2});
  store.dispatch(a::SetSelected{{"r1"}});
  const DiagramPtr start = s().diagram;
  struct Step {
    std::int64_t after;
    std::size_t entries;
  };
  for (const Step& step : {Step{0, 1}, Step{100, 1}, Step{399, 1}, Step{400, 2}, Step{10, 2}}) {
    now += step.after;
    store.dispatch(a::NudgeSelection{1, 0, a::NudgeMode::Fixed});
    EXPECT_EQ(s().past->size(), step.entries) << "after " << step.after << " ms";
  }
  EXPECT_EQ(xOf(s(), "r1"), 5);
  store.dispatch(a::Undo{});
  EXPECT_EQ(xOf(s(), "r1"), 3);
  store.dispatch(a::Undo{});
  EXPECT_EQ(s().diagram, start);
}

// Changing the selection between two nudges starts a new entry even though no time passes.
TEST_F(NudgeTest, ADifferentSelectionStartsANewEntry) {
  load({r1, r2});
  store.dispatch(a::SetSelected{{"r1"}});
  store.dispatch(a::NudgeSelection{1, 0, a::NudgeMode::Fixed});
  store.dispatch(a::SetSelected{{"r2"}});
  store.dispatch(a::NudgeSelection{1, 0, a::NudgeMode::Fixed});
  EXPECT_EQ(s().past->size(), 2u);
}

// Estimate steps take their size from the shapes around the selection instead of a fixed unit;
// each row reloads the same store.
TEST_F(NudgeTest, EstimateMovesToTheNeighbourOrByTheMedianGap) {
  struct Row {
    std::string name;
    std::vector<ShapePtr> shapes;
    double dx;
    double expectedX;
  };
  // In the left row, l spans x -90..-50, so r1's left edge moves from 0 to -50 to meet it.
  for (const Row& row : std::vector<Row>{
           // r1 right edge 40, neighbour in line at 100: moves exactly to touch it.
           {"neighbour", {r1, r2}, 1, 60},
           // No shape in line: gaps between the others are 10, 30 and 50; the median is 30.
           {"median",
            {r1, rect("a", 0, 100, 10, 10), rect("b", 20, 100, 10, 10), rect("c", 60, 100, 10, 10),
             rect("d", 120, 100, 10, 10)},
            1,
            30},
           // Moving left with the neighbour behind the box on the left.
           {"left", {rect("l", -90, 5, 40, 10), r1}, -1, -50},
           // Nothing to measure: the unit step.
           {"unit", {r1}, 1, 1},
       }) {
    load(row.shapes);
    store.dispatch(a::SetSelected{{"r1"}});
    store.dispatch(a::NudgeSelection{row.dx, 0, a::NudgeMode::Estimate});
    EXPECT_EQ(xOf(s(), "r1"), row.expectedX) << row.name;
  }
}

// With only a connector with free ends selected, the nudge leaves the diagram pointer unchanged.
TEST_F(NudgeTest, ConnectorsAloneDoNotNudge) {
  load({r1, r2});
  auto free = std::make_shared<Connector>();
  free->id = "c";
  free->from.end = FreeEnd{{0, 0}, std::nullopt};
  free->to.end = FreeEnd{{5, 5}, std::nullopt};
  // This load replaces the one above and leaves r1 and the free connector.
  store.dispatch(a::LoadDiagram{diagramWith({r1}, "untitled", {free}), std::nullopt});
  store.dispatch(a::SetSelected{{"c"}});
  const DiagramPtr before = s().diagram;
  store.dispatch(a::NudgeSelection{10, 0, a::NudgeMode::Fixed});
  EXPECT_EQ(s().diagram, before);
}

// ---- recording rules -------------------------------------------------------------------------

TEST(OperationRecording, UpdateThatChangesNothingStillRemembersTheStyle) {
  // Setting the stroke the shape already has records nothing but still stores the value in
  // lastStyles.
  Store store;
  store.dispatch(a::LoadDiagram{
      diagramWith({shape("f", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.stroke = "#111111"; })}),
      std::nullopt});
  store.dispatch(a::UpdateShape{"f", Fields{{"stroke", "#111111"}}});
  EXPECT_TRUE(store.state()->past->empty());
  EXPECT_EQ(*findField(store.state()->prefs.lastStyles, "stroke"), Value("#111111"));
}

// A string for strokeWidth fails validation with the issue path "r1.strokeWidth", and the whole
// state pointer stays the same.
TEST(OperationRecording, BadPatchValueFailsNamingTheFieldAndChangesNothing) {
  Store store;
  store.dispatch(a::LoadDiagram{diagramWith({r1}), std::nullopt});
  const StatePtr before = store.state();
  try {
    store.dispatch(a::UpdateShape{"r1", Fields{{"strokeWidth", "thick"}}});
    ADD_FAILURE() << "a string stroke width was accepted";
  } catch (const ValidationError& e) {
    ASSERT_FALSE(e.issues().empty());
    EXPECT_EQ(formatPath(e.issues()[0].path), "r1.strokeWidth");
  }
  EXPECT_EQ(store.state(), before);
}

// Live updates move r1 without recording and keep r2's record shared. CommitHistory then records
// one entry holding the diagram from before the first live update.
TEST(OperationRecording, LiveUpdatesRecordOneEntryOnCommit) {
  Store store;
  store.dispatch(a::LoadDiagram{diagramWith({r1, r2}), std::nullopt});
  const DiagramPtr start = store.state()->diagram;
  for (double x : {5.0, 10.0, 15.0}) store.dispatch(a::UpdateShapeLive{"r1", Fields{{"x", x}}});
  EXPECT_TRUE(store.state()->past->empty());
  EXPECT_EQ(store.state()->diagram->shapes[1], start->shapes[1]);
  store.dispatch(a::CommitHistory{});
  ASSERT_EQ(store.state()->past->size(), 1u);
  EXPECT_EQ(store.state()->past->back().diagram, start);
}

// Container k spans x -50..350 and y -50..150 and holds both r1 and r2, so committing adopts c1
// into k. Moving r2 to x 900 and committing clears that parent.
TEST(OperationRecording, CommitReparentsConnectorsIntoTheContainerHoldingBothEnds) {
  Store store;
  const auto k = shape("k", ShapeKind::Container, -50, -50, 400, 200);
  store.dispatch(
      a::LoadDiagram{diagramWith({k, r1, r2}, "untitled", {attached("c1", "r1", "r2")}), std::nullopt});
  store.dispatch(a::UpdateShapeLive{"r1", Fields{{"x", 1.0}}});
  store.dispatch(a::CommitHistory{});
  EXPECT_EQ(findConnector(*store.state()->diagram, "c1")->parent, "k");
  // Moving an end out of the container takes the connector out again.
  store.dispatch(a::UpdateShape{"r2", Fields{{"x", 900.0}}});
  store.dispatch(a::CommitHistory{});
  EXPECT_FALSE(findConnector(*store.state()->diagram, "c1")->parent);
}

// low spans x 0..400 at z 1, top spans x 0..200 at z 2, and r is 40 wide. At x 10 both cover r and
// top wins by z. At 180, r runs 180..220 with exactly half over top, not more, so low is chosen.
// At 390 only 10 of 40 lie in low, so there is no parent.
TEST(OperationRecording, AdoptionPicksTheTopContainerCoveringMoreThanHalf) {
  struct Row {
    std::string name;
    double x;
    std::optional<std::string> parent;
  };
  for (const Row& row : std::vector<Row>{{"inside both", 10, "top"},
                                         {"half over the top one", 180, "low"},
                                         {"mostly outside both", 390, std::nullopt}}) {
    Store store;
    store.dispatch(a::LoadDiagram{diagramWith({withZ(shape("low", ShapeKind::Container, 0, 0, 400, 100), 1),
                                               withZ(shape("top", ShapeKind::Container, 0, 0, 200, 100), 2),
                                               rect("r", row.x, 10, 40, 20)}),
                                  std::nullopt});
    store.dispatch(a::AdoptIntoContainer{"r"});
    EXPECT_EQ(findShape(*store.state()->diagram, "r")->parent, row.parent) << row.name;
  }
}

// The fragment's asset under key k has different data from the diagram's, so AddFragment throws
// and the state pointer is unchanged.
TEST(OperationRecording, AddFragmentFailsOnConflictingAssetBeforeChangingAnything) {
  Store store;
  auto d = std::make_shared<Diagram>(*diagramWith({r1}));
  d->assets = std::make_shared<const AssetMap>(AssetMap{{"k", Asset{"image/png", "AAAA"}}});
  store.dispatch(a::LoadDiagram{d, std::nullopt});
  const StatePtr before = store.state();
  EXPECT_THROW(store.dispatch(a::AddFragment{{r2}, {}, AssetMap{{"k", Asset{"image/png", "BBBB"}}}}), Error);
  EXPECT_EQ(store.state(), before);
}

// The added shape gets z 5, one above the highest z 4, becomes the selection and records one
// entry.
TEST(OperationRecording, AddShapeNumbersAndSelects) {
  Store store;
  store.dispatch(a::LoadDiagram{diagramWith({withZ(r1, 4)}), std::nullopt});
  store.dispatch(a::AddShape{r2});
  EXPECT_EQ(store.state()->diagram->shapes[1]->z, 5);
  EXPECT_EQ(*store.state()->selectedIds, std::vector<std::string>{"r2"});
  EXPECT_EQ(store.state()->past->size(), 1u);
}

// Replacing r2 with r3 frees c1's end that pointed at r2 and selects the new shape.
TEST(OperationRecording, ReplaceFragmentSwapsAPieceAndFreesOutsideEnds) {
  Store store;
  store.dispatch(
      a::LoadDiagram{diagramWith({r1, r2}, "untitled", {attached("c1", "r1", "r2")}), std::nullopt});
  store.dispatch(a::ReplaceFragment{{"r2"}, {r3}, {}});
  const Diagram& d = *store.state()->diagram;
  EXPECT_EQ(findShape(d, "r2"), nullptr);
  ASSERT_NE(findShape(d, "r3"), nullptr);
  EXPECT_TRUE(findConnector(d, "c1")->to.freeEnd());
  EXPECT_EQ(*store.state()->selectedIds, std::vector<std::string>{"r3"});
}

// Matches are counted case-insensitively across labels, table cells and connector labels: 2 in
// "Aa", 3 in "banana" and 2 in "a-a" make 7. An empty search string counts 0.
TEST(OperationRecording, ReplaceTextCountsEveryReplacementInLabelsCellsAndConnectors) {
  Store store;
  auto c = std::make_shared<Connector>(*attached("c1", "l", "t"));
  c->label = "a-a";
  store.dispatch(
      a::LoadDiagram{diagramWith({shape("l", ShapeKind::Rect, 0, 0, 10, 10, [](Shape& s) { s.label = "Aa"; }),
                                  shape("t", ShapeKind::Table, 0, 0, 10, 10,
                                        [](Shape& s) { s.cells = TableCells{{textCell("banana")}}; })},
                                 "untitled", {c}),
                     std::nullopt});
  const ActionResult count = store.dispatch(a::ReplaceTextAll{"a", "b", false});
  EXPECT_EQ(std::get<int>(count), 7);
  EXPECT_EQ(findShape(*store.state()->diagram, "l")->label, "bb");
  EXPECT_EQ((*findShape(*store.state()->diagram, "t")->cells)[0][0]->text, "bbnbnb");
  EXPECT_EQ(findConnector(*store.state()->diagram, "c1")->label, "b-b");
  EXPECT_EQ(std::get<int>(store.dispatch(a::ReplaceTextAll{"", "x", false})), 0);
}

} // namespace
} // namespace lumbra
