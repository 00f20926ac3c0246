/*
 * Exercises the Store's multi-tab workspace by dispatching actions and checking the resulting
 * EditorState: loading, switching, closing with undo and redo, duplicating, renaming, reordering,
 * applying, saving, collecting and subscribing. Every test starts from a fixture that installs
 * hooks and loads three tabs with tab-b active. The active tab's diagram, undo history and title
 * live directly on the state, while inactive tabs live in tabSnapshots and tabHistories, and a
 * switch moves data between the two. workspaceRevision counts content changes, and MarkSaved
 * compares a written record against it to decide what stays dirty.
 */
#include "editor/store.hpp"

#include "fixture.hpp"
#include "model/error.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

// Tab order a, b, c with b active matters: b sits in the middle, so closing tests can check both
// the left-neighbour rule and the first-tab fallback.
Workspace threeTabs() {
  return Workspace{"tab-b",
                   {Tab{"tab-a", diagramWith({rect("a1", 0, 0)}, "Alpha")},
                    Tab{"tab-b", diagramWith({rect("b1", 0, 0)}, "Beta")},
                    Tab{"tab-c", diagramWith({rect("c1", 0, 0)}, "Gamma")}}};
}

// resumed and reports are filled by the store hooks, so tests can count resume calls and read the
// exact messages the store reports instead of throwing.
class TabsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The hooks go in before the load so the load's resume call is counted. The clock always
    // returns 1000, which is the value the first test expects for lastSavedAt.
    store.setHooks(StoreHooks{[this] { ++resumed; }, [this](const std::string& m) { reports.push_back(m); },
                              [] { return std::int64_t{1000}; }});
    // The file path given here is checked later in tab-a's snapshot and kept by a duplicate.
    store.dispatch(a::LoadWorkspace{threeTabs(), std::string("/tmp/plan.lumbra")});
  }
  // Re-reads the store's current state pointer on each call, so every check sees the state after
  // the most recent dispatch.
  const EditorState& s() const { return *store.state(); }
  // An absent title reads as an empty string, so comparisons need no optional handling.
  std::string titleOfActive() const { return s().diagram->meta.title.value_or(""); }
  Store store;
  int resumed = 0;
  std::vector<std::string> reports;
};

// Only two snapshots exist because the active tab's diagram lives on the state itself. Revision 0
// with nothing unsaved shows that a load is not an edit.
TEST_F(TabsTest, LoadWorkspaceActivatesItsTabAndSnapshotsTheOthers) {
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(s().activeTabId, "tab-b");
  EXPECT_EQ(ids(s().diagramTabs), (std::vector<std::string>{"tab-a", "tab-b", "tab-c"}));
  EXPECT_EQ(s().tabSnapshots->size(), 2u);
  EXPECT_EQ(s().tabSnapshots->at("tab-a").filePath, "/tmp/plan.lumbra");
  EXPECT_EQ(s().lastSavedAt, 1000);
  EXPECT_EQ(s().workspaceRevision, 0);
  EXPECT_FALSE(hasUnsavedChanges(s()));
}

// Zoom is one value for the whole editor and stays 2 across the switch, but undo history is per
// tab: b's recorded move waits in tabHistories while tab-a is active and comes back with tab-b.
TEST_F(TabsTest, SwitchingKeepsViewAndHistoryPerTab) {
  store.dispatch(a::SetZoom{2});
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "b1", 5, 5)});
  store.dispatch(a::SwitchDiagramTab{"tab-a"});
  EXPECT_EQ(titleOfActive(), "Alpha");
  EXPECT_TRUE(s().past->empty());
  EXPECT_EQ(s().zoom, 2);
  EXPECT_EQ(s().tabHistories->at("tab-b").past->size(), 1u);
  store.dispatch(a::SwitchDiagramTab{"tab-b"});
  EXPECT_EQ(s().past->size(), 1u);
  EXPECT_EQ(xOf(s(), "b1"), 5);
  // An id with no snapshot is ignored rather than activating an empty tab.
  store.dispatch(a::SwitchDiagramTab{"tab-missing"}); // no snapshot: ignored
  EXPECT_EQ(s().activeTabId, "tab-b");
}

// Only content changes count: switching the active tab, recorded edits and renaming an inactive
// tab (its snapshot changes) each add 1, while selection adds nothing.
TEST_F(TabsTest, SwitchingDoesNotCountAsARevisionButEditsDo) {
  store.dispatch(a::SwitchDiagramTab{"tab-a"});
  EXPECT_EQ(s().workspaceRevision, 1); // the active tab changed
  const auto before = s().workspaceRevision;
  store.dispatch(a::SetSelected{{"a1"}});
  EXPECT_EQ(s().workspaceRevision, before);
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "a1", 1, 1)});
  EXPECT_EQ(s().workspaceRevision, before + 1);
  store.dispatch(a::RenameDiagramTab{"tab-c", "Renamed"});
  EXPECT_EQ(s().workspaceRevision, before + 2); // a snapshot's content changed
}

// A closed inactive tab loses both its id and its snapshot. Undo puts it back at its old position
// without changing the active tab, together with its own history, and redo and undo can repeat the
// close.
TEST_F(TabsTest, ClosingAnInactiveTabUndoesInPlaceWithItsHistory) {
  store.dispatch(a::SwitchDiagramTab{"tab-a"});
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "a1", 9, 9)});
  store.dispatch(a::SwitchDiagramTab{"tab-b"});
  store.dispatch(a::CloseDiagramTab{"tab-a"});
  EXPECT_EQ(ids(s().diagramTabs), (std::vector<std::string>{"tab-b", "tab-c"}));
  EXPECT_EQ(s().tabSnapshots->count("tab-a"), 0u);

  store.dispatch(a::Undo{});
  EXPECT_EQ(ids(s().diagramTabs), (std::vector<std::string>{"tab-a", "tab-b", "tab-c"}));
  EXPECT_EQ(s().activeTabId, "tab-b");
  store.dispatch(a::SwitchDiagramTab{"tab-a"});
  EXPECT_EQ(xOf(s(), "a1"), 9);
  EXPECT_EQ(s().past->size(), 1u); // its own history came back too
  store.dispatch(a::SwitchDiagramTab{"tab-b"});

  store.dispatch(a::Redo{});
  EXPECT_EQ(ids(s().diagramTabs), (std::vector<std::string>{"tab-b", "tab-c"}));
  store.dispatch(a::Undo{}); // and the close can be undone again
  EXPECT_EQ(s().diagramTabs->size(), 3u);
}

// Closing b activates its left neighbour a; closing a, which has no left neighbour, activates the
// new first tab b; closing c activates b. Each case reloads without a file path so earlier cases
// leave nothing behind, and undo makes the closed tab active again.
TEST_F(TabsTest, ClosingTheActiveTabActivatesItsLeftNeighbourOrTheNewFirst) {
  struct Case {
    std::string close;
    std::string expectActive;
  };
  for (const Case& c : {Case{"tab-b", "tab-a"}, Case{"tab-a", "tab-b"}, Case{"tab-c", "tab-b"}}) {
    store.dispatch(a::LoadWorkspace{threeTabs(), std::nullopt});
    store.dispatch(a::SwitchDiagramTab{c.close});
    store.dispatch(a::CloseDiagramTab{c.close});
    EXPECT_EQ(s().activeTabId, c.expectActive) << "closing " << c.close;
    EXPECT_EQ(s().diagramTabs->size(), 2u);
    store.dispatch(a::Undo{});
    EXPECT_EQ(s().activeTabId, c.close);
    EXPECT_EQ(s().diagramTabs->size(), 3u);
  }
}

// Closing tab-b would have to activate tab-a, whose snapshot was removed before hydrating. The
// store keeps the very same state object and sends exactly one report through the hook rather than
// throwing.
TEST_F(TabsTest, ClosingTowardsATabWithoutRecoveryDataIsRefused) {
  // A restored state may list a tab whose snapshot is missing.
  EditorState broken = s();
  auto snapshots = std::make_shared<std::map<std::string, TabSnapshot>>(*broken.tabSnapshots);
  snapshots->erase("tab-a");
  broken.tabSnapshots = snapshots;
  store.dispatch(a::Hydrate{broken});
  const StatePtr before = store.state();
  store.dispatch(a::CloseDiagramTab{"tab-b"});
  EXPECT_EQ(store.state(), before);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(
      reports[0],
      "The neighbouring tab has no recovery data. Close that missing tab or open your last saved file.");
}

// NewDiagram leaves a single tab. Closing it, closing or renaming an unknown id, and reordering
// with index 3 on a one-tab list all keep the same state pointer.
TEST_F(TabsTest, OnlyTabCannotBeClosedAndUnknownIdsDoNothing) {
  store.dispatch(a::NewDiagram{});
  const StatePtr before = store.state();
  store.dispatch(a::CloseDiagramTab{s().activeTabId});
  store.dispatch(a::CloseDiagramTab{"nope"});
  store.dispatch(a::RenameDiagramTab{"nope", "x"});
  store.dispatch(a::ReorderDiagramTab{0, 3});
  EXPECT_EQ(store.state(), before);
}

// The copy goes in at index 1, right after tab-a, becomes active and is dirty. It is titled "Copy
// of " plus the source title, resets zoom from 3 to 1 and keeps the workspace file path.
TEST_F(TabsTest, DuplicateMakesADirtyCopyRightAfterTheSource) {
  store.dispatch(a::RenameDiagramTab{"tab-a", "Plan"});
  store.dispatch(a::SetZoom{3});
  store.dispatch(a::DuplicateDiagramTab{"tab-a"});
  EXPECT_EQ(titleOfActive(), "Copy of Plan");
  EXPECT_TRUE(s().dirty);
  ASSERT_EQ(s().diagramTabs->size(), 4u);
  EXPECT_EQ(s().diagramTabs->at(1), s().activeTabId);
  EXPECT_EQ(s().diagramTabs->at(0), "tab-a");
  EXPECT_EQ(s().zoom, 1);
  EXPECT_EQ(s().filePath, "/tmp/plan.lumbra");
  EXPECT_EQ(s().tabSnapshots->at("tab-a").diagram->meta.title, "Plan"); // the source is untouched
}

// A name that trims to nothing is dropped without a history entry. The active tab's rename is one
// undo step, while renaming inactive tab-c only marks its snapshot dirty and adds nothing to the
// active history.
TEST_F(TabsTest, RenameTrimsAndIgnoresBlankNames) {
  store.dispatch(a::RenameDiagramTab{"tab-b", "   "});
  EXPECT_EQ(titleOfActive(), "Beta");
  EXPECT_TRUE(s().past->empty());
  store.dispatch(a::RenameDiagramTab{"tab-b", "  Plan  "});
  EXPECT_EQ(titleOfActive(), "Plan");
  EXPECT_EQ(s().past->size(), 1u); // the active tab's rename is an undoable title change
  store.dispatch(a::RenameDiagramTab{"tab-c", "Other"});
  EXPECT_TRUE(s().tabSnapshots->at("tab-c").dirty);
  EXPECT_EQ(s().past->size(), 1u);
}

// A new tab is appended last, titled "untitled", with zoom 1 and pan reset. ReorderDiagramTab{3,
// 0} moves the fourth tab to the front and shifts the others right.
TEST_F(TabsTest, OpenNewTabResetsViewAndReorderMovesTabs) {
  store.dispatch(a::SetZoom{2});
  store.dispatch(a::SetPan{{10, 20}});
  store.dispatch(a::OpenNewDiagramTab{});
  EXPECT_EQ(s().zoom, 1);
  EXPECT_EQ(s().pan, (Point{0, 0}));
  EXPECT_EQ(s().diagramTabs->back(), s().activeTabId);
  EXPECT_EQ(s().diagram->meta.title, "untitled");
  const std::string fresh = s().activeTabId;
  store.dispatch(a::ReorderDiagramTab{3, 0});
  EXPECT_EQ(ids(s().diagramTabs), (std::vector<std::string>{fresh, "tab-a", "tab-b", "tab-c"}));
}

// The inner try checks the message and rethrows, so EXPECT_THROW still sees the Error. Applying a
// valid workspace keeps the current workspaceId rather than the one given, raises the revision,
// marks the state dirty and is undone by a single Undo.
TEST_F(TabsTest, ApplyWorkspaceIsOneUndoStepAndRejectsAnEmptyOne) {
  const auto revision = s().workspaceRevision;
  const std::string workspace = s().workspaceId;
  EXPECT_THROW(
      {
        try {
          store.dispatch(a::ApplyWorkspace{Workspace{"", {}}});
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "A workspace must contain a tab.");
          throw;
        }
      },
      Error);
  store.dispatch(a::ApplyWorkspace{Workspace{"x", {Tab{"x", diagramWith({}, "Only")}}}});
  EXPECT_EQ(s().workspaceId, workspace);
  EXPECT_GT(s().workspaceRevision, revision);
  EXPECT_EQ(s().diagramTabs->size(), 1u);
  EXPECT_TRUE(s().dirty);
  store.dispatch(a::Undo{});
  EXPECT_EQ(s().diagramTabs->size(), 3u);
  EXPECT_EQ(titleOfActive(), "Beta");
}

// The revision and the written tabs are captured before a late edit. Marking them saved clears
// tab-c's snapshot flag and sets savedRevision to the captured value, but the active diagram moved
// after the capture, so the state stays dirty.
TEST_F(TabsTest, MarkSavedClearsOnlyWhatWasWritten) {
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "b1", 1, 1)});
  store.dispatch(a::RenameDiagramTab{"tab-c", "Changed"});
  const std::int64_t revision = s().workspaceRevision;
  Workspace written{"tab-b",
                    {Tab{"tab-a", s().tabSnapshots->at("tab-a").diagram}, Tab{"tab-b", s().diagram},
                     Tab{"tab-c", s().tabSnapshots->at("tab-c").diagram}}};
  // An edit lands while the file is being written.
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "b1", 2, 2)});
  store.dispatch(a::MarkSaved{a::SavedRecord{s().workspaceId, revision, written}});
  EXPECT_TRUE(s().dirty);
  EXPECT_FALSE(s().tabSnapshots->at("tab-c").dirty);
  EXPECT_EQ(s().savedRevision, revision);
  EXPECT_TRUE(hasUnsavedChanges(s()));

  const StatePtr before = store.state();
  // A record for another workspace id is ignored. A MarkSaved without a record clears dirty and
  // brings savedRevision up to the current revision.
  store.dispatch(a::MarkSaved{a::SavedRecord{"workspace-other", 99, written}});
  EXPECT_EQ(store.state(), before);
  store.dispatch(a::MarkSaved{});
  EXPECT_FALSE(s().dirty);
  EXPECT_EQ(s().savedRevision, s().workspaceRevision);
}

// A switch flagged true, as the all-tabs export walk uses, keeps exportReturnTabId. A plain switch
// or opening a new tab clears it.
TEST_F(TabsTest, ExportReturnTabEndsWithAnyOtherTabChange) {
  store.dispatch(a::SetExportReturnTab{std::string("tab-b")});
  store.dispatch(a::SwitchDiagramTab{"tab-a", true});
  EXPECT_EQ(s().exportReturnTabId, "tab-b");
  store.dispatch(a::SwitchDiagramTab{"tab-c"});
  EXPECT_FALSE(s().exportReturnTabId);
  store.dispatch(a::SetExportReturnTab{std::string("tab-c")});
  store.dispatch(a::OpenNewDiagramTab{});
  EXPECT_FALSE(s().exportReturnTabId);
}

// The active tab's diagram is collected by pointer from the live state and the others from
// snapshots. During an export walk the collected activeTabId is still the return tab, and tab-b's
// edited title was carried into its snapshot by the switch.
TEST_F(TabsTest, CollectedWorkspaceFollowsTheTabsAndTheExportReturnTab) {
  store.dispatch(a::SetTitle{"Beta edited"});
  Workspace w = collectWorkspace(s());
  EXPECT_EQ(w.activeTabId, "tab-b");
  ASSERT_EQ(w.tabs.size(), 3u);
  EXPECT_EQ(w.tabs[0].diagram, s().tabSnapshots->at("tab-a").diagram);
  EXPECT_EQ(w.tabs[1].diagram, s().diagram) << "the live diagram of the active tab, by identity";
  // While an all-tabs export visits another tab, the file still names the tab to return to.
  store.dispatch(a::SetExportReturnTab{std::string("tab-b")});
  store.dispatch(a::SwitchDiagramTab{"tab-c", true});
  w = collectWorkspace(s());
  EXPECT_EQ(w.activeTabId, "tab-b");
  EXPECT_EQ(w.tabs[1].diagram->meta.title, "Beta edited");
  EXPECT_EQ(w.tabs[2].diagram, s().diagram);

  EditorState broken = s();
  auto snapshots = std::make_shared<std::map<std::string, TabSnapshot>>(*broken.tabSnapshots);
  snapshots->erase("tab-a");
  broken.tabSnapshots = snapshots;
  // Collecting with a missing snapshot must throw; FAIL marks the case where it returns instead.
  try {
    (void)collectWorkspace(broken);
    FAIL() << "a tab without data was collected";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Tab tab-a has no recovery data. Open your last saved .lumbra file or close this missing "
                           "tab before saving.");
  }
}

// A new workspace starts its revisions, saved revision, file path and save time from scratch, with
// one tab.
TEST_F(TabsTest, NewWorkspaceIdRestartsRevisions) {
  store.dispatch(a::SetDiagramRecorded{moved(s().diagram, "b1", 1, 1)});
  ASSERT_GT(s().workspaceRevision, 0);
  store.dispatch(a::NewDiagram{});
  EXPECT_EQ(s().workspaceRevision, 0);
  EXPECT_EQ(s().savedRevision, 0);
  EXPECT_EQ(s().diagramTabs->size(), 1u);
  EXPECT_FALSE(s().filePath);
  EXPECT_FALSE(s().lastSavedAt);
}

// The listener receives (next, prev) pointers. A repeated SetZoom with the same value changes
// nothing, so no call is made. Touch is counted as a change. After unsubscribe, further dispatches
// are not seen.
TEST_F(TabsTest, SubscribersSeeEveryCommittedStateOnce) {
  std::vector<std::pair<StatePtr, StatePtr>> seen;
  const auto id =
      store.subscribe([&](const StatePtr& next, const StatePtr& prev) { seen.emplace_back(next, prev); });
  const StatePtr first = store.state();
  store.dispatch(a::SetZoom{2});
  store.dispatch(a::SetZoom{2}); // no change: no call, same state object
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, first);
  EXPECT_EQ(seen[0].first, store.state());
  EXPECT_EQ(seen[0].first->diagram, first->diagram); // untouched fields keep their identity
  store.dispatch(a::Touch{});
  EXPECT_EQ(seen.size(), 2u);
  store.unsubscribe(id);
  store.dispatch(a::SetZoom{3});
  EXPECT_EQ(seen.size(), 2u);
}

} // namespace
} // namespace lumbra
