// The running editor: the one object a door (the desktop window, `lumbra serve`) attaches pages to.
//
// It owns the store, the recovery storage with its session (restore at start, a write after every
// change), the canvas scene and painter, the command table and the host's services. It turns page
// messages (input, named actions, palette queries) into store actions, and after each turn it
// publishes to every attached page what changed: the state fields its controls show and a keyed
// canvas patch holding only what meets that page's viewport. Several pages may be attached at once
// (a reload, a second browser tab); each sees the same workspace and every change from any of them.
#pragma once

#include "app/canvas_view.hpp"
#include "app/commands.hpp"
#include "app/gestures.hpp"
#include "app/host.hpp"
#include "app/named_actions.hpp"
#include "app/workspace_files.hpp"
#include "persistence/recovery_storage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumbra {

class ExportFeature;
class PageDialogs;
class RecoverySession;

inline constexpr int kProtocolVersion = 1;

struct LiveEditorOptions {
  /// Where recovery data and preferences live (empty: the XDG folders).
  RecoveryStorageOptions storage;
  /// Read the recovery storage on a worker thread (the pages show "Restoring workspace…" until it
  /// is merged); false restores before the constructor returns (tests, the command line).
  bool restoreInBackground = true;
  std::optional<ScreenSize> screen;
  /// Reads the source embedded in exported PNG and SVG images (Open, and images dropped on the
  /// canvas); none: the "lumbra-source" a PNG chunk or SVG metadata carries.
  EmbeddedSourceReader readEmbeddedSource;
};

class LiveEditor {
public:
  using ViewId = std::uint64_t;
  /// Delivers one message text to a page.
  using Sink = std::function<void(const std::string& text)>;

  LiveEditor(Host& host, LiveEditorOptions options = {});
  ~LiveEditor();
  LiveEditor(const LiveEditor&) = delete;
  LiveEditor& operator=(const LiveEditor&) = delete;

  /// A page joined; it is sent nothing until its `hello`.
  ViewId attach(Sink sink);
  void detach(ViewId view);
  /// One message from a page, as text (the doors call this) or parsed. Never throws: a broken
  /// message or a failing action is answered with an `error` message.
  void receiveText(ViewId view, std::string_view text);
  void receive(ViewId view, const nlohmann::json& message);

  [[nodiscard]] Store& store() { return store_; }
  [[nodiscard]] Host& host() { return host_; }
  [[nodiscard]] RecoveryStorage& storage() { return *storage_; }
  [[nodiscard]] Commands& commands() { return commands_; }
  [[nodiscard]] Menu& menu() { return menu_; }
  [[nodiscard]] NamedActions& namedActions() { return actions_; }
  [[nodiscard]] bool restored() const;
  [[nodiscard]] std::size_t viewCount() const { return views_.size(); }
  /// The canvas of a page, for tests and benchmarks (null for an unknown view).
  [[nodiscard]] const CanvasView* canvasOf(ViewId view) const;
  [[nodiscard]] const CanvasScene& scene() const { return scene_; }
  /// The gestures of a page (null for an unknown view).
  [[nodiscard]] const CanvasGestures* gesturesOf(ViewId view) const;
  [[nodiscard]] WorkspaceFiles& files() { return *files_; }

  /// Sends every page what changed since the last publish. Called after each message, timer and
  /// posted task; features that change the store from elsewhere call it too.
  void publish();
  /// Sends a notice or an alert to every page. An alert raised before any page is ready (a file
  /// given on the command line that cannot be read) waits for the first page.
  void notify(std::string_view text, std::string_view tone = "info", int lifetimeMs = 2400);
  void alert(std::string_view text);

  /// Opens the file given on the command line once the recovered workspace is restored (asking
  /// first when that holds unsaved work); it becomes the file that Save and autosave write. A
  /// file that cannot be read or parsed is reported and the recovered workspace stays.
  void openAtStart(const std::string& path);
  /// Inserts the diagram embedded in an image dropped or pasted at `at` (diagram coordinates);
  /// false when there is none (the caller inserts the image as a picture).
  bool insertFromImage(std::string_view name, std::string_view type, std::string_view bytes,
                       std::optional<Point> at);
  /// True when closing or reloading would leave something behind: unsaved changes, a recovery
  /// error being shown, a save or recovery writes still running. The doors ask before leaving then.
  [[nodiscard]] bool leaveNeedsConfirmation() const;
  /// The page whose message is being handled (0 outside one).
  [[nodiscard]] ViewId currentView() const { return currentView_; }

  /// Runs `fn` on the engine thread later and publishes after it (for timers and workers).
  void later(std::function<void()> fn);

  /// The answer to an action that finishes later: exactly one of `answer` (sent as `done`) and
  /// `error` (sent as `error`) is set. Call it on the engine's thread; a page that has gone is
  /// sent nothing.
  using AsyncReply = std::function<void(const nlohmann::json* answer, const std::string* error)>;
  using AsyncAction = std::function<void(const nlohmann::json& args, AsyncReply reply)>;
  /// A page action whose work runs elsewhere (exports); its `done` comes when the work is done.
  void addAsyncAction(std::string name, AsyncAction run);
  /// Sends a message to every page that said hello.
  void broadcast(const nlohmann::json& message);
  /// The canvas region the first page shows, in diagram units (none without a sized page).
  [[nodiscard]] std::optional<Box> visibleRegion() const;

  /// The canvas point at the centre of the first page's view (diagram coordinates).
  [[nodiscard]] Point viewCentre() const;
  /// Inserts a new shape of a tool kind ("rect", "note" …) centred at the view centre, selected.
  void insertShapeAtCentre(std::string_view tool);
  /// Inserts Mermaid text below the drawing as one undo step and closes the import dialog; throws
  /// `Error` with the message the dialog shows (blank text, a parse error), changing nothing.
  void importMermaidText(std::string_view text);

  /// Pastes clipboard text centred on `at` (diagram coordinates): "lumbra:clipboard:" text is
  /// validated and pasted; any other text, or none, pastes the editor's own clipboard. A fragment
  /// that breaks the record rules changes nothing and is reported to the pages as a warning.
  void pasteText(const std::optional<std::string>& text, Point at);
  /// Where a paste from the keyboard lands: the last pointer position on the canvas of `view`,
  /// else the view centre.
  [[nodiscard]] Point pasteTarget(ViewId view) const;

private:
  struct View;
  nlohmann::json handleInput(View& view, const nlohmann::json& payload);
  void handleAction(View& view, const nlohmann::json* id, const nlohmann::json& payload);
  void send(View& view, const nlohmann::json& message);
  /// Sends a message already written as JSON text (the canvas messages, written straight).
  void sendText(View& view, const std::string& text);
  /// Brings the margin a page still lacks with a publish soon: posted `now`, else after a frame.
  void followMargin(bool now);
  /// Once the engine has been idle a moment, draws the tiles zoom to fit would show, a few at a
  /// time, for each page (see CanvasView::drawAhead). Each publish starts the wait again.
  void drawAheadWhenIdle(int delayMs);
  void sendError(View& view, const nlohmann::json* id, std::string message);
  [[nodiscard]] nlohmann::json snapshot() const;
  /// The snapshot with one page's own fields (its gestures: cursor, menu, inline editor).
  [[nodiscard]] nlohmann::json viewSnapshot(const View& view, const nlohmann::json& shared) const;
  [[nodiscard]] ViewGeometry geometryOf(const View& view) const;
  nlohmann::json handleCanvasInput(View& view, const std::string& event, const nlohmann::json& payload);
  [[nodiscard]] CommandContext commandContext(const View* view);
  [[nodiscard]] const View* firstReadyView() const;
  void runPaletteRow(View& view, const std::string& kind, const std::string& id);
  nlohmann::json copyToClipboard(bool cut);
  void pasteFromClipboard(const View& view, const nlohmann::json& payload);
  [[nodiscard]] Point pasteTarget(const View* view) const;
  [[nodiscard]] const nlohmann::json& inspector() const;
  void updateLook();
  void bindFileCommands();
  void whenRestored(std::function<void()> fn);
  [[nodiscard]] ViewId readyView(ViewId wanted) const;

  Host& host_;
  std::unique_ptr<RecoveryStorage> storage_;
  Store store_;
  std::unique_ptr<RecoverySession> session_;
  Commands commands_;
  Menu menu_;
  NamedActions actions_;
  std::map<ViewId, std::unique_ptr<View>> views_;
  ViewId nextView_ = 1;
  ViewId currentView_ = 0;
  std::unique_ptr<PageDialogs> pageDialogs_;
  std::unique_ptr<WorkspaceFiles> files_;
  std::vector<std::string> waitingAlerts_;          // raised before any page was ready
  std::vector<std::function<void()>> afterRestore_; // run once the restore has merged

  // Canvas: one scene and painter for the active diagram; each page has its own view of it.
  CanvasScene scene_;
  // A publish coming for the margin the last patches left out (see followMargin).
  bool marginPosted_ = false;
  Host::TimerId marginTimer_ = 0;
  Host::TimerId aheadTimer_ = 0;
  struct FitFrame { // zoom to fit for a diagram and view size, found once
    DiagramPtr diagram;
    double width = 0, height = 0;
    ViewFrame frame;
  } fitFrame_;
  CanvasPainter painter_;
  CanvasLook look_;
  CanvasMarks marks_;
  StatePtr published_; // the state of the last publish
  std::string publishedWorkspace_, publishedTab_;
  // The inspector's model, computed again only when the diagram, selection or sections change.
  struct InspectorCache {
    DiagramPtr diagram;
    StringList selection, collapsed;
    nlohmann::json model;
    bool valid = false;
  };
  mutable InspectorCache inspector_;
  std::mt19937_64 random_{std::random_device{}()};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // guards posted work after destruction
  std::thread restoreThread_;
  std::map<std::string, AsyncAction, std::less<>> asyncActions_;
  std::unique_ptr<ExportFeature> export_; // after what it binds to; stopped first
};

} // namespace lumbra
