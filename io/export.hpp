// Exports of a workspace: one tab (or its selection) as SVG, PNG, JPEG, WebP, PDF or GIF, and all
// tabs as a ZIP of images or a PDF of pages. Pure over the values given, so the running editor
// runs them on a worker thread: it passes a snapshot of the workspace, reports progress and asks
// between tabs whether the export is still wanted.
#pragma once

#include "io/export_document.hpp"
#include "io/export_fonts.hpp"
#include "io/export_raster.hpp"
#include "editor/state.hpp"
#include "io/local_time.hpp"
#include "model/document.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

inline constexpr std::string_view kEveryTabEmpty = "Nothing to export - every tab is empty.";
inline constexpr std::string_view kExportStopped =
    "Export stopped because the active workspace or tab changed.";

/// Export options from the saved export preferences (normalised by `mergeExportPrefs`): scale,
/// padding, background, custom colour, fonts, quality, source, and the theme ("current" is
/// `currentTheme`, the editor's).
[[nodiscard]] ExportOptions exportOptionsFromPrefs(const ExportPrefs& prefs, Theme currentTheme);

// ---- one tab ---------------------------------------------------------------------------------

struct SvgExport {
  std::string text; // with the XML declaration
  int width = 1, height = 1;
  FontReport fonts;
  bool sourceEmbedded = false;
  std::vector<std::string> warnings;
};
/// The SVG file of a tab: the export document with fonts (when asked), the source (when asked),
/// the XML declaration in front.
[[nodiscard]] SvgExport exportSvg(const Tab& tab, const ExportOptions& options, const ExportContext& context);

/// A failed rasterisation; `svg` is the export document, for saving instead.
class RasterizeError : public Error {
public:
  RasterizeError(const std::string& message, std::string svg) : Error(message), svg_(std::move(svg)) {}
  [[nodiscard]] const std::string& svg() const { return svg_; }

private:
  std::string svg_;
};

struct Rasterized {
  Pixmap pixels;
  ExportDocument document;
  ScaledSize size;
  std::vector<std::string> warnings;
};
/// The export document drawn at the scale (override, else the options') under the size limits,
/// over its background. Throws `Error` when there is nothing to export and `RasterizeError` when
/// drawing fails.
[[nodiscard]] Rasterized rasterize(const Diagram& diagram, ExportFormat format, const ExportOptions& options,
                                   const ExportContext& context, std::optional<double> scale = std::nullopt);

struct RasterExport {
  std::string bytes;
  int width = 1, height = 1;
  double scale = 1;
  int dpi = 96;
  ExportFormat format = ExportFormat::Png; // what was written (PNG when the asked encoder failed)
  std::string paper;
  bool transparent = false;
  bool sourceEmbedded = false;
  std::vector<std::string> warnings;
};
/// PNG (with the resolution and, when asked, source chunks right after the header), JPEG (with
/// its density) or WebP of a tab.
[[nodiscard]] RasterExport exportRaster(const Tab& tab, ExportFormat format, const ExportOptions& options,
                                        const ExportContext& context);

/// The animated GIF of a tab. Throws `Error` `kNothingAnimated` when nothing moves.
struct GifExport {
  std::string bytes;
  int width = 1, height = 1;
  int frames = 0;
  std::vector<std::string> warnings;
};
[[nodiscard]] GifExport exportGif(const Tab& tab, const ExportOptions& options, const ExportContext& context);

// ---- several tabs ----------------------------------------------------------------------------

struct ExportProgress {
  std::size_t index = 0; // the tab being exported, from 0
  std::size_t count = 0; // tabs in the export
  std::string title;     // its title, or "Tab N"
};

/// The caller's hold on a running export: told before each tab, asked between tabs. An export
/// whose `stillWanted` answers false stops with `kExportStopped` (the running editor answers by
/// comparing the workspace and the tab it started from with the current ones).
struct ExportControl {
  std::function<void(const ExportProgress&)> progress;
  std::function<bool()> stillWanted;
};

/// The title of a tab for names and progress: the diagram's title, or "Tab " + (index + 1).
[[nodiscard]] std::string tabTitle(const Tab& tab, std::size_t index);

struct PdfExport {
  std::string bytes;
  int pages = 0;
  double width = 0, height = 0; // the first page, in points
  std::vector<std::string> warnings;
};
/// A PDF with one page per tab in `tabs` (tabs with nothing to export are skipped), titled
/// `title`. Raster pages are images at the options' scale; vector pages keep shapes and text as
/// drawings (text stays selectable). Throws `Error` `kEveryTabEmpty` (several tabs) or the
/// nothing-to-export message (one tab) when no page is left.
[[nodiscard]] PdfExport exportPdf(std::span<const Tab> tabs, const std::optional<std::string>& title,
                                  const ExportOptions& options, const ExportContext& context, bool vector,
                                  const LocalTime& created, const ExportControl& control = {});

struct ZipExport {
  std::string bytes;
  int entries = 0;
  std::vector<std::string> names;
  std::vector<std::string> warnings;
};
/// A ZIP of one file per tab ("01-Title.png" ...), each a whole-diagram export carrying only its
/// own tab's source when asked. Empty tabs are skipped; throws `Error` `kEveryTabEmpty` when none
/// is left.
[[nodiscard]] ZipExport exportZip(std::span<const Tab> tabs, ExportFormat format,
                                  const ExportOptions& options, const ExportContext& context,
                                  const LocalTime& created, const ExportControl& control = {});

/// The name of a ZIP entry: the tab number (index + 1) as at least two digits, "-", the
/// sanitised title, "." and the format.
[[nodiscard]] std::string zipEntryName(std::size_t index, std::string_view title, ExportFormat format);

/// The ZIP name for a file name or title: a known ending (".png", ".jpg", ".jpeg", ".webp",
/// ".svg", ".pdf", ".gif", ".zip", ".lumbra", any case) removed, sanitised, ".zip" added.
[[nodiscard]] std::string zipFileName(std::string_view name);

} // namespace lumbra
