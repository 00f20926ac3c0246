/*
 * Runs image, PDF, zip and clipboard exports on a worker thread so that the engine's thread is not
 * held up. `ExportWorker` runs queued jobs one at a time, in order. `ExportFeature` registers its
 * named actions, async actions, key command and menu entries when it is built. Each async action
 * reads the store on the engine's thread, copies the tabs and options it needs, and hands a work
 * function to `run`. `run` executes that function on the worker and posts the answer or the error
 * back through the host. A weak pointer to `alive_` drops any answer that arrives after the
 * feature is gone.
 */
#include "app/export_feature.hpp"

#include "app/live_editor.hpp"
#include "app/named_actions.hpp"
#include "model/assets.hpp"
#include "model/error.hpp"
#include "model/lumbra_file.hpp"
#include "model/value.hpp"
#include "render/prism.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace lumbra {

using nlohmann::json;

// ---- worker ----------------------------------------------------------------------------------

ExportWorker::ExportWorker() : thread_([this] { loop(); }) {}

// Sets `stopping_` and empties the queue under the lock, so the loop returns without starting any
// waiting job. A job that is already running finishes before `join` returns.
ExportWorker::~ExportWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void ExportWorker::submit(std::function<void()> job, bool replaceable) {
  {
    std::lock_guard lock(mutex_);
    // Only one replaceable job waits at a time. If preview A is still queued when preview B is
    // submitted, A is dropped and only B runs. Non-replaceable jobs such as saves and copies are
    // never removed.
    if (replaceable) std::erase_if(queue_, [](const Job& j) { return j.replaceable; });
    queue_.push_back({std::move(job), replaceable});
  }
  wake_.notify_all();
}

void ExportWorker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // The loop tests `stopping_` before the queue, so a stop wins even when jobs are still
      // queued.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // The job runs outside the lock, so `submit` can still queue work during a long export.
    job.run();
  }
}

// ---- requests --------------------------------------------------------------------------------

ExportRequest exportRequestOf(const json& args) {
  // Missing fields fall back to format png, area diagram, all flags false and an empty name. A
  // non-object or an unknown format or area throws `Error` with a message for the user.
  ExportRequest r;
  if (!args.is_object()) throw Error("The export needs an object of settings.");
  const std::string format = args.value("format", std::string("png"));
  const auto parsed = parseExportFormat(format);
  if (!parsed)
    throw Error("The export format \"" + format + "\" is not one of png, jpg, webp, svg, pdf, gif.");
  r.format = *parsed;
  const std::string area = args.value("area", std::string("diagram"));
  if (area == "diagram")
    r.area = ExportArea::Diagram;
  else if (area == "selection")
    r.area = ExportArea::Selection;
  else if (area == "viewport")
    r.area = ExportArea::Viewport;
  else
    throw Error("The export area \"" + area + "\" is not one of diagram, selection, viewport.");
  r.allTabs = args.value("allTabs", false);
  r.embedSource = args.value("embedSource", false);
  r.includeGrid = args.value("includeGrid", false);
  r.name = args.value("name", std::string());
  return r;
}

std::string exportTargetName(const ExportRequest& request, std::string_view title) {
  const std::string_view stem = request.name.empty() ? title : std::string_view(request.name);
  // A PDF of all tabs is one file with a page per tab, so only the other formats become a zip of
  // per-tab files. The stem is the request's name, or the diagram title when the name is empty.
  if (request.allTabs && request.format != ExportFormat::Pdf) return zipFileName(stem);
  return exportFileName(stem, toString(request.format));
}

namespace {

std::string plural(int n, std::string_view word) {
  // plural(1, "tab") gives "1 tab"; plural(3, "page") gives "3 pages".
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// "12.3 KB" style sizes for notices.
std::string byteSize(std::size_t bytes) {
  char text[32];
  // 1023 bytes gives "1023 B"; 12595 gives 12595/1024 = 12.3, so "12.3 KB"; 2097152 gives "2.0
  // MB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
  return text;
}

std::string dataUrl(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + encodeBase64(bytes);
}

// The tabs of the current state as export values, in tab order.
std::vector<Tab> tabsOf(const EditorState& s) {
  std::vector<Tab> tabs;
  for (const auto& id : *s.diagramTabs) {
    // The active tab takes the live diagram, not its snapshot. Other ids with no snapshot or a
    // null diagram are skipped, so the result can be shorter than `diagramTabs`.
    if (id == s.activeTabId) {
      tabs.push_back({id, s.diagram});
      continue;
    }
    if (auto snap = s.tabSnapshots->find(id); snap != s.tabSnapshots->end() && snap->second.diagram)
      tabs.push_back({id, snap->second.diagram});
  }
  return tabs;
}

Tab activeTab(const EditorState& s) { return {s.activeTabId, s.diagram}; }

std::string titleOf(const EditorState& s) {
  // A null diagram, a missing title or an empty title all give "untitled".
  return s.diagram && s.diagram->meta.title && !s.diagram->meta.title->empty() ? *s.diagram->meta.title
                                                                               : std::string("untitled");
}

// Whether a GIF can be made of a diagram: something moves, or an image shape shows a GIF.
bool offersGif(const Diagram& d) {
  if (diagramHasAnimation(d)) return true;
  for (const auto& shape : d.shapes)
    if (shape->src && shape->src->starts_with("data:image/gif")) return true;
  return false;
}

} // namespace

// ---- feature ---------------------------------------------------------------------------------

ExportFeature::ExportFeature(LiveEditor& editor) : editor_(editor) {
  // The export context keeps a pointer to the member `hooks_`, which lives exactly as long as the
  // feature and its worker jobs.
  context_.hooks = &hooks_;
  editor_.namedActions().add("setExportPrefs", [](const json& args) -> Action {
    if (!args.is_object() || !args.contains("patch") || !args["patch"].is_object())
      throw Error("setExportPrefs needs an object \"patch\".");
    // The patch goes through its JSON text to become the model's value type.
    return action::SetExportPrefs{fromJsonText(args["patch"].dump())};
  });
  editor_.namedActions().add("setSaveDialogOpen", [](const json& args) -> Action {
    action::SetSaveDialogOpen a;
    a.open = args::flag(args, "open");
    if (args.contains("format") && args["format"].is_string()) a.format = args["format"].get<std::string>();
    a.selectionOnly = args.value("selectionOnly", false);
    return a;
  });
  editor_.addAsyncAction("exportPreview",
                         [this](const json& args, Reply reply) { preview(args, std::move(reply)); });
  editor_.addAsyncAction("exportSave",
                         [this](const json& args, Reply reply) { save(args, std::move(reply)); });
  editor_.addAsyncAction("copyPng", [this](const json&, Reply reply) { copyPng(std::move(reply)); });

  // The dialog opens on the .lumbra tab for Save, on the saved format for images.
  editor_.commands().bind("save", [](CommandContext& ctx) {
    ctx.store.dispatch(action::SetSaveDialogOpen{true, std::string("lumbra"), false});
    return true;
  });
  auto openForImages = [this] {
    const EditorState& s = *editor_.store().state();
    editor_.store().dispatch(
        action::SetSaveDialogOpen{true, s.prefs.exportPrefs.format, !s.selectedIds->empty()});
  };
  editor_.menu().bind("export-image", openForImages);
  // Copy as PNG from a key, the menu or the palette: the page that receives the picture puts it
  // on its clipboard.
  auto copyToPages = [this] {
    copyPng([this](const json* answer, const std::string* error) {
      // An answer with "empty" is what `run` makes of `NothingToExport`, so an empty copy is
      // silent rather than a warning.
      if (answer && answer->contains("empty")) return; // nothing to copy: nothing happens
      if (answer)
        editor_.broadcast({{"type", "clipboardImage"}, {"payload", *answer}});
      else
        editor_.notify(*error, "warning", 10000);
    });
  };
  editor_.commands().bind("copy-png", [copyToPages](CommandContext&) {
    copyToPages();
    return true;
  });
  editor_.menu().bind("copy-png", copyToPages);
}

ExportFeature::~ExportFeature() = default;

void ExportFeature::run(std::function<json()> work, Reply reply, bool replaceable) {
  Host& host = editor_.host();
  // Only a weak reference is captured: if the feature is destroyed first, the posted reply finds
  // it expired and does nothing.
  std::weak_ptr<bool> alive = alive_;
  worker_.submit(
      [&host, alive, work = std::move(work), reply = std::move(reply)] {
        std::optional<json> answer;
        std::string error;
        try {
          answer = work();
        } catch (const NothingToExport& e) {
          answer = json{{"empty", e.what()}};
        } catch (const std::exception& e) {
          error = e.what();
        }
        // The answer or error is moved into a task that the host runs on its own thread; the reply
        // is never called on the worker.
        host.post([alive, reply, answer = std::move(answer), error = std::move(error)] {
          if (!alive.lock()) return;
          if (answer)
            reply(&*answer, nullptr);
          else
            reply(nullptr, &error);
        });
      },
      replaceable);
}

ExportOptions ExportFeature::optionsFor(const ExportRequest& request) const {
  const EditorState& s = *editor_.store().state();
  ExportOptions o = exportOptionsFromPrefs(s.prefs.exportPrefs, s.prefs.theme);
  o.area = request.area;
  // The selection is always copied; the area decides whether the exporter uses it.
  o.ids.assign(s.selectedIds->begin(), s.selectedIds->end());
  // The viewport rectangle is read here on the engine's thread, because the worker must not ask
  // the editor.
  if (request.area == ExportArea::Viewport) o.viewport = editor_.visibleRegion();
  o.layers = s.layerMode;
  o.canvasPaper = s.prefs.canvasPaper;
  // With `includeGrid`, the visible grid style is kept: lines when the grid is shown, dots
  // otherwise.
  if (request.includeGrid) o.grid = s.prefs.showGrid ? ExportGrid::Lines : ExportGrid::Dots;
  o.embedSource = request.embedSource;
  return o;
}

void ExportFeature::preview(const json& args, Reply reply) {
  const ExportRequest request = exportRequestOf(args);
  // A pixel ratio outside 1..4 is clamped, and a missing one counts as 1.
  const double ratio = std::clamp(args.value("pixelRatio", 1.0), 1.0, 4.0);
  const EditorState& s = *editor_.store().state();
  const Tab tab = activeTab(s);
  // The tab count and the GIF check are found here from the live state, because the job only
  // receives copies.
  const std::size_t tabCount = tabsOf(s).size();
  const bool animated = offersGif(*tab.diagram);
  ExportOptions options = optionsFor(request);
  // The preview image never embeds the diagram source, even when the request asks for it.
  options.embedSource = false;
  run(
      [tab, request, options, ratio, tabCount, animated, context = &context_] {
        // Drawn with the chosen format's background rule, as a PNG picture.
        const ExportFormat drawn = request.format;
        const ExportDocument doc = prepareExportDocument(*tab.diagram, drawn, options, *context);
        const double longest = std::max(doc.viewBox.w, doc.viewBox.h);
        // The preview fits the longest side to 400 pixels times the ratio, at most 4x. For
        // example, a 1600x900 view at ratio 2 gives 800/1600 = 0.5, while a 100x50 view at ratio 1
        // gives 4.
        const double previewScale = std::min(4.0, 400 * ratio / std::max(1.0, longest));
        Rasterized r = rasterize(*tab.diagram, drawn, options, *context, previewScale);
        json answer;
        answer["image"] = dataUrl("image/png", encodePng(r.pixels));
        // "base" is the unscaled size; "width", "height" and "scale" are what the chosen scale
        // gives once `scaleUnderLimits` has applied its limits.
        answer["base"] = {{"width", std::lround(doc.viewBox.w)}, {"height", std::lround(doc.viewBox.h)}};
        const ScaledSize size = scaleUnderLimits(doc.viewBox.w, doc.viewBox.h, options.scale);
        answer["width"] = size.width;
        answer["height"] = size.height;
        answer["scale"] = size.scale;
        answer["dpi"] = dpiForScale(size.scale);
        answer["reduced"] = size.reduced;
        const auto warning = sizeWarning(size);
        answer["warning"] = warning ? json(*warning) : json();
        answer["transparent"] = !doc.background.has_value();
        answer["tabs"] = tabCount;
        answer["animated"] = animated;
        return answer;
      },
      std::move(reply), true);
}

void ExportFeature::save(const json& args, Reply reply) {
  const ExportRequest request = exportRequestOf(args);
  const EditorState& s = *editor_.store().state();
  const ExportOptions options = optionsFor(request);
  const std::string name = exportTargetName(request, titleOf(s));
  const std::string title = titleOf(s);
  std::vector<Tab> tabs = request.allTabs ? tabsOf(s) : std::vector<Tab>{activeTab(s)};
  // An export of several tabs is wanted only while the user stays on the workspace and tab it
  // started from: a store listener on the engine's thread keeps the answer for the worker, and a
  // result that arrives after a change is not delivered.
  auto unchanged = std::make_shared<std::atomic<bool>>(true);
  if (request.allTabs) {
    const std::string workspace = s.workspaceId, active = s.activeTabId;
    Store& store = editor_.store();
    const std::size_t listener =
        store.subscribe([unchanged, workspace, active](const StatePtr& next, const StatePtr&) {
          if (next->workspaceId != workspace || next->activeTabId != active) unchanged->store(false);
        });
    // The wrapped reply removes the listener on its single call. If the workspace or active tab
    // changed meanwhile, it reports `kExportStopped` instead of the result.
    reply = [reply = std::move(reply), unchanged, listener, &store](const json* answer,
                                                                    const std::string* error) {
      store.unsubscribe(listener);
      const std::string stopped(kExportStopped);
      if (!unchanged->load())
        reply(nullptr, &stopped);
      else
        reply(answer, error);
    };
  }
  // The local time is taken once here, so every file in a zip or page in a PDF shares the same
  // time.
  const LocalTime now = localTimeNow();
  run(
      [tabs = std::move(tabs), request, options, name, title, now, unchanged, context = &context_] {
        ExportControl control;
        // The zip and PDF exporters are given this check, so they can see that the export is no
        // longer wanted.
        control.stillWanted = [unchanged] { return unchanged->load(); };
        json answer{{"name", name}};
        std::string bytes, mime;
        std::vector<std::string> warnings;
        if (request.allTabs && request.format != ExportFormat::Pdf) {
          ZipExport zip = exportZip(tabs, request.format, options, *context, now, control);
          bytes = std::move(zip.bytes);
          mime = "application/zip";
          answer["entries"] = zip.entries;
          answer["notice"] = "Saved " + name + " (" + plural(zip.entries, "tab") + ")";
          warnings = std::move(zip.warnings);
        } else if (request.format == ExportFormat::Pdf) {
          PdfExport pdf = exportPdf(tabs, title, options, *context, false, now, control);
          bytes = std::move(pdf.bytes);
          mime = "application/pdf";
          answer["pages"] = pdf.pages;
          answer["notice"] =
              "Saved " + name + " (" + plural(pdf.pages, "page") + ", " + byteSize(bytes.size()) + ")";
          warnings = std::move(pdf.warnings);
        } else if (request.format == ExportFormat::Svg) {
          SvgExport svg = exportSvg(tabs.front(), options, *context);
          bytes = std::move(svg.text);
          mime = "image/svg+xml";
          answer["width"] = svg.width;
          answer["height"] = svg.height;
          answer["notice"] = "Saved " + name + " (" + byteSize(bytes.size()) + ")";
          warnings = std::move(svg.warnings);
        } else if (request.format == ExportFormat::Gif) {
          GifExport gif = exportGif(tabs.front(), options, *context);
          bytes = std::move(gif.bytes);
          mime = "image/gif";
          answer["width"] = gif.width;
          answer["height"] = gif.height;
          answer["notice"] = "Saved " + name + " (" + std::to_string(gif.width) + " \u00d7 " +
                             std::to_string(gif.height) + ", " + plural(gif.frames, "frame") + ")";
          warnings = std::move(gif.warnings);
        } else {
          std::string fileName = name;
          RasterExport raster;
          try {
            raster = exportRaster(tabs.front(), request.format, options, *context);
          } catch (const RasterizeError& e) {
            // The export document instead of the picture, under the name with ".svg".
            const auto dot = fileName.rfind('.');
            answer["name"] = fileName.substr(0, dot) + ".svg";
            answer["mime"] = "image/svg+xml";
            answer["data"] = encodeBase64(e.svg());
            answer["notice"] = "Could not rasterize; saved SVG instead";
            answer["tone"] = "warning";
            return answer;
          }
          // When the rasterizer returns a format other than the one asked for, the name's
          // extension is replaced with ".png".
          if (raster.format != request.format) fileName = fileName.substr(0, fileName.rfind('.')) + ".png";
          answer["name"] = fileName;
          bytes = std::move(raster.bytes);
          mime = std::string(mimeType(raster.format));
          answer["width"] = raster.width;
          answer["height"] = raster.height;
          answer["dpi"] = raster.dpi;
          answer["notice"] = "Saved " + fileName + " (" + std::to_string(raster.width) + " \u00d7 " +
                             std::to_string(raster.height) + ", " + std::to_string(raster.dpi) + " dpi)";
          warnings = std::move(raster.warnings);
        }
        answer["mime"] = mime;
        answer["data"] = encodeBase64(bytes);
        answer["warnings"] = warnings;
        return answer;
      },
      std::move(reply), false);
}

void ExportFeature::copyPng(Reply reply) {
  const EditorState& s = *editor_.store().state();
  ExportRequest request;
  // The copy covers the selection when there is one, else the whole diagram of the active tab.
  request.area = s.selectedIds->empty() ? ExportArea::Diagram : ExportArea::Selection;
  ExportOptions options = optionsFor(request);
  options.embedSource = false; // copies never carry the source
  const Tab tab = activeTab(s);
  const std::string name = exportFileName(titleOf(s), "png");
  run(
      [tab, options, name, context = &context_] {
        RasterExport raster = exportRaster(tab, ExportFormat::Png, options, *context);
        return json{{"name", name},
                    {"mime", "image/png"},
                    {"data", encodeBase64(raster.bytes)},
                    {"width", raster.width},
                    {"height", raster.height}};
      },
      std::move(reply), false);
}

} // namespace lumbra
