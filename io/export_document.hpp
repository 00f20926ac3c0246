// The export document: a self-contained SVG of what the canvas shows for one tab — theme tokens
// resolved for the chosen theme, editing aids and interactivity left out, a background, a tight
// view box around the drawn ink plus padding, the fonts its text uses and the editable source
// when asked. Every export format starts from it.
//
// Everything here is a pure function of the values it is given (diagram, options, context), so
// it runs on any thread; failures are thrown as `Error` with the message the user sees.
#pragma once

#include "geometry/primitives.hpp"
#include "model/error.hpp"
#include "render/diagram_svg.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

enum class ExportFormat : std::uint8_t { Png, Jpg, Webp, Svg, Pdf, Gif };

/// "png", "jpg" (also "jpeg"), "webp", "svg", "pdf", "gif", in any case.
[[nodiscard]] std::optional<ExportFormat> parseExportFormat(std::string_view name);
[[nodiscard]] std::string_view toString(ExportFormat f); // "png", "jpg", ...
[[nodiscard]] std::string_view mimeType(ExportFormat f); // image/png, image/jpeg, ...
/// png, webp and svg can be transparent.
[[nodiscard]] bool hasTransparency(ExportFormat f);
/// png, jpg and webp.
[[nodiscard]] bool isRasterFormat(ExportFormat f);

enum class ExportArea : std::uint8_t { Diagram, Selection, Viewport };
enum class ExportGrid : std::uint8_t { None, Dots, Lines };

/// What an export shows and how. The running editor fills these from its export preferences,
/// its view and the dialog; the command line from its options.
struct ExportOptions {
  ExportArea area = ExportArea::Diagram;
  /// The selected shape and connector ids (area Selection); extended by `selectionArea`.
  std::vector<std::string> ids;
  /// The visible canvas region in canvas units (area Viewport).
  std::optional<Box> viewport;
  double padding = 24;
  /// "paper", "transparent", "white", "custom" or any other CSS colour; none: no background for
  /// formats with transparency, else the paper colour.
  std::optional<std::string> background = std::string("paper");
  std::string customColor = "#ffffff";
  Theme theme = Theme::Dark;
  /// The canvas's own paper colour when the user chose one (else the theme's `--paper`).
  std::optional<std::string> canvasPaper;
  /// Which layers the tab shows.
  LayerMode layers = LayerMode::Both;
  /// The canvas grid kept behind the diagram.
  ExportGrid grid = ExportGrid::None;
  bool embedFonts = true;
  bool embedSource = false;
  /// Output pixels per canvas unit of raster and PDF exports (before the size limits).
  double scale = 2;
  /// JPEG and WebP quality, 0.5–1.
  double quality = 0.92;
  /// Record the resolution in PNG and JPEG files.
  bool dpiMetadata = true;
};

/// What the program supplies to every export: the renderer's facilities (notation and rack
/// delegates, swatch tokens, icons) and the layers drawn over the shapes besides connectors.
struct ExportContext {
  const RenderHooks* hooks = nullptr;
  std::vector<DiagramLayer> overlays;
};

/// How animations appear in a document: kept (SVG), or frozen at a phase of their loop with the
/// pulse at an opacity and the connector flows at a time (still pictures use phase 0.125, pulse
/// 1, flow time 0).
struct AnimationFrame {
  bool keep = false;
  double phase = 0.125;
  double pulse = 1;
  double flowSeconds = 0;
};

struct ExportDocument {
  std::string svg; // the root element, no XML declaration
  int width = 1, height = 1;
  Box viewBox;
  std::string paper;                     // the paper colour
  std::optional<std::string> background; // the background colour, or none (transparent)
  /// Warnings for the user ("2 images could not be fetched and will be missing").
  std::vector<std::string> warnings;
  /// Offsets in `svg`: the end of the token style (the font style goes there) and the end of the
  /// leading style and definitions (the source metadata goes there).
  std::size_t tokenStyleEnd = 0, headEnd = 0;
};

/// The connectors of a diagram as drawn over its shapes (swatch colours through the hooks).
[[nodiscard]] DiagramLayer connectorLayer();

/// Messages of an export that has nothing to show.
inline constexpr std::string_view kNothingInSelection = "Nothing to export - the selection is empty.";
inline constexpr std::string_view kNothingOnCanvas = "Nothing to export - the canvas is empty.";

/// An export that has nothing to show (an empty tab or selection, a still diagram for a GIF):
/// all-tabs exports skip such tabs.
class NothingToExport : public Error {
public:
  using Error::Error;
};

/// The shapes and connectors of a selection: the ids, extended repeatedly by shapes whose
/// `parent` is in the set, then connectors whose `parent` is in the set or whose two ends are
/// shapes in the set. Empty for an empty selection.
[[nodiscard]] IdSet selectionArea(const Diagram& diagram, const std::vector<std::string>& ids);

/// The paper colour for the options' theme and canvas paper.
[[nodiscard]] std::string exportPaperColor(const ExportOptions& options);

/// The background colour for a format, or none (transparent).
[[nodiscard]] std::optional<std::string> exportBackground(ExportFormat format, const ExportOptions& options);

/// A document prepared with its animations kept, frozen at a frame: connector flows at the
/// frame's time (dash offsets, flow classes removed), gradient outlines at its phase and pulse.
[[nodiscard]] std::string freezeExportFrame(std::string_view svg, const AnimationFrame& frame);

/// The export document of a diagram (animations kept for svg, frozen otherwise, unless a frame
/// is given). Fonts are not embedded here (see `embedDocumentFonts`). Throws `Error` with
/// `kNothingInSelection` or `kNothingOnCanvas` (as `NothingToExport`) when nothing would be drawn.
[[nodiscard]] ExportDocument prepareExportDocument(const Diagram& diagram, ExportFormat format,
                                                   const ExportOptions& options, const ExportContext& context,
                                                   std::optional<AnimationFrame> frame = std::nullopt);

} // namespace lumbra
