// The user's path between the editor and .lumbra files: Open (also of PNG and SVG images that
// carry an embedded diagram), Save, Save As, autosave to the file last opened or saved, New, the
// discard question, and inserting the diagram embedded in a dropped or pasted image.
//
// Everything runs on the engine's thread; dialogs, reads and writes answer later. Save operations
// run one at a time in the order they were started, and the file writes inside them on a second
// queue, so an autosave and a Save As never write at once. Every step re-checks the workspace id
// after each wait and drops work that belongs to a workspace that has since been replaced. A
// workspace counts as saved only through `markSaved` with the record of what was written, so
// edits made while a write runs stay unsaved.
#pragma once

#include "app/file_dialogs.hpp"
#include "app/host.hpp"
#include "app/serial_queue.hpp"
#include "editor/store.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

inline constexpr std::string_view kDiscardQuestion = "Discard unsaved changes in all tabs?";
inline constexpr std::string_view kOpenFailedAlert =
    "Could not open that file. See the developer console for details.";
inline constexpr std::string_view kNoEmbeddedDiagram =
    "This image has no embedded Lumbra diagram. Export from Lumbra with \"Include full editable document\" "
    "switched on to get an image that reopens as a diagram.";
inline constexpr std::string_view kDownloadStarted =
    "Download started. The browser cannot confirm completion, so this workspace remains marked unsaved.";
/// Autosave rewrites the file this long after the last change.
inline constexpr int kAutosaveDelayMs = 1500;
/// Images larger than this are inserted as pictures without looking for an embedded diagram.
inline constexpr std::size_t kMaxEmbeddedImageBytes = 64u << 20;

/// The .lumbra text embedded in a PNG or SVG, or nothing when it carries none; may throw `Error`
/// for an image that cannot be read.
using EmbeddedSourceReader =
    std::function<std::optional<std::string>(std::string_view bytes, DiagramImageKind kind)>;

struct WorkspaceFilesServices {
  Store& store;
  Host& host;
  /// The door's dialogs (called for each use, so a door may route them per page).
  std::function<FileDialogs&()> dialogs;
  /// A blocking message box and a transient notice {text, tone, lifetime}.
  std::function<void(const std::string& text)> alert;
  std::function<void(const std::string& text, std::string_view tone, int lifetimeMs)> notify;
  /// Called after every step that ran outside a page's message (the doors publish what changed).
  std::function<void()> stepped;
  /// Reads the source embedded in exported images; none: every image has no embedded diagram.
  EmbeddedSourceReader readEmbeddedSource;
};

enum class SaveMode : std::uint8_t { save, saveAs, autosave };

class WorkspaceFiles {
public:
  explicit WorkspaceFiles(WorkspaceFilesServices services);
  ~WorkspaceFiles();
  WorkspaceFiles(const WorkspaceFiles&) = delete;
  WorkspaceFiles& operator=(const WorkspaceFiles&) = delete;

  /// Save (to the current target, else as Save As), Save As (always asks) or autosave (only to the
  /// current target, only when something is unsaved). `page` is the page that asked.
  void save(SaveMode mode, PageId page = 0);
  /// Asks for a file, reads it (an image through its embedded source), asks the discard question
  /// when anything is unsaved, then loads it. Any failure: one generic alert, the workspace untouched.
  void open(PageId page = 0);
  /// The discard question, then a new workspace with one empty tab and no file.
  void newWorkspace(PageId page = 0);
  /// Opens a file given by path (the command line's FILE): loaded as Open loads a text file, with
  /// that path as the save target. `onFailure` gets the message when it cannot be read or parsed.
  void openPath(const std::string& path, std::function<void(const std::string& message)> onFailure);
  /// Replaces the whole workspace (Open, and imports that replace it with no file path and no
  /// target): the discard question when anything is unsaved, then `target` becomes the current
  /// one and the workspace is loaded under `filePath`. Cancel keeps everything as it was.
  void replaceWorkspace(PageId page, Workspace workspace, std::optional<std::string> filePath,
                        std::optional<FileTarget> target,
                        std::function<void(const std::string& message)> onFailure = {});
  /// Inserts the diagram embedded in a dropped or pasted image at `at` (diagram coordinates): its
  /// active tab's shapes, connectors and pictures, with fresh ids, and a success notice. False when
  /// the image carries no usable diagram (the caller then inserts it as a picture).
  bool insertFromImage(std::string_view name, std::string_view type, std::string_view bytes,
                       std::optional<Point> at);

  /// A page went away: a handle it held can no longer be written, so autosave stops.
  void pageClosed(PageId page);
  /// The file the next Save and every autosave write to, if any.
  [[nodiscard]] const std::optional<FileTarget>& currentTarget() const { return target_; }
  /// True while a save waits or runs.
  [[nodiscard]] bool saving() const { return saves_.busy(); }

private:
  struct Written;
  void confirmDiscard(PageId page, std::function<void(bool proceed)> then);
  void queueSave(SaveMode mode, std::string workspaceId, std::optional<FileTarget> target,
                 std::string proposedName, PageId page);
  void write(std::optional<FileTarget> target, const Workspace& workspace, const std::string& proposedName,
             PageId page, std::function<void(Written)> done);
  void failed(SaveMode mode, const std::string& message);
  void openPicked(PageId page, OpenAnswer answer);
  void openFailed(const std::string& message);
  void rearmAutosave();
  void stepped();

  WorkspaceFilesServices services_;
  std::optional<FileTarget> target_;
  SerialQueue saves_;
  SerialQueue writes_;
  Host::TimerId autosaveTimer_ = 0;
  std::size_t subscription_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // answers after destruction do nothing
};

} // namespace lumbra
