/*
 * Tests how RecoveryStorage and RecoverySession restore editor state across simulated restarts in
 * a temporary home. Each EditorRun binds a Store to a storage and a session; restore() loads what
 * is stored, flush() waits for pending writes, and a second EditorRun in the same home acts as the
 * restart. WriteLog counts which parts each write touched and how many recovery-status events
 * arrived. The tests cover what is and is not restored, which part each change writes, a restore
 * not being written back, moving data from the older key-value layout, coalescing bursts,
 * protection of damaged or missing stored data, failing writes and removal.
 */
#include "persistence/restore.hpp"

#include "model/diagnostics.hpp"
#include "persistence/state_codec.hpp"
#include "persistence/storage_files.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/resource.h>
#include <sys/wait.h>

namespace lumbra {
namespace {

using namespace lumbra::test;
namespace a = lumbra::action;

// Every recovery error message starts with this text, and the tests check the start with
// rfind(prefix, 0) == 0.
const std::string prefix =
    "Browser recovery could not be saved. Keep this window open and use Save As to save a .lumbra file. ";

// Tab-1 comes first in the list while tab-2 is active, so restores can be checked for both the
// order and the active tab.
Workspace twoTabs() {
  return Workspace{
      "tab-2",
      {Tab{"tab-1", diagramOf({box("a", 1)}, "First")}, Tab{"tab-2", diagramOf({box("b", 2)}, "Second")}}};
}

// One editor "run": a store bound to the storage in the temporary home.
struct EditorRun {
  // Members are built in declaration order, so store and storage exist before session takes
  // references to them and are destroyed after it.
  explicit EditorRun(RecoveryStorageOptions options = {})
      : storage(std::move(options)), session(store, storage) {}
  const EditorState& s() const { return *store.state(); }
  Store store;
  RecoveryStorage storage;
  RecoverySession session;
};

struct WriteLog {
  std::atomic<int> recovery{0};
  std::atomic<int> preferences{0};
  std::atomic<int> events{0};
  // The callbacks capture this, so the WriteLog must outlive any run that uses these options. The
  // counters are atomic because onWritten may run on the writer thread.
  RecoveryStorageOptions options() {
    RecoveryStorageOptions o;
    o.onWritten = [this](const PersistedState&, const WrittenParts& parts) {
      recovery += parts.recovery ? 1 : 0;
      preferences += parts.preferences ? 1 : 0;
    };
    o.onEvent = [this](const std::string& event) {
      // Only recovery-status events are counted; all others are ignored.
      if (event == "lumbra:recovery-status") ++events;
    };
    return o;
  }
};

class RecoveryTest : public ::testing::Test {
protected:
  // Each test gets its own temporary home, so no stored state leaks between tests.
  TempHome home;
};

TEST_F(RecoveryTest, RestartRestoresTabsMarksFileNameAndPreferencesButNotBindings) {
  {
    EditorRun run;
    run.session.restore();
    run.store.dispatch(a::LoadWorkspace{twoTabs(), std::string("/home/u/plan.lumbra")});
    run.store.dispatch(a::SetDiagramRecorded{movedShape(run.s().diagram, "b", 50)});
    run.store.dispatch(a::SetTheme{Theme::Light});
    run.store.dispatch(a::SetUiTextScale{1.3});
    run.store.dispatch(a::BindHotkey{"2", HotkeyBinding{"ellipse", "Ellipse", "ellipse"}});
    run.store.dispatch(a::SetShapeSnapEnabled{false});
    run.store.dispatch(a::LoadDiagram{run.s().diagram, std::nullopt}); // keep tabs, restart revisions
    run.store.dispatch(a::SetDiagramRecorded{movedShape(run.s().diagram, "b", 60)});
    run.store.dispatch(a::AddToLibrary{"Boxes", {"b"}});
    run.storage.flush();
  }
  // The library panel is closed before the restore, and the test later expects it to stay closed.
  EditorRun next;
  next.store.dispatch(a::SetLibraryPanelOpen{false});
  next.session.restore();
  const EditorState& s = next.s();
  EXPECT_EQ(*s.diagramTabs, (std::vector<std::string>{"tab-1", "tab-2"}));
  EXPECT_EQ(s.activeTabId, "tab-2");
  EXPECT_EQ(s.diagram->shapes[0]->x, 60);
  // The restored active tab is dirty and has lost its file path, while the inactive tab keeps its
  // path. The revision is expected to be 1 because LoadDiagram restarted the count and one
  // recorded move followed.
  EXPECT_TRUE(s.dirty);
  EXPECT_FALSE(s.filePath);
  EXPECT_EQ(s.tabSnapshots->at("tab-1").filePath, "/home/u/plan.lumbra");
  EXPECT_EQ(s.workspaceRevision, 1);
  EXPECT_EQ(s.prefs.theme, Theme::Light);
  EXPECT_EQ(s.prefs.uiTextScale, 1.3);
  EXPECT_FALSE(s.prefs.shapeSnapEnabled);
  EXPECT_TRUE(s.prefs.snapEnabled);
  EXPECT_EQ(s.prefs.hotkeyBindings->at("2").tool, "rect"); // stored bindings are ignored
  ASSERT_EQ(s.personalLibrary->size(), 1u);
  EXPECT_EQ(s.personalLibrary->front().shapes[0]->id, "b");
  EXPECT_FALSE(s.libraryPanelOpen); // keeps its start value
  EXPECT_FALSE(next.storage.recoveryError());
  EXPECT_TRUE(hasUnsavedChanges(s));
}

// The first flush after a restore writes each part once. After that, a theme change should write
// only preferences, a recorded edit only the recovery value, and a zoom change neither.
TEST_F(RecoveryTest, ThemeChangeWritesOnlyPreferencesAndAnEditOnlyTheRecoveryValue) {
  WriteLog log;
  EditorRun run(log.options());
  run.session.restore();
  run.storage.flush();
  const int recovery = log.recovery, preferences = log.preferences;
  EXPECT_EQ(recovery, 1); // the first state after the restore
  EXPECT_EQ(preferences, 1);

  run.store.dispatch(a::SetTheme{Theme::Light});
  run.storage.flush();
  EXPECT_EQ(log.recovery, recovery);
  EXPECT_EQ(log.preferences, preferences + 1);

  run.store.dispatch(a::SetDiagramRecorded{diagramOf({box("x", 3)}, "t")});
  run.storage.flush();
  EXPECT_EQ(log.recovery, recovery + 1);
  EXPECT_EQ(log.preferences, preferences + 1);

  run.store.dispatch(a::SetZoom{3}); // neither part
  run.storage.flush();
  EXPECT_EQ(log.recovery, recovery + 1);
  EXPECT_EQ(log.preferences, preferences + 1);
}

// Each block in this test is a separate restart over the same stored data.
TEST_F(RecoveryTest, ARestoreIsNotWrittenBackButWhatFollowsIs) {
  {
    EditorRun run;
    run.session.restore();
    run.store.dispatch(a::LoadWorkspace{twoTabs(), std::nullopt});
    run.storage.flush();
  }
  {
    // Restored whole from the database: nothing to write until something changes.
    WriteLog log;
    EditorRun run(log.options());
    run.session.restore();
    run.storage.flush();
    EXPECT_EQ(log.recovery, 0);
    run.store.dispatch(a::SetDiagramRecorded{movedShape(run.s().diagram, "b", 70)});
    run.storage.flush();
    EXPECT_EQ(log.recovery, 1);
  }
  {
    // A change made while the restore reads is kept, so that state is written.
    WriteLog log;
    EditorRun run(log.options());
    // beginRestore and finishRestore split the restore so an action can run between reading and
    // merging. The guard lets the merge notice that the state changed in between.
    const HydrationGuard guard = run.session.beginRestore();
    const auto stored = readStoredRestore(run.storage.read());
    run.store.dispatch(a::LoadDiagram{diagramOf({box("opened", 7)}, "Opened"), std::string("/x.lumbra")});
    run.session.finishRestore(guard, stored);
    run.storage.flush();
    EXPECT_EQ(log.recovery, 1);
  }
  // The final restart must find the diagram opened during the restore, not the two stored tabs.
  EditorRun last;
  last.session.restore();
  EXPECT_EQ(last.s().diagram->meta.title, "Opened");
}

// Moves the stored text from the database into the older config key-value store. The restore must
// then read it from there, write it once to the database and delete the old key.
TEST_F(RecoveryTest, AStateFromTheOlderLayoutIsWrittenOnceToTheDatabase) {
  std::string text;
  {
    EditorRun run;
    run.session.restore();
    run.store.dispatch(a::LoadWorkspace{twoTabs(), std::nullopt});
    run.storage.flush();
    text = *RecoveryDatabase(home.dataDir()).read("lumbra.editor");
  }
  RecoveryDatabase(home.dataDir()).remove("lumbra.editor");
  KeyValueStore(home.configDir()).set("lumbra.editor", text);
  WriteLog log;
  {
    EditorRun run(log.options());
    run.session.restore();
    run.storage.flush();
    EXPECT_EQ(*run.s().diagramTabs, (std::vector<std::string>{"tab-1", "tab-2"}));
  }
  EXPECT_EQ(log.recovery, 1);
  EXPECT_TRUE(RecoveryDatabase(home.dataDir()).read("lumbra.editor"));
  EXPECT_FALSE(KeyValueStore(home.configDir()).get("lumbra.editor"));
}

// Two restore-and-flush cycles in a row must both see the shape at x = 50, so a restore does not
// disturb what it read.
TEST_F(RecoveryTest, ARestoredStateSurvivesTheNextRestartUnchanged) {
  {
    EditorRun run;
    run.session.restore();
    run.store.dispatch(a::LoadWorkspace{twoTabs(), std::nullopt});
    run.store.dispatch(a::SetDiagramRecorded{movedShape(run.s().diagram, "b", 50)});
    run.storage.flush();
  }
  for (int restart = 0; restart < 2; ++restart) {
    EditorRun run;
    run.session.restore();
    run.storage.flush();
    EXPECT_EQ(*run.s().diagramTabs, (std::vector<std::string>{"tab-1", "tab-2"})) << restart;
    EXPECT_EQ(run.s().diagram->shapes[0]->x, 50) << restart;
  }
}

// The first write blocks in onWritten until released, so the 51 following dispatches arrive while
// it is in flight. Exactly two writes are expected, the second carrying the final x.
TEST_F(RecoveryTest, BurstOfEditsCostsOneWriteInFlightAndOneQueued) {
  std::promise<void> started, release;
  // A shared_future lets the writer thread wait on the release without taking the only future.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  // This value is atomic because the writer thread sets it and the test thread reads it.
  std::atomic<double> lastX{-1};
  RecoveryStorageOptions options;
  options.onWritten = [&](const PersistedState& state, const WrittenParts&) {
    lastX = state.recovery.diagram->shapes.empty() ? -1 : state.recovery.diagram->shapes[0]->x;
    if (writes++ == 0) {
      started.set_value();
      released.wait(); // hold the first write in flight
    }
  };
  EditorRun run(options);
  run.session.restore();
  // Waits until the first write is actually in flight before starting the burst.
  started.get_future().wait();
  run.store.dispatch(a::LoadDiagram{diagramOf({box("m", 0)}, "drag"), std::nullopt});
  for (int i = 1; i <= 50; ++i) run.store.dispatch(a::SetDiagramLive{movedShape(run.s().diagram, "m", i)});
  EXPECT_TRUE(run.storage.writesPending());
  release.set_value();
  run.storage.flush();
  EXPECT_FALSE(run.storage.writesPending());
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(lastX, 50); // only the newest state was written after the first
}

// Builds the damaged record by hand by erasing t3's snapshot, then writes it straight to the
// database without going through RecoveryStorage.
TEST_F(RecoveryTest, MissingSnapshotProtectsWritesAndReportsTheExactMessage) {
  {
    // A stored state listing three tabs of which one has no snapshot.
    Store store;
    store.dispatch(a::LoadWorkspace{Workspace{"t1",
                                              {Tab{"t1", diagramOf({}, "A")}, Tab{"t2", diagramOf({}, "B")},
                                               Tab{"t3", diagramOf({}, "C")}}},
                                    std::nullopt});
    EditorState broken = *store.state();
    auto snapshots = std::make_shared<std::map<std::string, TabSnapshot>>(*broken.tabSnapshots);
    snapshots->erase("t3");
    broken.tabSnapshots = snapshots;
    RecordJsonCache cache;
    RecoveryDatabase db(home.dataDir());
    db.write("lumbra.editor", encodeRecoveryPart(persistedView(broken).recovery, cache));
  }
  // The raw stored text is kept so the test can later prove it was never overwritten.
  const auto stored = RecoveryDatabase(home.dataDir()).read("lumbra.editor");
  WriteLog log;
  EditorRun run(log.options());
  run.session.restore();
  // The message gives the number of listed tabs that lack data, here 1.
  EXPECT_EQ(run.storage.recoveryError(),
            prefix +
                "1 tabs are missing recovery data. Open the last saved .lumbra file before replacing it.");
  EXPECT_TRUE(run.storage.isProtected());
  EXPECT_EQ(run.s().diagramTabs->size(), 3u); // the tabs stay listed
  EXPECT_GE(log.events, 1);

  run.store.dispatch(a::SetDiagramRecorded{diagramOf({box("new", 1)}, "edit")});
  run.storage.flush();
  // While the storage is protected, edits are kept in memory but no recovery write happens.
  EXPECT_EQ(log.recovery, 0);
  // Closing towards the tab without data is refused.
  run.store.dispatch(a::SwitchDiagramTab{"t2"});
  EXPECT_EQ(RecoveryDatabase(home.dataDir()).read("lumbra.editor"), stored); // the damaged copy is kept

  run.store.dispatch(a::NewDiagram{}); // creating a workspace resumes writing
  run.storage.flush();
  EXPECT_EQ(log.recovery, 1);
  EXPECT_FALSE(run.storage.isProtected());
  EXPECT_FALSE(run.storage.recoveryError());
}

// Replaces the one occurrence of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // A missing pattern fails the test but leaves the text unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(RecoveryTest, AnUnreadableRecordCostsOnlyItselfAndTheRestIsRestored) {
  {
    // Stored by an earlier version: a tab whose shape has no usable id, a library entry likewise,
    // and a library glyph cut inside "ü" (bytes that are not UTF-8, so the text was not JSON).
    Store store;
    store.dispatch(a::LoadWorkspace{
        Workspace{"t1",
                  {Tab{"t1", diagramOf({box("a", 1)}, "A")}, Tab{"t2", diagramOf({box("b", 2)}, "B")},
                   Tab{"t3", diagramOf({box("broken-tab", 3)}, "C")}}},
        std::nullopt});
    EditorState stored = *store.state();
    stored.personalLibrary = std::make_shared<const std::vector<LibraryEntry>>(
        std::vector<LibraryEntry>{{"Grüße", "GR@@", {box("g", 0)}, {}, std::nullopt},
                                  {"bad", "BAD", {box("broken-entry", 0)}, {}, std::nullopt},
                                  {"ok", "OK", {box("o", 0)}, {}, std::nullopt}});
    RecordJsonCache cache;
    std::string text = encodeRecoveryPart(persistedView(stored).recovery, cache);
    // A numeric id makes that shape record unusable, which should drop only tab t3 and the second
    // library entry.
    text = replaced(text, "\"id\":\"broken-tab\"", "\"id\":5");
    text = replaced(text, "\"id\":\"broken-entry\"", "\"id\":6");
    text = replaced(text, "GR@@", "GR\303");
    RecoveryDatabase(home.dataDir()).write("lumbra.editor", text);
  }
  EditorRun run;
  DiagnosticCapture capture;
  run.session.restore();
  EXPECT_EQ(run.s().diagram->shapes[0]->id, "a");
  ASSERT_EQ(run.s().diagramTabs->size(), 3u);
  ASSERT_EQ(run.s().tabSnapshots->count("t2"), 1u);
  EXPECT_EQ(run.s().tabSnapshots->at("t2").diagram->shapes[0]->id, "b");
  // t3's snapshot is absent because its only shape record could not be read, while t1 and t2 are
  // restored in full.
  EXPECT_EQ(run.s().tabSnapshots->count("t3"), 0u);
  // The tab left out counts as missing: reported, and its stored copy is not overwritten.
  EXPECT_EQ(run.storage.recoveryError(),
            prefix +
                "1 tabs are missing recovery data. Open the last saved .lumbra file before replacing it.");
  EXPECT_TRUE(run.storage.isProtected());
  ASSERT_EQ(run.s().personalLibrary->size(), 2u);
  EXPECT_EQ(run.s().personalLibrary->at(0).glyph, "GR\357\277\275"); // the stray byte as U+FFFD
  EXPECT_EQ(run.s().personalLibrary->at(1).label, "ok");
  // One diagnostic line is expected per left-out record, with the tab first and the library entry
  // second.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].rfind("[lumbra] stored tab left out:", 0), 0u);
  EXPECT_EQ(capture.lines()[1].rfind("[lumbra] stored library entry left out:", 0), 0u);
}

// Unlike the earlier split restore, this one checks the merged result: the opened diagram wins and
// stays a single tab, but the stored preferences are still applied.
TEST_F(RecoveryTest, OpeningAFileDuringTheRestoreKeepsItAndTakesOnlyPreferences) {
  {
    EditorRun run;
    run.session.restore();
    run.store.dispatch(a::LoadWorkspace{twoTabs(), std::nullopt});
    run.store.dispatch(a::SetTheme{Theme::Light});
    run.storage.flush();
  }
  EditorRun run;
  const HydrationGuard guard = run.session.beginRestore();
  const auto stored = readStoredRestore(run.storage.read());
  run.store.dispatch(a::LoadDiagram{diagramOf({box("opened", 7)}, "Opened"), std::string("/x.lumbra")});
  run.session.finishRestore(guard, stored);
  EXPECT_EQ(run.s().diagram->meta.title, "Opened");
  EXPECT_EQ(run.s().diagramTabs->size(), 1u);
  EXPECT_EQ(run.s().prefs.theme, Theme::Light);
}

TEST_F(RecoveryTest, InvalidStoredDiagramKeepsTheStartStateProtectedAndReported) {
  // The preferences are valid, but the stored diagram has a version the merge is expected to
  // reject.
  writeFile(home.configDir() / "lumbra.editor.preferences", R"({"state":{"theme":"light"},"version":1})");
  RecoveryDatabase(home.dataDir())
      .write(
          "lumbra.editor",
          R"({"state":{"diagram":{"version":"9.9"},"diagramTabs":[{"id":"x"}],"activeTabId":"x"},"version":1})");
  EditorRun run;
  const StatePtr start = run.store.state();
  DiagnosticCapture capture;
  run.session.restore();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("[lumbra] persisted state failed to merge:", 0), 0u);
  EXPECT_TRUE(run.storage.isProtected());
  ASSERT_TRUE(run.storage.recoveryError());
  EXPECT_EQ(run.storage.recoveryError()->rfind(prefix, 0), 0u);
  // The diagram is compared by pointer, so the start diagram object itself must remain.
  EXPECT_EQ(run.s().diagram, start->diagram);
  EXPECT_EQ(run.s().prefs.theme, Theme::Dark); // nothing of the failed merge is taken
}

// 4096 bytes of 'x' sit where the recovery database file should be.
TEST_F(RecoveryTest, CorruptDatabaseIsReportedProtectedAndNotOverwritten) {
  const std::string garbage(4096, 'x');
  writeFile(home.dataDir() / "lumbra-recovery.sqlite", garbage);
  EditorRun run;
  run.session.restore();
  ASSERT_TRUE(run.storage.recoveryError());
  EXPECT_EQ(run.storage.recoveryError()->rfind(prefix, 0), 0u);
  EXPECT_TRUE(run.storage.isProtected());
  run.store.dispatch(a::SetDiagramRecorded{diagramOf({box("a", 1)}, "edit")});
  run.store.dispatch(a::SetTheme{Theme::Light});
  run.storage.flush();
  // After edits and a flush, the corrupt file is still byte-for-byte the same.
  EXPECT_EQ(readFile(home.dataDir() / "lumbra-recovery.sqlite"), garbage);
  EXPECT_EQ(run.s().diagram->meta.title, "edit"); // nothing lost in memory
}

// The preferences file holds truncated JSON.
TEST_F(RecoveryTest, CorruptPreferencesAreReportedAndLeftAloneWhileDocumentsAreStillSaved) {
  const std::string damaged = "{\"state\": {\"theme\": ";
  writeFile(home.configDir() / "lumbra.editor.preferences", damaged);
  WriteLog log;
  EditorRun run(log.options());
  run.session.restore();
  ASSERT_TRUE(run.storage.recoveryError());
  EXPECT_EQ(run.storage.recoveryError()->rfind(prefix, 0), 0u);
  run.store.dispatch(a::SetTheme{Theme::Light});
  run.store.dispatch(a::SetDiagramRecorded{diagramOf({box("a", 1)}, "edit")});
  run.storage.flush();
  // The damaged preferences stay untouched while the recovery value is still written. After
  // NewDiagram, the test expects the preferences file to be replaced.
  EXPECT_EQ(readFile(home.configDir() / "lumbra.editor.preferences"), damaged);
  EXPECT_GE(log.recovery, 1);
  run.store.dispatch(a::NewDiagram{});
  run.storage.flush();
  EXPECT_NE(readFile(home.configDir() / "lumbra.editor.preferences"), damaged);
}

TEST_F(RecoveryTest, UnwritableDataFolderReportsAndLosesNothing) {
  // The data folder's place is taken by a file: nothing can be created there.
  writeFile(home.dataDir(), "not a folder");
  WriteLog log;
  EditorRun run(log.options());
  run.session.restore();
  run.store.dispatch(a::LoadWorkspace{twoTabs(), std::nullopt});
  run.store.dispatch(a::SetDiagramRecorded{movedShape(run.s().diagram, "b", 77)});
  run.storage.flush();
  ASSERT_TRUE(run.storage.recoveryError());
  EXPECT_EQ(run.storage.recoveryError()->rfind(prefix, 0), 0u);
  EXPECT_EQ(run.s().diagram->shapes[0]->x, 77);
  // Of the two tabs, the inactive one is held in tabSnapshots and the active one in diagram.
  EXPECT_EQ(run.s().tabSnapshots->size(), 1u);

  // Once the file is removed, the folder can be created on the next write.
  std::filesystem::remove(home.dataDir());
  run.store.dispatch(a::SetSelected{{"b"}}); // any later change retries with the whole state
  run.storage.flush();
  EXPECT_FALSE(run.storage.recoveryError());
  // A separate store, storage and session in the same home read what the retried write stored.
  Store restored;
  RecoveryStorage storage;
  RecoverySession session(restored, storage);
  session.restore();
  EXPECT_EQ(restored.state()->diagram->shapes[0]->x, 77);
  EXPECT_EQ(restored.state()->diagramTabs->size(), 2u);
}

TEST_F(RecoveryTest, FullDiskReportsTheFailure) {
  // A file-size limit makes every write beyond a few bytes fail as on a full disk; the child
  // process keeps the limit away from the test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    {
      EditorRun run;
      run.session.restore();
      run.storage.flush();
      ::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, going past the size limit makes write fail with an error instead of
      // killing the process.
      rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::vector<ShapePtr> shapes;
      // 2000 shapes make the encoded state far larger than the 4096-byte limit.
      for (int i = 0; i < 2000; ++i) shapes.push_back(box("s" + std::to_string(i), i));
      run.store.dispatch(a::SetDiagramRecorded{diagramOf(shapes, "big")});
      run.storage.flush();
      const auto error = run.storage.recoveryError();
      // The child exits 0 only if the error carries the prefix and all 2000 shapes are still in
      // memory.
      if (error && error->rfind(prefix, 0) == 0 && run.s().diagram->shapes.size() == 2000) code = 0;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecoveryTest, RemoveDeletesEveryCopy) {
  EditorRun run;
  run.session.restore();
  run.store.dispatch(a::SetTheme{Theme::Light});
  run.storage.flush();
  // After the flush, remove must delete both the preferences file and the database record.
  run.storage.remove();
  EXPECT_FALSE(std::filesystem::exists(home.configDir() / "lumbra.editor.preferences"));
  EXPECT_FALSE(RecoveryDatabase(home.dataDir()).read("lumbra.editor").has_value());
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

// Dispatches one action per preference, then restarts. The encoded preferences must match what was
// written, and must differ from the defaults so the check proves something.
TEST_F(RecoveryTest, EveryPreferenceSurvivesARestart) {
  Preferences written;
  {
    EditorRun run;
    run.session.restore();
    const std::vector<Action> actions = {
        a::SetTheme{Theme::Light},
        a::SetUiTextScale{1.5},
        a::SetCanvasPaper{std::string("cream")},
        a::SetCustomPalette{{"#112233", "#abc"}},
        a::SetShowDots{false},
        a::SetShowGrid{true},
        a::SetShowMeasurements{true},
        a::SetExportPrefs{Value(Fields{{"format", "webp"}, {"quality", 0.7}, {"embedSource", true}})},
        a::SetLastStyles{
            Fields{{"fill", "#ff0000"}, {"strokeGradient", Value(Fields{{"palette", "podium"}})}}},
        a::SetLastConnectorStyle{Fields{{"style", "dashed"}}},
        a::RecordRecent{RecentEntry{"vendor:aws-ec2", "EC2", "EC2", "vendor"}},
        a::SetInspectorOpen{true},
        a::ToggleInspectorSection{"Text"},
        a::SetTipsEnabled{false},
        a::SetSmartAnchorsGlobal{true},
        a::SetSmartAnchorCountGlobal{12},
        a::SetGridSnapEnabled{false},
        a::SetHasCompletedOnboarding{true},
        a::TogglePinnedIconPack{"azure"},
        a::SetTabsBarHeight{40},
        a::SetRightDockOpen{true},
        a::SetRightDockWidth{500},
        a::ToggleTabsBarCollapsed{},
    };
    for (const auto& action : actions) run.store.dispatch(action);
    run.storage.flush();
    written = run.s().prefs;
  }
  EditorRun next;
  next.session.restore();
  // Comparing encodings checks every preference field through one serializer instead of field by
  // field.
  EXPECT_EQ(encodePreferences(next.s().prefs), encodePreferences(written));
  EXPECT_NE(encodePreferences(next.s().prefs), encodePreferences(initialState().prefs));
}

// The first encode fills the cache; then one shape moves and the state is encoded again with the
// same cache. The result must equal an encode with an empty cache, so a cached record for the
// moved shape is not reused stale.
TEST(RecordJsonCache, CachedEncodingMatchesAFreshOne) {
  EditorState s = initialState();
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < 50; ++i) shapes.push_back(test::box("s" + std::to_string(i), i));
  s.diagram = test::diagramOf(shapes, "cache");
  RecordJsonCache cache;
  (void)encodeRecoveryPart(persistedView(s).recovery, cache);
  s.diagram = test::movedShape(s.diagram, "s7", 700);
  RecordJsonCache fresh;
  const std::string cached = encodeRecoveryPart(persistedView(s).recovery, cache);
  EXPECT_EQ(cached, encodeRecoveryPart(persistedView(s).recovery, fresh));
  EXPECT_NE(cached.find("\"x\":700"), std::string::npos);
  const Value parsed = parseJson(cached);
  // The encoded diagram must also parse back to the same value that toValue gives for the current
  // diagram.
  EXPECT_EQ(*parsed.find("state")->find("diagram"), toValue(*s.diagram));
}

} // namespace
} // namespace lumbra
