// Export in the running editor: the "Save / Export" dialog's engine calls (its preview, the file it
// saves, Copy as PNG) and the commands, menu and palette entries that open it.
//
// Every export runs on one worker thread over a snapshot of the workspace (records are immutable
// values), so the editor keeps taking input meanwhile; results come back on the engine's thread.
// Exports run one at a time in order; a preview waiting behind another is replaced by a newer one.
// An export of several tabs stops when the user switches tab or workspace while it runs.
//
// Page calls (async actions: the `done` answer comes when the work is finished):
//   exportPreview {format, area, allTabs, embedSource, includeGrid, pixelRatio}
//     → {image (a PNG data URL), width, height, scale, dpi, reduced, warning, base {width, height},
//        tabs, animated} or {empty: message}
//   exportSave {format, area, allTabs, embedSource, includeGrid, name}
//     → {name, mime, data (Base64), notice, width, height, dpi, pages, entries}
//   copyPng {}  → {name, mime, data, width, height}
// The remaining settings (scale, padding, background, theme, quality, fonts) are the saved export
// preferences, changed with `setExportPrefs {patch}` before the call.
#pragma once

#include "io/export.hpp"
#include "render/diagram_svg.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumbra {

class LiveEditor;

/// Runs export jobs one after another on its own thread. Jobs marked `replaceable` (previews) are
/// dropped from the queue when a newer replaceable job arrives.
class ExportWorker {
public:
  ExportWorker();
  /// Waits for the running job; queued ones are dropped.
  ~ExportWorker();
  ExportWorker(const ExportWorker&) = delete;
  ExportWorker& operator=(const ExportWorker&) = delete;

  void submit(std::function<void()> job, bool replaceable = false);

private:
  struct Job {
    std::function<void()> run;
    bool replaceable = false;
  };
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

/// The settings of one export call, as the dialog sends them over the saved preferences.
struct ExportRequest {
  ExportFormat format = ExportFormat::Png;
  ExportArea area = ExportArea::Diagram;
  bool allTabs = false;
  bool embedSource = false;
  bool includeGrid = false;
  std::string name; // the file name from the dialog; empty: from the title
};
/// Reads a request from the page's arguments; throws `Error` naming a wrong field.
[[nodiscard]] ExportRequest exportRequestOf(const nlohmann::json& args);

/// The file name of an export: the dialog's name (else the title), sanitised, with the format's
/// extension; a ZIP name for several tabs in one file per tab.
[[nodiscard]] std::string exportTargetName(const ExportRequest& request, std::string_view title);

class ExportFeature {
public:
  /// Binds the commands, menu entries and page calls to `editor`.
  explicit ExportFeature(LiveEditor& editor);
  ~ExportFeature();
  ExportFeature(const ExportFeature&) = delete;
  ExportFeature& operator=(const ExportFeature&) = delete;

private:
  /// Runs `work` on the worker and hands its answer (or its error message) to `reply` on the
  /// engine's thread.
  using Reply = std::function<void(const nlohmann::json* answer, const std::string* error)>;
  void run(std::function<nlohmann::json()> work, Reply reply, bool replaceable);
  void preview(const nlohmann::json& args, Reply reply);
  void save(const nlohmann::json& args, Reply reply);
  void copyPng(Reply reply);
  /// The options of an export of the current state; `request` adds area, grid and source.
  [[nodiscard]] ExportOptions optionsFor(const ExportRequest& request) const;

  LiveEditor& editor_;
  RenderHooks hooks_;
  ExportContext context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ExportWorker worker_; // last: stopped first, before what its jobs use
};

} // namespace lumbra
