// The editor is killed with SIGKILL at random moments while it edits several tabs; every restart
// must restore a valid state with every tab that is never older than the last completed write.
#include "persistence/restore.hpp"

#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

// Both the start workspace and the child's random tab choices use this list, and after every kill
// the restored tab list must equal it in this order.
const std::vector<std::string> tabIds = {"tab-north", "tab-east", "tab-south", "tab-west"};

// Builds four tabs of 30 boxes each, with the first tab active. After each kill every tab must
// still hold 30 shapes, so the child's edits may move or rename but never add or remove shapes.
Workspace startWorkspace() {
  Workspace w;
  w.activeTabId = tabIds[0];
  for (const auto& id : tabIds) {
    std::vector<ShapePtr> shapes;
    // Each shape id starts with its tab id, so ids stay distinct across tabs.
    for (int i = 0; i < 30; ++i) shapes.push_back(box(id + "-s" + std::to_string(i), i * 50, i * 10));
    w.tabs.push_back(Tab{id, diagramOf(std::move(shapes), id)});
  }
  return w;
}

// The child: restore, then edit forever. After each completed write the writer thread sends the
// written revision through the pipe.
[[noreturn]] void editUntilKilled(int pipeOut, unsigned seed) {
  // Any exception ends the child through _exit(3). Since that is not a signal, the parent's
  // WIFSIGNALED check then fails. _exit also skips the forked copy's destructors and exit
  // handlers.
  try {
    RecoveryStorageOptions options;
    // Each completed write sends its revision as one fixed 8-byte record. A pipe write of that
    // size is not split, so the parent can read whole records only.
    options.onWritten = [pipeOut](const PersistedState& written, const WrittenParts&) {
      const std::int64_t revision = written.recovery.workspaceRevision;
      [[maybe_unused]] auto n = ::write(pipeOut, &revision, sizeof revision);
    };
    Store store;
    RecoveryStorage storage(options);
    RecoverySession session(store, storage);
    // Restoring first lets each child continue from whatever the previous killed child left
    // stored, revision included.
    session.restore();
    std::mt19937 random(seed);
    for (long step = 0;; ++step) {
      // The state is read again on every step because each dispatch produces a new state.
      const EditorState& s = *store.state();
      const auto& shapes = s.diagram->shapes;
      // A shape id is chosen from the active diagram before the case is picked. This assumes the
      // diagram is never empty, which holds because every tab keeps its 30 shapes.
      const std::string id = shapes[random() % shapes.size()]->id;
      // Cases 0 to 3 are specific actions and 4 to 7 fall to the default, so about half the steps
      // record a shape move.
      switch (random() % 8) {
      case 0: store.dispatch(a::SwitchDiagramTab{tabIds[random() % tabIds.size()]}); break;
      case 1:
        store.dispatch(a::RenameDiagramTab{tabIds[random() % tabIds.size()], "Plan " + std::to_string(step)});
        break;
      case 2: store.dispatch(a::ToggleTheme{}); break;
      case 3:
        for (int k = 0; k < 5; ++k)
          store.dispatch(a::SetDiagramLive{movedShape(store.state()->diagram, id, double(step + k))});
        store.dispatch(a::CommitHistory{});
        break;
      default: store.dispatch(a::SetDiagramRecorded{movedShape(s.diagram, id, double(step))}); break;
      }
    }
  } catch (...) {
  }
  ::_exit(3);
}

// When error is set, merged is left default-constructed and is not inspected.
struct Restored {
  std::optional<std::string> error;
  MergedState merged;
};

// What a restart would restore, read and merged without writing anything back.
Restored restoreOnce() {
  // Reads and merges against a fresh initial state through its own RecoveryStorage, with no store
  // or session bound to it.
  const EditorState start = initialState();
  RecoveryStorage storage;
  const auto stored = storage.read();
  // An empty store counts as a failure, so a missing setup write shows up as an error.
  if (!stored) return {storage.recoveryError().value_or("nothing stored"), {}};
  try {
    // A recovery error reported by the read is passed on even when the merge itself succeeds.
    return {storage.recoveryError(), mergeStoredState(start, *stored->find("state"), hydrationGuard(start))};
  } catch (const std::exception& e) {
    return {std::string(e.what()), {}};
  }
}

TEST(CrashRecovery, KilledAtRandomMomentsAlwaysRestoresTheLastCompletedWrite) {
  TempHome home;
  {
    // The setup run finishes its flush inside this block, so the start workspace is stored and its
    // objects are destroyed before the first fork.
    Store store;
    RecoveryStorage storage;
    RecoverySession session(store, storage);
    session.restore();
    store.dispatch(a::LoadWorkspace{startWorkspace(), std::string("/home/u/crash.lumbra")});
    storage.flush();
  }
  // A fixed seed makes the sequence of child seeds and sleep lengths repeatable, although where
  // each kill lands still depends on timing.
  std::mt19937 random(20261216);
  // The loop stops after 300 kills or 45 seconds, whichever comes first, and the end of the test
  // expects at least 100 kills.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  std::int64_t floor = 0; // no restore may go below what an earlier run had written
  int kills = 0, completedWrites = 0;
  while (kills < 300 && std::chrono::steady_clock::now() < deadline) {
    int fds[2];
    // Each child gets a fresh pipe, so revisions from one run are never credited to another.
    ASSERT_EQ(::pipe(fds), 0);
    const unsigned seed = random();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      editUntilKilled(fds[1], seed);
    }
    ::close(fds[1]);
    // Sleeps between 0.5 ms and about 60.5 ms, so kills fall at different points of restore,
    // editing and writing.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the editor stopped by itself with status " << status;
    ++kills;

    // The parent has already closed its write end, so once the dead child's end is gone, read
    // reaches end of file and the loop ends. A value of -1 means no write completed in this run,
    // and the floor then decides.
    std::int64_t lastCompleted = -1, revision = 0;
    while (::read(fds[0], &revision, sizeof revision) == static_cast<ssize_t>(sizeof revision)) {
      lastCompleted = revision;
      ++completedWrites;
    }
    ::close(fds[0]);

    const Restored r = restoreOnce();
    ASSERT_FALSE(r.error) << "after kill " << kills << ": " << *r.error;
    ASSERT_EQ(r.merged.missingTabs, 0u);
    const EditorState& s = r.merged.state;
    // The tab order must match the original list, not only the set of tabs.
    ASSERT_EQ(*s.diagramTabs, tabIds) << "after kill " << kills;
    for (const auto& id : tabIds) {
      // The active tab lives in diagram and filePath, the others in tabSnapshots. at() throws if a
      // listed tab has no snapshot.
      const DiagramPtr& d = id == s.activeTabId ? s.diagram : s.tabSnapshots->at(id).diagram;
      ASSERT_EQ(d->shapes.size(), 30u) << id;
      const auto& path = id == s.activeTabId ? s.filePath : s.tabSnapshots->at(id).filePath;
      // The file path is set only by the setup load, so it must survive every run.
      ASSERT_EQ(path, "/home/u/crash.lumbra") << id;
    }
    // Example: if the previous restore gave revision 40 and this child reported nothing (-1), the
    // restore must still be at least 40. If the child reported 52, it must be at least 52.
    ASSERT_GE(s.workspaceRevision, std::max(lastCompleted, floor)) << "after kill " << kills;
    floor = s.workspaceRevision;
  }
  EXPECT_GE(kills, 100);
  EXPECT_GT(completedWrites, 0);
  // Stores both counts as properties in the gtest report.
  RecordProperty("kills", kills);
  RecordProperty("completedWrites", completedWrites);
}

} // namespace
} // namespace lumbra
