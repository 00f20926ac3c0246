// Open, Save, Save As, autosave and New through a scripted host: every dialog is answered by the
// test, every file is really written, and the clock only moves when the test moves it.
#include "app_fixture.hpp"

#include "app/page_dialogs.hpp"
#include "app/workspace_files.hpp"
#include "model/assets.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace lumbra::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds a 100 by 60 shape at the given corner. For example, box("p2", 200, 0) spans x 200 to 300
// and y 0 to 60. The insert test's centring arithmetic relies on this fixed size.
ShapePtr box(std::string id, double x, double y, std::string label = "") {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->x = x;
  s->y = y;
  s->w = 100;
  s->h = 60;
  s->label = std::move(label);
  return s;
}

DiagramPtr diagramTitled(std::string title, std::vector<ShapePtr> shapes = {}) {
  // Copies the value behind emptyDiagram() so that setting the title and shapes changes only this
  // new diagram, never the one emptyDiagram() hands out.
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->meta.title = std::move(title);
  d->shapes = std::move(shapes);
  return d;
}

std::string fileText(std::string title, std::vector<ShapePtr> shapes = {}) {
  // The workspace has a single tab, and "tab-1" serves as both the active tab id and that tab's
  // id. The result is the text a .lumbra file holds, used both to prepare files on disk and as
  // bytes for picked files.
  return serializeWorkspace(
      Workspace{"tab-1", {Tab{"tab-1", diagramTitled(std::move(title), std::move(shapes))}}});
}

void writeText(const fs::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is therefore complete before any later read. Binary mode keeps the bytes exactly as given.
  std::ofstream(path, std::ios::binary) << text;
}

std::string titleIn(const fs::path& path) {
  // Parses the whole file and returns the first tab's title, or "" when the title is unset. at(0)
  // throws when the file has no tabs.
  return readWorkspaceText(readWholeFile(path.string())).tabs.at(0).diagram->meta.title.value_or("");
}

/// Images in these tests carry their diagram after the marker "source:" (the real readers of the
/// PNG chunk and the SVG metadata belong to the export code).
std::optional<std::string> markedSource(std::string_view bytes, DiagramImageKind) {
  // "source:" is 7 characters, so the returned text starts right after the marker and runs to the
  // end of the bytes. The image kind is ignored, so PNG and SVG bytes are read the same way. A
  // missing marker gives nullopt, which is the "no embedded diagram" case.
  const auto at = bytes.find("source:");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(bytes.substr(at + 7));
}

/// The flows on their own: a store, the scripted host with its dialogs, and what the user was shown.
struct Flows {
  // Supplies the clock, the posted-task queue and the scripted dialogs that every flow goes
  // through.
  ScriptedHost host;
  Store store{initialState()};
  // Every alert text in the order shown. quiet() needs this and notices both empty.
  std::vector<std::string> alerts;
  std::vector<json> notices;
  // Built in the constructor after the store's hooks are set, so the flows see the scripted clock
  // from their first action.
  std::unique_ptr<WorkspaceFiles> files;

  explicit Flows(EmbeddedSourceReader reader = markedSource) {
    // Giving the store the host's clock is why lastSavedAt equals host.clock, and why autosave
    // delays pass only through host.advance().
    store.setHooks(StoreHooks{nullptr, nullptr, [this] { return host.clock; }, {}});
    // The services are the store, the host, an accessor for the scripted dialogs, an alert sink, a
    // notice sink, an empty slot, and the embedded-source reader (markedSource unless a test
    // passes another).
    files = std::make_unique<WorkspaceFiles>(
        WorkspaceFilesServices{store,
                               host,
                               [this]() -> FileDialogs& { return host.dialogs; },
                               [this](const std::string& text) { alerts.push_back(text); },
                               [this](const std::string& text, std::string_view tone, int lifetime) {
                                 // Each notice is recorded as one JSON object, so a test can
                                 // compare text, tone and lifetime in a single equality check.
                                 notices.push_back({{"text", text}, {"tone", tone}, {"lifetime", lifetime}});
                               },
                               {},
                               std::move(reader)});
  }
  ScriptedDialogs& dialogs() { return host.dialogs; }
  const EditorState& state() const { return *store.state(); }
  void edit(const std::string& title) { store.dispatch(action::SetTitle{title}); }
  [[nodiscard]] bool unsaved() const { return hasUnsavedChanges(state()); }
  // Runs the work the flows posted to the host. Local file writes complete here, not at the call
  // that started them.
  void settle() { host.runPosted(); }
  [[nodiscard]] bool quiet() const { return alerts.empty() && notices.empty(); }
  /// Save As to `path`, written and answered.
  void saveAs(const fs::path& path) {
    // Save As only opens the dialog. The answer and the settle that follow are what write the
    // file.
    files->save(SaveMode::saveAs);
    dialogs().chooseSavePath(path.string());
    settle();
  }
};

FileTarget pageHandle(std::string name, std::string handle = "h1") {
  // A target the way a page hands it over: a name and a handle, with an empty path. The equality
  // checks later compare all four fields.
  return FileTarget{std::move(name), {}, std::move(handle), 7};
}

// ---- saving -------------------------------------------------------------------------------------

TEST(SavingFiles, SaveAsThenOneEditIsRewrittenWhenTheAutosaveDelayHasPassed) {
  TempFolder dir;
  const fs::path path = dir.path() / "plan.lumbra";
  Flows f;
  f.edit("Plan");
  f.files->save(SaveMode::saveAs);
  ASSERT_EQ(f.dialogs().saves.size(), 1u);
  // With no file yet, Save As proposes "untitled.lumbra".
  EXPECT_EQ(f.dialogs().saves.front().suggestedName, "untitled.lumbra");
  EXPECT_EQ(f.dialogs().saves.front().types, saveFileFilters());
  f.dialogs().chooseSavePath(path.string());
  f.settle();
  EXPECT_EQ(titleIn(path), "Plan");
  EXPECT_FALSE(f.unsaved());
  // filePath holds only the file's name, not the folder it was written to.
  EXPECT_EQ(f.state().filePath, "plan.lumbra");
  // lastSavedAt is the scripted clock at the moment the write finished. The clock has not moved,
  // so it equals host.clock.
  EXPECT_EQ(f.state().lastSavedAt, f.host.clock);

  f.edit("Plan, revised");
  EXPECT_TRUE(f.unsaved());
  // One millisecond short of the delay writes nothing. The single extra millisecond that follows
  // triggers the autosave, so the delay is exact.
  f.host.advance(kAutosaveDelayMs - 1);
  f.settle();
  EXPECT_EQ(titleIn(path), "Plan") << "not before the delay";
  f.host.advance(1);
  f.settle();
  EXPECT_EQ(titleIn(path), "Plan, revised");
  EXPECT_FALSE(f.unsaved());
  // Autosave reuses the path chosen by Save As, so no dialog is opened.
  EXPECT_TRUE(f.dialogs().idle()) << "autosave asks nothing";
  EXPECT_TRUE(f.quiet());
}

TEST(SavingFiles, AnEditDuringASlowWriteStaysUnsavedAndAutosaveWritesAgain) {
  Flows f;
  f.edit("Plan");
  f.files->save(SaveMode::saveAs);
  // A handle target with false in the second field, unlike the download test's true, leads to a
  // handle write. That write stays pending until the test answers it.
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{pageHandle("plan.lumbra"), false, {}});
  ASSERT_EQ(f.dialogs().handleWrites.size(), 1u) << "the write is running";
  EXPECT_NE(f.dialogs().handleWrites.front().text.find("title: Plan"), std::string::npos);

  f.edit("Edited while writing");
  // The default WriteAnswer completes the write that began before the edit.
  f.dialogs().answer(f.dialogs().handleWrites, WriteAnswer{});
  f.settle();
  // The save took its record of the tab before the edit. Finishing it must therefore not clear the
  // newer change, although the target and the file name are set.
  EXPECT_TRUE(f.state().dirty) << "the tab was edited after its record was taken";
  EXPECT_TRUE(f.unsaved());
  EXPECT_EQ(f.files->currentTarget(), pageHandle("plan.lumbra"));
  EXPECT_EQ(f.state().filePath, "plan.lumbra");

  // No settle is needed here: advancing the clock starts the autosave, and it shows up at once as
  // a pending handle write.
  f.host.advance(kAutosaveDelayMs);
  ASSERT_EQ(f.dialogs().handleWrites.size(), 1u) << "autosave writes the same handle again";
  EXPECT_EQ(f.dialogs().handleWrites.front().target, pageHandle("plan.lumbra"));
  EXPECT_NE(f.dialogs().handleWrites.front().text.find("title: Edited while writing"), std::string::npos);
  f.dialogs().answer(f.dialogs().handleWrites, WriteAnswer{});
  EXPECT_FALSE(f.unsaved());
  EXPECT_TRUE(f.quiet());
}

TEST(SavingFiles, SaveWritesTheCurrentFileWithoutAskingAndWithoutOneIsSaveAs) {
  TempFolder dir;
  Flows f;
  f.edit("First");
  f.files->save(SaveMode::save);
  // Save without a current file falls back to Save As and opens the save dialog.
  ASSERT_EQ(f.dialogs().saves.size(), 1u) << "no file yet: Save asks where";
  f.dialogs().chooseSavePath((dir.path() / "a.lumbra").string());
  f.settle();
  f.edit("Second");
  f.files->save(SaveMode::save);
  // With a current file, Save writes straight to it. Settling completes that write and no dialog
  // is opened.
  f.settle();
  EXPECT_TRUE(f.dialogs().idle());
  EXPECT_EQ(titleIn(dir.path() / "a.lumbra"), "Second");
  EXPECT_FALSE(f.unsaved());
  // The next Save As proposes the current name.
  f.files->save(SaveMode::saveAs);
  ASSERT_EQ(f.dialogs().saves.size(), 1u);
  // Once a file is current, Save As proposes that file's name instead of "untitled.lumbra".
  EXPECT_EQ(f.dialogs().saves.front().suggestedName, "a.lumbra");
}

TEST(SavingFiles, SavesRunOneAtATimeInTheOrderTheyStarted) {
  Flows f;
  f.edit("One");
  f.files->save(SaveMode::saveAs);
  // Two Save As requests with different handles. The second is answered while the first write is
  // still pending.
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{pageHandle("one.lumbra", "h1"), false, {}});
  f.edit("Two");
  f.files->save(SaveMode::saveAs);
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{pageHandle("two.lumbra", "h2"), false, {}});
  // The second save waits for the first write; then it writes its own handle.
  ASSERT_EQ(f.dialogs().handleWrites.size(), 1u);
  EXPECT_EQ(f.dialogs().handleWrites.front().target.handle, "h1");
  f.dialogs().answer(f.dialogs().handleWrites, WriteAnswer{});
  ASSERT_EQ(f.dialogs().handleWrites.size(), 1u);
  EXPECT_EQ(f.dialogs().handleWrites.front().target.handle, "h2");
  EXPECT_NE(f.dialogs().handleWrites.front().text.find("title: Two"), std::string::npos);
  f.dialogs().answer(f.dialogs().handleWrites, WriteAnswer{});
  // The state ends with the second save's name and handle, since it finished last.
  EXPECT_EQ(f.state().filePath, "two.lumbra");
  EXPECT_EQ(f.files->currentTarget()->handle, "h2");
  EXPECT_FALSE(f.unsaved());
}

TEST(SavingFiles, WithoutASavePickerTheTextIsDownloadedAndStaysUnsaved) {
  Flows f;
  f.edit("Sketch");
  f.files->save(SaveMode::saveAs);
  // No target and true in the second field mean there is no save picker, so the text goes out as a
  // download.
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{std::nullopt, true, {}});
  ASSERT_EQ(f.dialogs().downloads.size(), 1u);
  EXPECT_EQ(f.dialogs().downloads.front().name, "untitled.lumbra");
  EXPECT_EQ(f.dialogs().downloads.front().mimeType, "application/x-yaml");
  EXPECT_EQ(readWorkspaceText(f.dialogs().downloads.front().text).tabs[0].diagram->meta.title, "Sketch");
  f.dialogs().answer(f.dialogs().downloads, WriteAnswer{WriteOutcome::downloaded, {}});
  ASSERT_EQ(f.notices.size(), 1u);
  // A started download gives an info notice that stays 10000 ms. The work stays unsaved because
  // the file may never have been stored.
  EXPECT_EQ(f.notices[0], (json{{"text", kDownloadStarted}, {"tone", "info"}, {"lifetime", 10000}}));
  EXPECT_TRUE(f.unsaved());
  EXPECT_FALSE(f.files->currentTarget());

  // A save under a chosen name (a door's own save dialog) counts, without a handle to write again.
  f.files->save(SaveMode::saveAs);
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{std::nullopt, true, {}});
  // The outcome saved, unlike downloaded, marks the work saved under the suggested name. It still
  // leaves no target for autosave.
  f.dialogs().answer(f.dialogs().downloads, WriteAnswer{WriteOutcome::saved, {}});
  EXPECT_FALSE(f.unsaved());
  EXPECT_EQ(f.state().filePath, "untitled.lumbra");
  EXPECT_FALSE(f.files->currentTarget()) << "autosave has nothing to write to";
}

TEST(SavingFiles, CancellingChangesAndShowsNothing) {
  TempFolder dir;
  writeText(dir.path() / "other.lumbra", fileText("Other"));
  // Each case cancels at a different dialog or question, then must leave every observable thing
  // exactly as it was.
  struct Case {
    const char* name;
    std::function<void(Flows&)> run;
  } cases[] = {
      {"Save As dialog",
       [](Flows& f) {
         f.files->save(SaveMode::saveAs);
         // An empty SaveTargetAnswer is the user cancelling the Save As dialog.
         f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{});
       }},
      {"download's save dialog",
       [](Flows& f) {
         f.files->save(SaveMode::saveAs);
         f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{std::nullopt, true, {}});
         f.dialogs().answer(f.dialogs().downloads, WriteAnswer{WriteOutcome::cancelled, {}});
       }},
      {"open dialog",
       [](Flows& f) {
         f.files->open();
         f.dialogs().answer(f.dialogs().opens, OpenAnswer{});
       }},
      {"discard question on Open",
       [&](Flows& f) {
         f.files->open();
         f.dialogs().pickFile("other.lumbra", fileText("Other"),
                              FileTarget{"other.lumbra", (dir.path() / "other.lumbra").string(), {}, 0});
         ASSERT_EQ(f.dialogs().questions.size(), 1u);
         EXPECT_EQ(f.dialogs().questions.front().text, kDiscardQuestion);
         f.dialogs().answer(f.dialogs().questions, false);
       }},
      {"discard question on New",
       [](Flows& f) {
         f.files->newWorkspace();
         ASSERT_EQ(f.dialogs().questions.size(), 1u);
         f.dialogs().answer(f.dialogs().questions, false);
       }},
      {"discard question before an import replaces the workspace",
       [](Flows& f) {
         // An import that would replace the workspace asks the same discard question before
         // touching anything.
         f.files->replaceWorkspace(0, readWorkspaceText(fileText("Imported")), std::nullopt, std::nullopt);
         f.dialogs().answer(f.dialogs().questions, false);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flows f;
    // Each case starts from a saved file followed by an unsaved edit, so that the discard
    // questions are actually asked.
    f.saveAs(dir.path() / "mine.lumbra");
    f.edit("Unsaved work");
    const StatePtr before = f.store.state();
    const auto target = f.files->currentTarget();
    c.run(f);
    f.settle();
    // The state pointer is compared, not its contents, so even a dispatch that changed nothing
    // would be caught.
    EXPECT_EQ(f.store.state(), before) << "the very same state";
    EXPECT_EQ(f.files->currentTarget(), target);
    EXPECT_TRUE(f.quiet());
    EXPECT_TRUE(f.dialogs().idle());
    // mine.lumbra was written before the edit, while the title was still the default "untitled".
    // No case may have written it again.
    EXPECT_EQ(titleIn(dir.path() / "mine.lumbra"), "untitled");
    EXPECT_EQ(titleIn(dir.path() / "other.lumbra"), "Other");
  }
}

TEST(SavingFiles, InvalidOrIncompleteWorkspacesFailBeforeAnyDialog) {
  Flows f;
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  auto broken = std::make_shared<Shape>(*box("s", 0, 0));
  // The value in labelAnchor is never produced by the editor's own actions. Save's own validation
  // must catch it before any dialog opens.
  broken->labelAnchor = "nowhere"; // made by code, never validated
  d->shapes = std::vector<ShapePtr>{broken};
  f.store.dispatch(action::SetDiagramRecorded{d});
  // Collects the lines logged while it is alive. The test expects exactly one, along with one
  // alert.
  DiagnosticCapture log;
  f.files->save(SaveMode::saveAs);
  EXPECT_TRUE(f.dialogs().idle());
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_TRUE(f.alerts[0].starts_with("Save As failed: Invalid diagram: ")) << f.alerts[0];
  EXPECT_NE(f.alerts[0].find("labelAnchor"), std::string::npos) << f.alerts[0];
  // The alert names the failing mode, the validation message with the offending field, and the
  // unsaved state.
  EXPECT_TRUE(f.alerts[0].ends_with(". Your edits remain unsaved.")) << f.alerts[0];
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[lumbra] save-as failed: Invalid diagram")) << log.lines()[0];
}

// ---- failing writes keep the old file -------------------------------------------------------------

/// Runs `scenario` in a child process (so that a user id or a file-size limit stays there) and
/// returns what the child's user was shown, one line each.
std::vector<std::string> inChild(const std::function<void(std::vector<std::string>& shown)>& scenario) {
  // The scenario runs in a forked child, so a changed user id or file-size limit never reaches the
  // test process. The child reports each shown line through the pipe.
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::vector<std::string> shown;
    // The scenario appends to shown. Its lines are sent as one block, each ending in a newline.
    scenario(shown);
    std::string out;
    for (const auto& line : shown) out += line + "\n";
    // _exit skips atexit handlers and static destructors, so the child's copy of the test
    // framework never reports or tears down anything.
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The read loop below ends at end of file. That only happens once the child has exited and the
  // parent's own write end is closed.
  std::string text;
  char buffer[4096];
  // Reads the pipe in chunks of up to 4096 bytes until read returns 0 at end of file, or fails.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::string> lines;
  // A crash or non-zero exit adds an extra line, so the callers' single-line check fails and
  // prints it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) lines.push_back("the child ended abnormally");
  // Splits the text at each newline. Text after the last newline would be dropped, but the child
  // ends every line with one.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(SavingFiles, AFailingWriteShowsTheAlertOrWarningAndLeavesTheOldFileIntact) {
  const std::string oldText = fileText("Old");
  // A workspace larger than the file-size limit below.
  std::vector<ShapePtr> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(box("s" + std::to_string(i), i * 10, 0, "Shape " + std::to_string(i)));
  const auto bigDiagram = diagramTitled("New", many);

  struct Case {
    const char* name;
    // Chooses which of the two failures is staged.
    bool unwritableFolder; // else the disk is "full": a file-size limit below the new file's size
    SaveMode mode;
    const char* shownStart;
    const char* shownEnd;
  } cases[] = {
      {"unwritable folder, Save As", true, SaveMode::saveAs, "alert: Save As failed: Could not write ",
       ": Permission denied. Your edits remain unsaved."},
      {"unwritable folder, autosave", true, SaveMode::autosave,
       "warning 15000: Autosave failed: Could not write ",
       ": Permission denied. Use Save As to save your changes."},
      {"full disk, Save As", false, SaveMode::saveAs, "alert: Save As failed: Could not write ",
       ": File too large. Your edits remain unsaved."},
      {"full disk, Save", false, SaveMode::save, "alert: Save failed: Could not write ",
       ": File too large. Your edits remain unsaved. Use Save As to choose another file."},
      {"full disk, autosave", false, SaveMode::autosave, "warning 15000: Autosave failed: Could not write ",
       ": File too large. Use Save As to save your changes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path folder = dir.path() / "files";
    // The file lives in a subfolder, so that folder alone can be made unwritable while the outer
    // temporary folder stays usable.
    fs::create_directories(folder);
    const fs::path path = folder / "plan.lumbra";
    writeText(path, oldText);
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0755);
    // Mode 0555 forbids creating a new file in the folder, so a write that goes through a
    // temporary file beside the target fails with permission denied.
    if (c.unwritableFolder) ::chmod(folder.c_str(), 0555);

    const auto shown = inChild([&](std::vector<std::string>& out) {
      // Permissions bind only a user without the power to ignore them.
      if (c.unwritableFolder && ::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
        out.push_back("setuid failed");
      if (!c.unwritableFolder) {
        // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which would kill the child. Ignoring it turns the
        // oversized write into an error that reports "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits of 4096 bytes. The old file could be opened, but the new text
        // cannot be written.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      Flows f;
      // Opening by path makes plan.lumbra the current target. Save and autosave then write there
      // without a dialog.
      f.files->openPath(path.string(), [&](const std::string& m) { out.push_back("open failed: " + m); });
      f.settle();
      // A recorded diagram change marks the workspace unsaved and arms autosave, so every mode has
      // something to write.
      f.store.dispatch(action::SetDiagramRecorded{bigDiagram});
      // Autosave is reached only by letting its delay pass. Save and Save As are started directly,
      // and Save As is pointed at the same file.
      if (c.mode == SaveMode::autosave) {
        f.host.advance(kAutosaveDelayMs);
      } else {
        f.files->save(c.mode);
        if (c.mode == SaveMode::saveAs) f.dialogs().chooseSavePath(path.string());
      }
      f.settle();
      for (const auto& a : f.alerts) out.push_back("alert: " + a);
      for (const auto& n : f.notices)
        out.push_back(n["tone"].get<std::string>() + " " + std::to_string(n["lifetime"].get<int>()) + ": " +
                      n["text"].get<std::string>());
      // A failed write must leave the work unsaved. Otherwise this extra line breaks the
      // single-line expectation.
      if (!f.unsaved()) out.push_back("marked saved");
    });
    ::chmod(folder.c_str(), 0755);
    // Exactly one line: the alert for Save and Save As, or the warning notice for autosave, with
    // no "open failed" or "marked saved" line.
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_TRUE(shown[0].starts_with(c.shownStart)) << shown[0];
    EXPECT_TRUE(shown[0].ends_with(c.shownEnd)) << shown[0];
    // Byte-for-byte comparison with the text written before the failed save.
    EXPECT_EQ(readWholeFile(path.string()), oldText) << "the old file is untouched";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"plan.lumbra"}) << "no temporary file is left behind";
  }
}

// The real save path (the flows and the host's atomic write) in a child process killed with
// SIGKILL at random moments: afterwards the file is always the whole workspace of one save.
TEST(SaveCrash, KilledAtRandomMomentsTheFileIsAlwaysAWholeOldOrNewWorkspace) {
  TempFolder dir;
  const fs::path path = dir.path() / "crash.lumbra";
  const auto generationOf = [](const Diagram& d) {
    // Titles have the form "generation N", and "generation " is 11 characters, so substr(11)
    // leaves the number N.
    return std::stoll(d.meta.title.value_or("-1").substr(11));
  };
  const auto workspaceOf = [](long long generation) {
    std::vector<ShapePtr> shapes;
    // Every shape label carries the generation. A file mixing two saves would show a mismatch at
    // the last shape even if its title looked right.
    for (int i = 0; i < 150; ++i)
      shapes.push_back(box("s" + std::to_string(i), static_cast<double>(generation % 977 + i), i * 3.0,
                           "Shape " + std::to_string(i) + " of generation " + std::to_string(generation)));
    return diagramTitled("generation " + std::to_string(generation), std::move(shapes));
  };
  // Generation 0 is on disk before the first child starts.
  writeText(path, serializeWorkspace(Workspace{"tab-1", {Tab{"tab-1", workspaceOf(0)}}}));

  // A fixed seed makes the sequence of random numbers repeatable. The actual sleeps still scale
  // with the measured save time.
  std::mt19937 random(20261217);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  long long onDisk = 0;
  int kills = 0, completed = 0, caughtWriting = 0;
  // Stops after 300 kills or 90 seconds, whichever comes first. The final check asks for the full
  // 300.
  while (kills < 300 && std::chrono::steady_clock::now() < deadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Open the file, then edit and save it forever, telling the parent about each save: the
      // generation before the save starts, and its negation once it has finished.
      Flows f;
      // The pipe protocol: one 'r' byte once the file is open, then a positive generation before
      // each save and its negation once that save has finished. The exit codes 3, 4 and 5 tell an
      // open failure, a pipe failure and a failed save apart in the parent's message.
      long long generation = -1;
      f.files->openPath(path.string(), [](const std::string&) { ::_exit(3); });
      f.settle();
      // Continues numbering from whatever generation the previous child left on disk.
      generation = generationOf(*f.state().diagram);
      const char ready = 'r';
      if (::write(fds[1], &ready, 1) != 1) ::_exit(4);
      for (;;) {
        ++generation;
        f.store.dispatch(action::SetDiagramRecorded{workspaceOf(generation)});
        if (::write(fds[1], &generation, sizeof generation) != sizeof generation) ::_exit(4);
        f.files->save(SaveMode::save);
        f.settle();
        // Any alert, notice or remaining unsaved state means the save did not succeed, so the
        // child stops. The parent then sees a normal exit instead of a kill.
        if (!f.quiet() || f.unsaved()) ::_exit(5);
        const long long done = -generation;
        if (::write(fds[1], &done, sizeof done) != sizeof done) ::_exit(4);
      }
    }
    ::close(fds[1]);
    char ready = 0;
    ASSERT_EQ(::read(fds[0], &ready, 1), 1) << "the child did not start";
    // Both start at the generation known to be on disk. A kill before any further message then
    // expects exactly that generation.
    long long started = onDisk, finished = onDisk, message = 0;
    // Positive messages record the generation being saved. Non-positive ones record the last
    // finished save and count it as completed.
    const auto take = [&](long long m) {
      if (m > 0)
        started = m;
      else
        finished = -m, ++completed;
    };
    // The kill falls anywhere within two saves after the first one finished, however long a save
    // takes on this machine (much longer under the sanitisers): every stage of a save is hit.
    const auto firstStarted = std::chrono::steady_clock::now();
    // Waits for the first save of this child to finish. The time taken is a measure of one open
    // plus one save on this machine.
    while (finished == onDisk && ::read(fds[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message))
      take(message);
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                firstStarted);
    // The sleep is uniform over 0 to twice that time, in microseconds. For a measured 500 µs, the
    // kill falls between 0 and 1000 µs later, which can reach into the following save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * saveTime.count() + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child never exits by itself. A status code here is one of 3, 4 or 5 from the child, or 0
    // from an unexpected path.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself with status "
                                     << WEXITSTATUS(status);
    ++kills;

    while (::read(fds[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message)) take(message);
    ::close(fds[0]);

    Workspace read;
    ASSERT_NO_THROW(read = readWorkspaceText(readWholeFile(path.string()))) << "after kill " << kills;
    ASSERT_EQ(read.tabs.size(), 1u);
    const long long generation = generationOf(*read.tabs[0].diagram);
    // The file may hold the last finished generation or the one being saved. Any other generation
    // means a save was lost or half applied.
    if (generation != finished) {
      // Killed after the rename but before the save was reported: the new file, whole.
      ASSERT_EQ(generation, started) << "after kill " << kills
                                     << ": neither the last saved nor the one being saved";
      ++caughtWriting;
    }
    // A whole file has all 150 shapes, and the last label belongs to the same generation as the
    // title.
    ASSERT_EQ(read.tabs[0].diagram->shapes.size(), 150u);
    ASSERT_EQ(read.tabs[0].diagram->shapes[149]->label,
              "Shape 149 of generation " + std::to_string(generation));
    // The next child starts from what is actually on disk.
    onDisk = generation;
    // A write cut short leaves its temporary file next to the target; the target is never touched.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != path) fs::remove(entry.path());
  }
  EXPECT_GE(kills, 300);
  // More completed saves than kills shows that kills fell after saves had finished, not only
  // during start-up.
  EXPECT_GT(completed, kills) << "the kills fall on every stage of the saves, not only on start-up";
  std::printf("[ stats    ] %d kills, %d completed saves, %d kills after a rename before its report\n", kills,
              completed, caughtWriting);
  RecordProperty("kills", kills);
  RecordProperty("completedSaves", completed);
  RecordProperty("killedAfterTheRename", caughtWriting);
}

// ---- opening --------------------------------------------------------------------------------------

TEST(OpeningFiles, ATextFileOpensWithItsTabsAndBecomesTheFileAutosaveWrites) {
  TempFolder dir;
  const fs::path path = dir.path() / "two tabs.lumbra";
  // The active tab is the second one, "tab-b". Opening must keep that choice as well as both tabs.
  writeText(path, serializeWorkspace(Workspace{"tab-b",
                                               {Tab{"tab-a", diagramTitled("Alpha")},
                                                Tab{"tab-b", diagramTitled("Beta", {box("b1", 0, 0)})}}}));
  Flows f;
  const std::string before = f.state().workspaceId;
  f.files->open();
  ASSERT_EQ(f.dialogs().opens.size(), 1u);
  EXPECT_EQ(f.dialogs().opens.front().types, openFileFilters());
  // Picking supplies the name, the bytes and a target carrying the real path, which then becomes
  // autosave's destination.
  f.dialogs().pickFile("two tabs.lumbra", readWholeFile(path.string()),
                       FileTarget{"two tabs.lumbra", path.string(), {}, 0});
  EXPECT_TRUE(f.dialogs().idle()) << "nothing was unsaved: no question";
  // Opening starts a new workspace id, which is what lets later tests drop work begun under the
  // old id.
  EXPECT_NE(f.state().workspaceId, before);
  EXPECT_EQ(f.state().activeTabId, "tab-b");
  EXPECT_EQ(f.state().diagramTabs->size(), 2u);
  EXPECT_EQ(f.state().filePath, "two tabs.lumbra");
  // Each tab's snapshot records the same file name, not only the active tab.
  EXPECT_EQ(f.state().tabSnapshots->at("tab-a").filePath, "two tabs.lumbra");
  EXPECT_FALSE(f.unsaved());
  EXPECT_EQ(f.state().lastSavedAt, f.host.clock);

  f.edit("Beta, edited");
  f.host.advance(kAutosaveDelayMs);
  f.settle();
  // Autosave rewrites the whole workspace to the opened path. The untouched first tab keeps its
  // title.
  const Workspace saved = readWorkspaceText(readWholeFile(path.string()));
  EXPECT_EQ(saved.tabs[1].diagram->meta.title, "Beta, edited");
  EXPECT_EQ(saved.tabs[0].diagram->meta.title, "Alpha");
  EXPECT_TRUE(f.quiet());
}

TEST(OpeningFiles, ImagesOpenThroughTheirEmbeddedDiagram) {
  const std::string source = fileText("From the picture", {box("p1", 0, 0)});
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    bool opens;
    const char* filePath;
  } cases[] = {
      {"shot.png", "", "\x89PNG....no diagram here", false, ""},
      {"shot.PNG", "", "\x89PNG....source:" + source, true, "shot.lumbra"},
      {"drawing.svg", "image/svg+xml", "<svg>source:" + source, true, "drawing.lumbra"},
      {"picture", "image/png", "\x89PNG....source:" + source, true, "picture.lumbra"},
      {"broken.png", "", "\x89PNG....source:version: [", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flows f;
    const StatePtr before = f.store.state();
    DiagnosticCapture log;
    f.files->open();
    f.dialogs().pickFile(c.name, c.bytes, FileTarget{c.name, std::string("/pictures/") + c.name, {}, 0},
                         c.type);
    f.settle();
    if (!c.opens) {
      // The user sees only the generic alert. The specific reason goes to the single log line.
      EXPECT_EQ(f.alerts, std::vector<std::string>{std::string(kOpenFailedAlert)})
          << "only the generic alert";
      EXPECT_TRUE(f.notices.empty());
      EXPECT_EQ(f.store.state(), before) << "the workspace is untouched";
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.lines()[0].starts_with("[lumbra] open failed: ")) << log.lines()[0];
      continue;
    }
    EXPECT_TRUE(f.quiet());
    EXPECT_EQ(f.state().diagram->meta.title, "From the picture");
    EXPECT_EQ(f.state().filePath, c.filePath);
    // An image is opened read-only: its embedded diagram loads, but no target is kept.
    EXPECT_FALSE(f.files->currentTarget()) << "an image is never written back";
    // Nothing to write to: the next save asks where, proposing the image's name.
    f.files->save(SaveMode::save);
    ASSERT_EQ(f.dialogs().saves.size(), 1u);
    // The suggested name is the derived .lumbra name, not the image's own name.
    EXPECT_EQ(f.dialogs().saves.front().suggestedName, c.filePath);
    // With no target, autosave must not write anything.
    f.host.advance(kAutosaveDelayMs);
    EXPECT_TRUE(f.dialogs().handleWrites.empty());
  }
  const std::string noSource(kNoEmbeddedDiagram);
  Flows f;
  DiagnosticCapture log;
  f.files->open();
  // No type and no target are given, and there is no marker. The log carries the exact
  // kNoEmbeddedDiagram reason.
  f.dialogs().pickFile("plain.png", "\x89PNG");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[lumbra] open failed: " + noSource) << "the specific reason goes to the log";
}

TEST(OpeningFiles, BadFilesGiveOneGenericAlertAndKeepTheWorkspace) {
  struct Case {
    const char* name;
    OpenAnswer answer;
    const char* logged;
  } cases[] = {
      {"not YAML", OpenAnswer{PickedFile{"a.lumbra", "", "tabs: [", std::nullopt}, std::nullopt},
       "[lumbra] open failed: "},
      {"not a workspace", OpenAnswer{PickedFile{"a.yaml", "", "- 1\n- 2\n", std::nullopt}, std::nullopt},
       "[lumbra] open failed: Not a Lumbra YAML file (expected a top-level object)"},
      {"unreadable", OpenAnswer{std::nullopt, std::string("Could not read /x/a.lumbra: Permission denied")},
       "[lumbra] open failed: Could not read /x/a.lumbra: Permission denied"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flows f;
    f.edit("Mine");
    const StatePtr before = f.store.state();
    DiagnosticCapture log;
    f.files->open();
    f.dialogs().answer(f.dialogs().opens, c.answer);
    // Reading and parsing come before the discard question, so a bad file never asks it, even with
    // unsaved work.
    EXPECT_TRUE(f.dialogs().idle()) << "no discard question for a file that cannot be opened";
    EXPECT_EQ(f.alerts, std::vector<std::string>{std::string(kOpenFailedAlert)});
    EXPECT_EQ(f.store.state(), before);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(c.logged)) << log.lines()[0];
  }
}

TEST(OpeningFiles, UnsavedWorkIsReplacedOnlyAfterTheDiscardQuestion) {
  TempFolder dir;
  const fs::path path = dir.path() / "b.lumbra";
  writeText(path, fileText("B"));
  Flows f;
  // a.lumbra holds "untitled", and "A, unsaved" is the pending edit that Open must not drop
  // silently.
  f.saveAs(dir.path() / "a.lumbra");
  f.edit("A, unsaved");
  f.files->open();
  f.dialogs().pickFile("b.lumbra", fileText("B"), FileTarget{"b.lumbra", path.string(), {}, 0});
  ASSERT_EQ(f.dialogs().questions.size(), 1u);
  EXPECT_EQ(f.dialogs().questions.front().text, kDiscardQuestion);
  // The picked file has been read, but the state changes only once the question is answered yes.
  EXPECT_EQ(f.state().diagram->meta.title, "A, unsaved") << "nothing happens before the answer";
  f.dialogs().answer(f.dialogs().questions, true);
  EXPECT_EQ(f.state().diagram->meta.title, "B");
  EXPECT_EQ(f.files->currentTarget()->path, path.string());

  // New: asks only when something is unsaved, and forgets the file.
  f.files->newWorkspace();
  EXPECT_TRUE(f.dialogs().idle());
  EXPECT_EQ(f.state().diagram->meta.title, "untitled");
  EXPECT_FALSE(f.state().filePath);
  EXPECT_FALSE(f.files->currentTarget());
  // New clears filePath, the target and lastSavedAt, so autosave has nowhere to write.
  EXPECT_FALSE(f.state().lastSavedAt);
  f.edit("Fresh");
  f.files->newWorkspace();
  ASSERT_EQ(f.dialogs().questions.size(), 1u);
  f.dialogs().answer(f.dialogs().questions, true);
  EXPECT_EQ(f.state().diagram->meta.title, "untitled");
  // After New without a file, autosave touches neither file on disk.
  f.host.advance(kAutosaveDelayMs);
  f.settle();
  EXPECT_EQ(titleIn(dir.path() / "a.lumbra"), "untitled") << "the first file keeps its last save";
  EXPECT_EQ(titleIn(path), "B");
}

TEST(OpeningFiles, WorkOfAReplacedWorkspaceIsDropped) {
  TempFolder dir;
  const fs::path b = dir.path() / "b.lumbra";
  writeText(b, fileText("B"));
  Flows f;
  // A Save As whose write is still running, and an autosave queued behind it.
  f.edit("A");
  f.files->save(SaveMode::saveAs);
  // The write started by this Save As stays pending because it is not answered yet.
  f.dialogs().answer(f.dialogs().saves, SaveTargetAnswer{pageHandle("a.lumbra"), false, {}});
  f.edit("A2");
  // The autosave armed by the edit queues behind the running write, so still only one handle write
  // exists.
  f.host.advance(kAutosaveDelayMs);
  ASSERT_EQ(f.dialogs().handleWrites.size(), 1u);
  EXPECT_TRUE(f.files->saving());
  // Another file is opened meanwhile.
  f.files->open();
  f.dialogs().pickFile("b.lumbra", fileText("B"), FileTarget{"b.lumbra", b.string(), {}, 0});
  // Opening b.lumbra replaces the workspace while the old write is still pending.
  f.dialogs().answer(f.dialogs().questions, true);
  const StatePtr opened = f.store.state();
  // Finishing the old write must not mark the new state, and the queued autosave of the old
  // workspace must not run.
  f.dialogs().answer(f.dialogs().handleWrites, WriteAnswer{});
  f.settle();
  EXPECT_TRUE(f.dialogs().idle()) << "the queued autosave of the old workspace wrote nothing";
  EXPECT_FALSE(f.files->saving());
  // The same state pointer as right after the open: completing the old write dispatched nothing.
  EXPECT_EQ(f.store.state(), opened) << "the old write marked nothing";
  EXPECT_EQ(f.files->currentTarget()->path, b.string());

  // An autosave timer armed before the other file was opened does nothing when it fires.
  f.edit("B2");
  f.files->open();
  f.dialogs().pickFile("b.lumbra", fileText("B"), FileTarget{"b.lumbra", b.string(), {}, 0});
  f.dialogs().answer(f.dialogs().questions, true);
  f.host.advance(kAutosaveDelayMs);
  f.settle();
  // Had the stale timer written, b.lumbra would now hold the reopened workspace's title instead of
  // "B".
  EXPECT_EQ(titleIn(b), "B");
  EXPECT_TRUE(f.quiet());
}

TEST(OpeningFiles, AFileGivenByPathOpensWithThatPathAsItsTarget) {
  TempFolder dir;
  const fs::path path = dir.path() / "given.lumbra";
  writeText(path, fileText("Given"));
  Flows f;
  std::vector<std::string> failures;
  // openPath reports read failures through the callback, not through the alert sink.
  f.files->openPath(path.string(), [&](const std::string& m) { failures.push_back(m); });
  f.settle();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(f.state().diagram->meta.title, "Given");
  EXPECT_EQ(f.state().filePath, "given.lumbra");
  // The target holds the path with no handle, and 0 in the last field.
  EXPECT_EQ(f.files->currentTarget(), (FileTarget{"given.lumbra", path.string(), {}, 0}));

  f.files->openPath((dir.path() / "missing.lumbra").string(),
                    [&](const std::string& m) { failures.push_back(m); });
  f.settle();
  ASSERT_EQ(failures.size(), 1u);
  // A missing file reaches the callback with the read error. The workspace opened before stays.
  EXPECT_TRUE(failures[0].starts_with("Could not read ")) << failures[0];
  EXPECT_EQ(f.state().diagram->meta.title, "Given");
}

// ---- images dropped or pasted on the canvas ---------------------------------------------------

TEST(InsertingFromImages, TheEmbeddedDiagramIsPastedAtThePointer) {
  const std::string two = fileText("Pair", {box("p1", 0, 0), box("p2", 200, 0)});
  const std::string one = fileText("One", {box("q1", 0, 0)});
  const std::string empty = fileText("Empty");
  // Over the size limit, though it carries a readable diagram (the trailing blanks end its YAML).
  std::string huge = "\x89PNG source:" + one;
  huge.resize(kMaxEmbeddedImageBytes + 1, ' ');
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    bool handled;
    const char* notice;
    bool logged;
  } cases[] = {
      {"pair.png", "image/png", "\x89PNG source:" + two, true,
       "Inserted 2 shapes from the image's embedded diagram", false},
      {"one.svg", "", "<svg>source:" + one, true, "Inserted 1 shape from the image's embedded diagram",
       false},
      {"plain.png", "image/png", "\x89PNG", false, "", false},
      {"photo.jpg", "image/jpeg", "\xff\xd8 source:" + one, false, "", false},
      {"empty.png", "image/png", "\x89PNG source:" + empty, false, "", false},
      {"broken.png", "image/png", "\x89PNG source:shapes: [", false, "", true},
      {"huge.png", "image/png", std::move(huge), false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flows f;
    // One existing shape sits at index 0. Inserted shapes come after it, which is why the bounds
    // loop starts at 1.
    f.store.dispatch(action::SetDiagramRecorded{diagramTitled("Mine", {box("mine", 0, 0)})});
    DiagnosticCapture log;
    // The return value tells whether the image was taken as a diagram. When it is false, the
    // caller is left to handle the image another way.
    EXPECT_EQ(f.files->insertFromImage(c.name, c.type, c.bytes, Point{1000, 500}), c.handled);
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(log.lines()[0].starts_with("[lumbra] embedded diagram could not be inserted: "));
    }
    const auto& shapes = f.state().diagram->shapes;
    if (!c.handled) {
      EXPECT_EQ(shapes.size(), 1u);
      EXPECT_TRUE(f.notices.empty());
      continue;
    }
    ASSERT_EQ(f.notices.size(), 1u);
    // A success notice that stays 2400 ms, counting shapes with singular or plural wording.
    EXPECT_EQ(f.notices[0], (json{{"text", c.notice}, {"tone", "success"}, {"lifetime", 2400}}));
    ASSERT_GT(shapes.size(), 1u);
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (std::size_t i = 1; i < shapes.size(); ++i) {
      EXPECT_NE(shapes[i]->id, "p1") << "pasted items get fresh ids";
      left = std::min(left, shapes[i]->x);
      right = std::max(right, shapes[i]->x + shapes[i]->w);
      top = std::min(top, shapes[i]->y);
      bottom = std::max(bottom, shapes[i]->y + shapes[i]->h);
    }
    // The pasted group keeps its layout and is moved as a whole. For the pair, the bounds x 0 to
    // 300 and y 0 to 60 have the centre (150, 30), so both shapes move by (850, 470).
    EXPECT_DOUBLE_EQ((left + right) / 2, 1000) << "centred on the pointer";
    EXPECT_DOUBLE_EQ((top + bottom) / 2, 500);
  }
}

// ---- the running editor: commands, menu, the page's dialogs, start-up --------------------------

struct Editor {
  TempFolder folder;
  ScriptedHost host;
  std::unique_ptr<LiveEditor> editor;
  std::unique_ptr<RecordingPage> page;
  // Clearing host.native leaves the editor without native dialogs, so it must ask the page for
  // each dialog.
  explicit Editor(bool pageDialogs = false) {
    if (pageDialogs) host.native = nullptr;
    start();
  }
  void start(const std::function<void(LiveEditor&)>& beforePage = {}) {
    // The page refers to the editor, so it is destroyed first. A restart then reuses the same
    // folder's storage.
    page.reset();
    editor.reset();
    LiveEditorOptions options;
    options.storage = folder.storage();
    // Restoring in the foreground makes the recovered workspace present as soon as the constructor
    // returns.
    options.restoreInBackground = false;
    options.readEmbeddedSource = markedSource;
    editor = std::make_unique<LiveEditor>(host, options);
    // Runs before any page connects. This is how a file given at start-up, or its failure, is
    // handled with no page present.
    if (beforePage) beforePage(*editor);
    page = std::make_unique<RecordingPage>(*editor);
    // The page's greeting. The state, menu and later messages reach it only after this.
    page->hello();
  }
  ScriptedDialogs& dialogs() { return host.dialogs; }
  const EditorState& state() { return *editor->store().state(); }
  void edit(const std::string& title) {
    editor->store().dispatch(action::SetTitle{title});
    // Publishing pushes the new state to the page, so values such as "unsaved" and "leaveWarning"
    // follow each edit.
    editor->publish();
  }
  /// The requests the page was sent since `from`.
  std::vector<json> requests(std::size_t from = 0) {
    // Keeps only the payloads of "request" messages received from index `from` on. Callers pass
    // the earlier count of received messages to see just the new ones.
    std::vector<json> out;
    for (const auto& m : page->ofType("request", from)) out.push_back(m["payload"]);
    return out;
  }
  void reply(const json& request, json answer) {
    // Copies the request's id into the answer. That id is how the editor matches a reply to its
    // pending dialog.
    answer["requestId"] = request["requestId"];
    page->send({{"type", "reply"}, {"payload", answer}});
  }
  std::vector<std::string> alerts(std::size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& m : page->ofType("alert", from)) out.push_back(m["payload"]["text"]);
    return out;
  }
};

TEST(FileCommands, KeysMenuAndPaletteReachTheFlows) {
  Editor e;
  json entries = json::array();
  for (const auto& entry : e.page->state["menu"])
    entries.push_back(entry.contains("separator") ? json("-") : entry["label"]);
  EXPECT_EQ(entries, (json{"New", "Open\u2026", "Import Mermaid\u2026", "-", "Save", "Save As\u2026",
                           "Copy as PNG", "Export image\u2026", "-", "Settings\u2026"}));
  EXPECT_EQ(e.page->state["menu"][1]["shortcut"], "Ctrl+O");

  e.page->key("o", {{"ctrl", true}});
  EXPECT_EQ(e.dialogs().opens.size(), 1u);
  e.page->key("S", {{"ctrl", true}, {"shift", true}});
  EXPECT_EQ(e.dialogs().saves.size(), 1u);
  e.page->action("menu", {{"id", "save"}});
  EXPECT_EQ(e.dialogs().saves.size(), 2u) << "no file yet: Save asks where";
  e.page->action("menu", {{"id", "open"}});
  EXPECT_EQ(e.dialogs().opens.size(), 2u);

  e.edit("Unsaved");
  // The third argument is the key code. Ctrl+Alt+N starts New just as the menu and the palette do.
  e.page->key("n", {{"ctrl", true}, {"alt", true}}, "KeyN");
  ASSERT_EQ(e.dialogs().questions.size(), 1u);
  e.page->action("menu", {{"id", "new"}});
  e.page->action("paletteRun", {{"kind", "command"}, {"id", "cmd:new"}});
  // Each of the three New triggers asks its own discard question.
  EXPECT_EQ(e.dialogs().questions.size(), 3u);
  ScriptedDialogs::answer(e.dialogs().questions, true);
  EXPECT_EQ(e.state().diagram->meta.title, "untitled");

  const auto answer = e.page->request(
      {{"type", "action"}, {"id", 9}, {"payload", {{"name", "menu"}, {"args", {{"id", "nope"}}}}}});
  EXPECT_EQ(answer["type"], "error");
  EXPECT_EQ(answer["payload"]["message"], "The menu has no entry \"nope\".");
  // The recovery alert's "Save As…" button runs the command.
  e.page->action("runCommand", {{"id", "save-as"}});
  EXPECT_EQ(e.dialogs().saves.size(), 3u);
}

TEST(FileCommands, APageShowsTheDialogsWhenTheDoorHasNone) {
  Editor e(true);
  e.edit("Served");
  e.page->action("runCommand", {{"id", "save-as"}});
  auto asked = e.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["op"], "saveTarget");
  EXPECT_EQ(asked[0]["suggestedName"], "untitled.lumbra");
  // The save filter offers .lumbra files as application/x-yaml and can be written back.
  EXPECT_EQ(
      asked[0]["types"],
      json::parse(
          R"([{"description":"Lumbra diagram","accept":{"application/x-yaml":[".lumbra"]},"writable":true}])"));
  // Counts the messages received so far. Later requests() calls see only the new ones.
  std::size_t seen = e.page->received.size();
  // The page's reply carries a handle and a name. The editor then asks the page to write the text
  // to that handle.
  e.reply(asked[0], {{"handle", "h1"}, {"name", "served.lumbra"}});
  asked = e.requests(seen);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["op"], "write");
  EXPECT_EQ(asked[0]["handle"], "h1");
  EXPECT_EQ(readWorkspaceText(asked[0]["text"].get<std::string>()).tabs[0].diagram->meta.title, "Served");
  e.reply(asked[0], {{"ok", true}});
  EXPECT_EQ(e.page->state["unsaved"], false);
  EXPECT_EQ(e.page->state["filePath"], "served.lumbra");

  // Autosave writes through the same page handle.
  e.edit("Served again");
  // Unsaved work turns the page's warning on before the user leaves.
  EXPECT_EQ(e.page->state["leaveWarning"], true);
  seen = e.page->received.size();
  e.host.advance(kAutosaveDelayMs);
  asked = e.requests(seen);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["op"], "write");
  // An error reply from the page turns into the autosave warning. The work stays unsaved.
  e.reply(asked[0], {{"error", "The disk is full"}});
  const auto notices = e.page->ofType("notice", seen);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["payload"],
            (json{{"text", "Autosave failed: The disk is full. Use Save As to save your changes."},
                  {"tone", "warning"},
                  {"lifetime", 15000}}));
  EXPECT_EQ(e.page->state["unsaved"], true);

  // A reply that answers nothing is an error for that page, and changes nothing.
  const auto bad = e.page->request({{"type", "reply"}, {"id", 5}, {"payload", {{"requestId", 999}}}});
  EXPECT_EQ(bad["type"], "error");

  // Opening through the page: the bytes travel as Base64, with the page's handle.
  seen = e.page->received.size();
  e.page->action("menu", {{"id", "open"}});
  asked = e.requests(seen);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["op"], "openFile");
  // The second filter offers PNG and SVG for opening only.
  EXPECT_EQ(asked[0]["types"][1]["accept"], (json{{"image/png", {".png"}}, {"image/svg+xml", {".svg"}}}));
  EXPECT_EQ(asked[0]["types"][1]["writable"], false);
  e.reply(
      asked[0],
      {{"name", "other.lumbra"}, {"type", ""}, {"bytes", encodeBase64(fileText("Other"))}, {"handle", "h2"}});
  asked = e.requests(seen);
  ASSERT_EQ(asked.size(), 2u) << "the discard question comes from the page too";
  EXPECT_EQ(asked[1]["op"], "confirm");
  EXPECT_EQ(asked[1]["text"], kDiscardQuestion);
  e.reply(asked[1], {{"ok", true}});
  EXPECT_EQ(e.state().diagram->meta.title, "Other");
  // The target carries the handle and the page's id, with no path, since the page holds the file.
  EXPECT_EQ(e.editor->files().currentTarget(), (FileTarget{"other.lumbra", {}, "h2", e.page->id}));

  // When the page that holds the handle goes away, autosave has nowhere to write.
  e.page.reset();
  EXPECT_FALSE(e.editor->files().currentTarget());
}

TEST(FileCommands, WithoutASavePickerThePageDownloadsAndAClosingPageAnswersNothing) {
  Editor e(true);
  e.edit("Sketch");
  e.page->action("menu", {{"id", "save-as"}});
  auto asked = e.requests();
  // noPicker makes the editor ask the same page to download the text.
  e.reply(asked[0], {{"noPicker", true}});
  asked = e.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["op"], "download");
  EXPECT_EQ(asked[1]["name"], "untitled.lumbra");
  EXPECT_EQ(asked[1]["mimeType"], "application/x-yaml");
  e.reply(asked[1], {{"outcome", "downloaded"}});
  const auto notices = e.page->ofType("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["payload"]["text"], kDownloadStarted);
  EXPECT_EQ(notices[0]["payload"]["lifetime"], 10000);
  EXPECT_EQ(e.page->state["unsaved"], true);

  // A page that closes while its save dialog is open: the save fails for the other pages to see.
  RecordingPage other(*e.editor);
  other.hello();
  e.page->action("menu", {{"id", "save-as"}});
  // The page closes with its save dialog still open. The pending request must fail instead of
  // waiting forever.
  e.page.reset();
  e.host.runPosted();
  // The failure alert goes to the pages still connected.
  ASSERT_EQ(other.ofType("alert").size(), 1u);
  EXPECT_EQ(other.ofType("alert")[0]["payload"]["text"],
            "Save As failed: The page closed before it answered. Your edits remain unsaved.");
}

TEST(FileCommands, AFileGivenAtStartOpensAfterTheRestoreAndFailuresWaitForThePage) {
  TempFolder dir;
  const fs::path path = dir.path() / "start.lumbra";
  writeText(path, fileText("From the command line"));
  Editor e;
  // The file given at start-up is opened after the restore, through posted work.
  e.start([&](LiveEditor& editor) { editor.openAtStart(path.string()); });
  e.host.runPosted();
  EXPECT_EQ(e.state().diagram->meta.title, "From the command line");
  EXPECT_EQ(e.editor->files().currentTarget()->path, path.string());
  EXPECT_EQ(e.page->state["filePath"], "start.lumbra");

  // A recovered workspace with unsaved work: the question comes first.
  e.edit("Recovered work");
  // Writing the edit to storage means the next start recovers it as unsaved work.
  e.editor->storage().flush();
  e.start([&](LiveEditor& editor) { editor.openAtStart(path.string()); });
  e.host.runPosted();
  ASSERT_EQ(e.dialogs().questions.size(), 1u);
  // Answering no keeps the recovered work instead of the file.
  ScriptedDialogs::answer(e.dialogs().questions, false);
  EXPECT_EQ(e.state().diagram->meta.title, "Recovered work");

  // A file that cannot be read: reported once a page is there; the recovered workspace stays.
  DiagnosticCapture log;
  const std::string missing = (dir.path() / "missing.lumbra").string();
  // Running the posted work inside the hook makes the read fail before any page exists. The alert
  // must be held until the page connects.
  e.start([&](LiveEditor& editor) {
    editor.openAtStart(missing);
    e.host.runPosted();
  });
  const auto alerts = e.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  // The alert names the path, followed by the read error.
  EXPECT_TRUE(alerts[0].starts_with("Could not open " + missing + ": Could not read ")) << alerts[0];
  EXPECT_EQ(e.state().diagram->meta.title, "Recovered work");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_TRUE(log.lines().back().starts_with("[lumbra] open failed: ")) << log.lines().back();
}

TEST(FileCommands, LeavingAsksWhileWorkIsUnsaved) {
  TempFolder dir;
  Editor e;
  // Right after start only recovery writes may be pending, so leaving needs confirmation exactly
  // when storage has pending writes.
  EXPECT_TRUE(e.editor->storage().writesPending() == e.editor->leaveNeedsConfirmation())
      << "right after the start only recovery writes may be pending";
  // Flushing writes those recovery writes. With nothing unsaved, leaving then needs no
  // confirmation.
  e.editor->storage().flush();
  EXPECT_FALSE(e.editor->leaveNeedsConfirmation());
  EXPECT_EQ(e.page->state["leaveWarning"], false);
  e.edit("Changed");
  EXPECT_TRUE(e.editor->leaveNeedsConfirmation());
  EXPECT_EQ(e.page->state["leaveWarning"], true);
  e.page->action("menu", {{"id", "save-as"}});
  e.dialogs().chooseSavePath((dir.path() / "x.lumbra").string());
  e.host.runPosted();
  // The saved state is flushed to storage too. Only then do leave confirmation and the page's
  // warning turn off.
  e.editor->storage().flush();
  EXPECT_FALSE(e.editor->leaveNeedsConfirmation());
  EXPECT_EQ(e.page->state["leaveWarning"], false);
}

} // namespace
} // namespace lumbra::test
