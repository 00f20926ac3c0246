#include "editor/history.hpp"

#include "connectors/routing.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

class HistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    store.dispatch(a::LoadDiagram{diagramWith({rect("r1", 0, 0), rect("r2", 100, 0)}), std::nullopt});
  }
  const EditorState& s() const { return *store.state(); }
  void record(double x) { store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "r1", x, 0)}); }
  void live(double x) { store.dispatch(a::SetDiagramLive{moved(s().diagram, "r1", x, 0)}); }
  Store store;
};

TEST_F(HistoryTest, KeepsAtMostOneHundredEntriesDroppingTheOldest) {
  for (int i = 1; i <= 101; ++i) record(i);
  ASSERT_EQ(s().past->size(), 100u);
  // The entry of the first edit (x = 0) is gone; the oldest left is the state before edit 2.
  EXPECT_EQ(s().past->front().diagram->shapes[0]->x, 1);
  EXPECT_EQ(s().past->back().diagram->shapes[0]->x, 100);
}

TEST_F(HistoryTest, RecordedEditUndoesAndRedoesExactValues) {
  const DiagramPtr before = s().diagram;
  record(5);
  const DiagramPtr after = s().diagram;
  store.dispatch(a::Undo{});
  EXPECT_EQ(s().diagram, before); // the very same value, not a copy
  EXPECT_EQ(s().future->size(), 1u);
  store.dispatch(a::Redo{});
  EXPECT_EQ(s().diagram, after);
  store.dispatch(a::Undo{});
  record(7); // a new edit after an undo empties the redo stack
  EXPECT_TRUE(s().future->empty());
}

TEST_F(HistoryTest, GestureBecomesOneEntryAndNoneWhenItReturnsToItsStart) {
  const DiagramPtr start = s().diagram;
  for (double x : {3.0, 6.0, 9.0}) live(x);
  EXPECT_TRUE(s().past->empty()); // live writes record nothing yet
  store.dispatch(a::CommitHistory{});
  ASSERT_EQ(s().past->size(), 1u);
  EXPECT_EQ(s().past->back().diagram, start);

  // A drag that ends where it began leaves no entry.
  for (double x : {12.0, 20.0, 9.0}) live(x);
  store.dispatch(a::CommitHistory{});
  EXPECT_EQ(s().past->size(), 1u);
}

TEST_F(HistoryTest, CancelRestoresTheDiagramFromBeforeTheGesture) {
  const DiagramPtr start = s().diagram;
  live(30);
  live(40);
  store.dispatch(a::CancelHistory{});
  EXPECT_EQ(s().diagram, start);
  EXPECT_TRUE(s().past->empty());
  EXPECT_TRUE(s().dirty);
}

TEST_F(HistoryTest, CheckpointFlushesAPendingGestureAsItsOwnEntry) {
  live(30);
  record(50);
  ASSERT_EQ(s().past->size(), 2u);
  EXPECT_EQ(s().past->at(0).diagram->shapes[0]->x, 0);
  EXPECT_EQ(s().past->at(1).diagram->shapes[0]->x, 30);
}

TEST_F(HistoryTest, BatchRecordsOneEntryFromBeforeItsFirstEdit) {
  const DiagramPtr start = s().diagram;
  store.dispatch(a::BeginHistoryBatch{});
  store.dispatch(a::BeginHistoryBatch{});
  record(1);
  record(2);
  store.dispatch(a::EndHistoryBatch{});
  EXPECT_TRUE(s().past->empty()); // still inside the outer batch
  record(3);
  store.dispatch(a::EndHistoryBatch{});
  ASSERT_EQ(s().past->size(), 1u);
  EXPECT_EQ(s().past->back().diagram, start);
  store.dispatch(a::EndHistoryBatch{}); // at depth 0: nothing
  EXPECT_EQ(s().past->size(), 1u);
}

TEST_F(HistoryTest, UndoEndsABatchAndRestoresTheVisibleSelection) {
  auto notes = rect("n1", 0, 100, 10, 10, Layer::Notes);
  store.dispatch(a::SetDiagramRecorded{diagramWith({rect("r1", 0, 0), notes})});
  store.dispatch(a::SetSelected{{"r1", "n1"}});
  record(9);
  store.dispatch(a::SetSelected{{}});
  store.dispatch(a::SetLayerMode{LayerMode::Blueprint});
  store.dispatch(a::BeginHistoryBatch{});
  store.dispatch(a::Undo{});
  EXPECT_EQ(ids(s().selectedIds), (std::vector<std::string>{"r1"})); // the hidden note is left out
  EXPECT_FALSE(s().focusedGroupId);
  EXPECT_EQ(store.history().batchDepth, 0);
}

TEST_F(HistoryTest, SameContentComparesRecordsByValue) {
  const DiagramPtr a1 = s().diagram;
  const DiagramPtr copy = moved(a1, "r1", 0, 0); // new records, same values
  EXPECT_TRUE(sameHistoryContent(*a1, *copy));
  EXPECT_FALSE(sameHistoryContent(*a1, *moved(a1, "r1", 1, 0)));
  auto titled = std::make_shared<Diagram>(*a1);
  titled->meta.title = "other";
  EXPECT_FALSE(sameHistoryContent(*a1, *titled));
}

TEST_F(HistoryTest, DiscardEmptyTextShapeLeavesNoStep) {
  auto text = rect("t1", 5, 5);
  auto withText = std::make_shared<Diagram>(*s().diagram);
  withText->shapes.push_back(text);
  store.dispatch(a::SetDiagramRecorded{withText});
  store.dispatch(a::SetSelected{{"t1"}});
  ASSERT_EQ(s().past->size(), 1u);
  store.dispatch(a::DiscardEmptyTextShape{"t1"});
  EXPECT_TRUE(s().past->empty());
  EXPECT_EQ(s().diagram->shapes.size(), 2u);
  EXPECT_TRUE(s().selectedIds->empty());
}

TEST_F(HistoryTest, DiscardEmptyTextShapeRecordsWhenItsCreationIsNotTheLastStep) {
  auto withText = std::make_shared<Diagram>(*s().diagram);
  withText->shapes.push_back(rect("t1", 5, 5));
  withText->connectors.push_back(connector("c1", "t1", "r2"));
  store.dispatch(a::SetDiagramRecorded{withText});
  record(70);
  store.dispatch(a::DiscardEmptyTextShape{"t1"});
  EXPECT_EQ(s().past->size(), 3u);
  ASSERT_EQ(s().diagram->connectors.size(), 1u);
  const FreeEnd* end = s().diagram->connectors[0]->from.freeEnd();
  ASSERT_NE(end, nullptr); // the connector keeps a dangling end where its route was drawn
  EXPECT_EQ(end->dangling, true);
  // On the border of the text box facing r2, not its centre (where a partial copy would put it).
  const auto drawn = routeEndsWithMarkers(*withText->connectors[0], buildLookup(withText->shapes));
  ASSERT_TRUE(drawn);
  EXPECT_EQ(end->at, drawn->from);
  EXPECT_DOUBLE_EQ(end->at.x, 45);
}

} // namespace
} // namespace lumbra
