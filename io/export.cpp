/*
 * Turns a workspace's tabs into export files. Each single-tab path starts from
 * `prepareExportDocument`, which supplies the SVG text, view box, paper, background and warnings.
 * SVG writes that text out with optional fonts and source; raster and GIF exports draw it through
 * `SvgPicture` and then encode the pixels. The PDF and ZIP exports loop over tabs and reuse these
 * paths, merging warnings without duplicates. Around each tab they consult an `ExportControl`, and
 * they treat `NothingToExport` from a tab as a skip rather than a failure.
 */
#include "io/export.hpp"

#include "io/export_gif.hpp"
#include "io/export_pdf.hpp"
#include "io/export_source.hpp"
#include "io/export_zip.hpp"
#include "io/png_chunks.hpp"
#include "model/lumbra_file.hpp"
#include "render/prism.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace lumbra {

namespace {

// Put in front of the document only by `exportSvg`; no other format carries it.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Casting through unsigned char keeps bytes above 127 from reaching `toupper` as negative values;
// used to capitalise the format name in the WebP fallback warning.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// A background colour cairo can paint directly: opaque colours in the forms `colorToRgb` reads.
std::optional<Rgb> paintableColor(const std::optional<std::string>& color, Theme theme) {
  if (!color) return std::nullopt;
  std::string c = *color;
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // Lowercasing first lets "RGBA(" or "#ABC" match. Forms that carry alpha are refused and left to
  // the caller's fallback: rgba, hsl (which also covers hsla), and 5- or 9-character hex. For
  // example, "#ffffff80" (9 characters) gives nullopt, while "#fff" (4) goes to `colorToRgb`.
  if (c.starts_with("rgba") || c.starts_with("hsl") ||
      (c.starts_with("#") && (c.size() == 5 || c.size() == 9)))
    return std::nullopt;
  return colorToRgb(c, theme);
}

// Stops only when a `stillWanted` callback is set and answers false; an empty control never stops
// an export.
void check(const ExportControl& control) {
  if (control.stillWanted && !control.stillWanted()) throw Error(std::string(kExportStopped));
}

// Keeps first-seen order and skips entries already in `to`. Duplicates already present in `to` are
// left as they are.
void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& w : from)
    if (std::find(to.begin(), to.end(), w) == to.end()) to.push_back(w);
}

} // namespace

// Copies the preference fields one to one. The theme name "current" means the editor's theme, and
// a name `parseTheme` rejects also falls back to it. Fields not copied here keep their
// `ExportOptions` defaults.
ExportOptions exportOptionsFromPrefs(const ExportPrefs& prefs, Theme currentTheme) {
  ExportOptions out;
  out.scale = prefs.scale;
  out.padding = prefs.padding;
  out.background = prefs.background;
  out.customColor = prefs.customColor;
  out.embedFonts = prefs.embedFonts;
  out.quality = prefs.quality;
  out.embedSource = prefs.embedSource;
  out.theme = prefs.theme == "current" ? currentTheme : parseTheme(prefs.theme).value_or(currentTheme);
  return out;
}

// ---- one tab ---------------------------------------------------------------------------------

SvgExport exportSvg(const Tab& tab, const ExportOptions& options, const ExportContext& context) {
  // The document's warnings come first; a source warning is appended after them. Fonts and source
  // both go into `doc.svg` before it is copied into the output.
  ExportDocument doc = prepareExportDocument(*tab.diagram, ExportFormat::Svg, options, context);
  SvgExport out;
  out.warnings = doc.warnings;
  std::optional<std::string> source;
  if (options.embedSource) {
    EmbeddedSource embedded = buildEmbeddedSource(tab);
    source = std::move(embedded.text);
    if (embedded.warning) out.warnings.push_back(*embedded.warning);
  }
  if (options.embedFonts) out.fonts = embedDocumentFonts(doc);
  if (source) {
    insertSvgSource(doc, *source);
    out.sourceEmbedded = true;
  }
  out.width = doc.width;
  out.height = doc.height;
  // One reservation covers the declaration plus the SVG, so the two appends don't reallocate.
  out.text.reserve(kXmlDeclaration.size() + doc.svg.size());
  out.text += kXmlDeclaration;
  out.text += doc.svg;
  return out;
}

Rasterized rasterize(const Diagram& diagram, ExportFormat format, const ExportOptions& options,
                     const ExportContext& context, std::optional<double> scale) {
  Rasterized out;
  out.document = prepareExportDocument(diagram, format, options, context);
  const ExportDocument& doc = out.document;
  out.warnings = doc.warnings;
  // WebP has its own side limit. `scaleUnderLimits` shrinks the requested scale (the override,
  // else the options') until the size fits.
  const double maxSide = format == ExportFormat::Webp ? kMaxWebpSide : kMaxBitmapSide;
  out.size = scaleUnderLimits(doc.viewBox.w, doc.viewBox.h, scale.value_or(options.scale), maxSide);
  // The 0.1% slack keeps rounding of width and height at the limit from rejecting a size that
  // `scaleUnderLimits` meant to allow.
  if (static_cast<double>(out.size.width) * out.size.height > kMaxBitmapPixels * 1.001)
    throw RasterizeError("The diagram is too large for a bitmap even at the smallest scale (0.1×).", doc.svg);
  if (auto warning = sizeWarning(out.size)) out.warnings.push_back(*warning);
  // Parse and draw failures are rethrown with the SVG attached, so the caller can save the vector
  // document instead. The size error above is raised outside this block.
  try {
    const SvgPicture picture(doc.svg);
    out.pixels = picture.draw(doc.viewBox, out.size.scale, out.size.width, out.size.height, std::nullopt);
  } catch (const Error& e) {
    throw RasterizeError(e.what(), doc.svg);
  }
  return out;
}

RasterExport exportRaster(const Tab& tab, ExportFormat format, const ExportOptions& options,
                          const ExportContext& context) {
  RasterExport out;
  std::optional<std::string> source;
  // Source is only built for PNG, which has a chunk to hold it. A WebP that falls back to PNG
  // therefore carries no source, and `sourceEmbedded` stays false.
  if (options.embedSource && format == ExportFormat::Png) {
    EmbeddedSource embedded = buildEmbeddedSource(tab);
    source = std::move(embedded.text);
    if (embedded.warning) out.warnings.push_back(*embedded.warning);
  }
  Rasterized r = rasterize(*tab.diagram, format, options, context);
  // Deduplicates against the source warning that may already be present.
  append(out.warnings, r.warnings);
  out.width = r.size.width;
  out.height = r.size.height;
  out.scale = r.size.scale;
  out.dpi = dpiForScale(r.size.scale);
  out.paper = r.document.paper;
  out.transparent = !r.document.background;
  out.format = format;
  // JPEG encodes directly. WebP tries its encoder and falls back to PNG on `Error`, adding a
  // warning. Every other format, PNG included, becomes PNG.
  switch (format) {
  case ExportFormat::Jpg: out.bytes = encodeJpeg(r.pixels, options.quality); break;
  case ExportFormat::Webp: try { out.bytes = encodeWebp(r.pixels, options.quality);
    } catch (const Error&) {
      out.format = ExportFormat::Png;
      out.warnings.push_back(upper(toString(format)) + " isn't supported here - saved as PNG instead");
    }
    break;
  default: out.format = ExportFormat::Png;
  }
  // PNG is encoded after the switch, so the default path and the WebP fallback share this line.
  if (out.format == ExportFormat::Png) out.bytes = encodePng(r.pixels);
  // The pixel buffer is released before the chunk work to lower peak memory.
  r.pixels = {};
  // The resolution chunk goes before the source chunk, and both are inserted after the header in a
  // single call.
  if (out.format == ExportFormat::Png) {
    std::string chunks;
    if (options.dpiMetadata) chunks += pngResolutionChunk(out.dpi);
    if (source) chunks += pngSourceChunk(*source);
    if (!chunks.empty()) out.bytes = insertAfterHeader(out.bytes, chunks);
    out.sourceEmbedded = source.has_value();
  } else if (out.format == ExportFormat::Jpg && options.dpiMetadata) {
    out.bytes = setJpegDensity(out.bytes, out.dpi);
  }
  return out;
}

GifExport exportGif(const Tab& tab, const ExportOptions& options, const ExportContext& context) {
  const Diagram& diagram = *tab.diagram;
  // Fails fast, before any document is prepared, when nothing in the diagram animates.
  if (!diagramHasAnimation(diagram)) throw NothingToExport(std::string(kNothingAnimated));
  ExportDocument doc =
      prepareExportDocument(diagram, ExportFormat::Gif, options, context, AnimationFrame{true});
  GifExport out;
  out.warnings = doc.warnings;
  // Paper defaults to white when it can't be parsed. A missing or translucent background is
  // replaced by the paper colour.
  const Rgb paper = colorToRgb(doc.paper, options.theme).value_or(Rgb{255, 255, 255});
  const Rgb background = paintableColor(doc.background, options.theme).value_or(paper);
  const GifTiming timing = gifTiming(diagram);
  const double longest = std::max(doc.viewBox.w, doc.viewBox.h);
  // Scales down only, never up, so the longest side fits `kMaxGifSide`. For example, with a
  // 2000×1000 view box and a limit of 800, the factor 0.4 gives 800×400; each side stays at least
  // 1 pixel.
  const double factor = longest > kMaxGifSide ? kMaxGifSide / longest : 1;
  out.width = std::max(1, static_cast<int>(std::lround(doc.viewBox.w * factor)));
  out.height = std::max(1, static_cast<int>(std::lround(doc.viewBox.h * factor)));
  out.frames = timing.frames;
  try {
    GifWriter writer(out.width, out.height);
    for (int k = 0; k < timing.frames; ++k) {
      // Phase is k/frames, in [0, 1), so the loop doesn't repeat its first frame: 4 frames give 0,
      // 0.25, 0.5 and 0.75. Time is phase × loopSeconds, and each frame freezes and re-parses the
      // SVG.
      const double phase = static_cast<double>(k) / timing.frames;
      const AnimationFrame frame{false, phase, pulseValue(phase), phase * timing.loopSeconds};
      const SvgPicture picture(freezeExportFrame(doc.svg, frame));
      writer.addFrame(quantizeFrame(picture.draw(doc.viewBox, factor, out.width, out.height, background)),
                      timing.delayMs);
    }
    out.bytes = writer.finish();
  } catch (const Error& e) {
    // Callers see one of two prefixes. Messages already starting with either pass through
    // unchanged. Other allocation failures become the canvas message, and everything else is
    // prefixed with "GIF capture failed: ".
    const std::string message = e.what();
    if (message.starts_with("GIF capture failed") || message.starts_with("Could not allocate canvas")) throw;
    if (message.starts_with("Could not allocate")) throw Error("Could not allocate canvas for GIF capture.");
    throw Error("GIF capture failed: " + message);
  }
  return out;
}

// ---- several tabs ----------------------------------------------------------------------------

std::string tabTitle(const Tab& tab, std::size_t index) {
  // An empty title also falls back to the 1-based "Tab N" name. A null diagram is tolerated here.
  if (tab.diagram && tab.diagram->meta.title && !tab.diagram->meta.title->empty())
    return *tab.diagram->meta.title;
  return "Tab " + std::to_string(index + 1);
}

std::string zipEntryName(std::size_t index, std::string_view title, ExportFormat format) {
  char number[24];
  // "%02zu" pads to two digits without truncating: index 0 gives "01", index 99 gives "100". The
  // 24-byte buffer holds any `size_t`.
  std::snprintf(number, sizeof number, "%02zu", index + 1);
  return std::string(number) + "-" + sanitizeFileStem(title) + "." + std::string(toString(format));
}

std::string zipFileName(std::string_view name) {
  std::string stem(name);
  std::string low = stem;
  // The lowercased copy is only used for matching, so the stem keeps its case. At most one ending
  // is removed: "a.png.zip" becomes "a.png" before sanitising.
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view ending :
       {".png", ".jpg", ".jpeg", ".webp", ".svg", ".pdf", ".gif", ".zip", ".lumbra"})
    if (low.ends_with(ending)) {
      stem.resize(stem.size() - ending.size());
      break;
    }
  return sanitizeFileStem(stem) + ".zip";
}

namespace {

// Cairo's write callback. It appends each chunk to the std::string passed as closure and always
// reports success.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Vector pages on cairo's PDF surface: 1 canvas unit = 1 CSS pixel = 0.75 point.
class VectorPdf {
public:
  // The surface starts at 1×1 points; each page sets its real size in `addPage`. `bytes_` is
  // declared before `surface_`, so it is constructed first and destroyed after the surface that
  // writes into it.
  VectorPdf(const std::optional<std::string>& title, const LocalTime& created)
      : surface_(cairo_pdf_surface_create_for_stream(appendToString, &bytes_, 1, 1), cairo_surface_destroy) {
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) throw Error("Could not start the PDF.");
    if (title) cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, title->c_str());
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Lumbra");
    char date[32];
    // The creation date is built from the `LocalTime` fields with no time zone.
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", created.year, created.month,
                  created.day, created.hour, created.minute, created.second);
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATE_DATE, date);
  }

  void addPage(const ExportDocument& doc, Theme theme) {
    // 0.75 converts CSS pixels to points: an 800×600 view box becomes a 600×450 pt page. The first
    // page's size is kept for `PdfExport`.
    const double w = doc.viewBox.w * 0.75, h = doc.viewBox.h * 0.75;
    if (pages_ == 0) first_ = {w, h};
    // The page size is set before a context is created for this page.
    cairo_pdf_surface_set_size(surface_.get(), w, h);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface_.get()), cairo_destroy);
    const SvgPicture picture(doc.svg); // with its background rectangle
    (void)theme;
    picture.drawOnto(cr.get(), doc.viewBox, 0.75);
    // Ends the page; the context's status is checked only after it.
    cairo_show_page(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw Error("Could not draw the PDF page.");
    ++pages_;
  }

  // Flushes the remaining output through `appendToString` into `bytes_`. `exportPdf` calls it only
  // once at least one page exists.
  std::string finish() {
    cairo_surface_finish(surface_.get());
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) throw Error("Could not write the PDF.");
    return std::move(bytes_);
  }
  [[nodiscard]] int pages() const { return pages_; }
  [[nodiscard]] std::pair<double, double> first() const { return first_; }

private:
  std::string bytes_;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  int pages_ = 0;
  std::pair<double, double> first_{0, 0};
};

} // namespace

PdfExport exportPdf(std::span<const Tab> tabs, const std::optional<std::string>& title,
                    const ExportOptions& options, const ExportContext& context, bool vector,
                    const LocalTime& created, const ExportControl& control) {
  PdfExport out;
  std::vector<PdfImagePage> pages;
  std::optional<VectorPdf> vectorPdf;
  if (vector) vectorPdf.emplace(title, created);
  std::optional<std::string> nothing;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    // Checking before and after each tab lets a stop land before the progress report and right
    // after the heavy work.
    check(control);
    if (control.progress) control.progress({i, tabs.size(), tabTitle(tabs[i], i)});
    try {
      if (vector) {
        const ExportDocument doc =
            prepareExportDocument(*tabs[i].diagram, ExportFormat::Pdf, options, context);
        append(out.warnings, doc.warnings);
        vectorPdf->addPage(doc, options.theme);
      } else {
        Rasterized r = rasterize(*tabs[i].diagram, ExportFormat::Pdf, options, context);
        append(out.warnings, r.warnings);
        const int dpi = dpiForScale(r.size.scale);
        // Points come from pixels × 72 / dpi, so 1920 px at 192 dpi gives 720 pt. Only the first
        // page sets the size.
        if (pages.empty()) out.width = r.size.width * 72.0 / dpi, out.height = r.size.height * 72.0 / dpi;
        std::string rgb = rgbBytes(r.pixels);
        r.pixels = {};
        pages.push_back(pdfImagePage(r.size.width, r.size.height, dpi, std::move(rgb)));
      }
    } catch (const NothingToExport& e) {
      // Only the last tab's nothing-to-export message is kept, and the loop moves on to the next
      // tab.
      nothing = e.what();
    }
    check(control);
  }
  // The vector file is only finished when a page was added, so an empty PDF is never written.
  if (vector) {
    out.pages = vectorPdf->pages();
    if (out.pages > 0) {
      std::tie(out.width, out.height) = vectorPdf->first();
      out.bytes = vectorPdf->finish();
    }
  } else {
    out.pages = static_cast<int>(pages.size());
    if (!pages.empty()) out.bytes = writeImagePdf(pages, {title, created});
  }
  // With several tabs the generic message wins. With one tab its own message is used, else
  // `kNothingOnCanvas`.
  if (out.pages == 0)
    throw NothingToExport(tabs.size() > 1 ? std::string(kEveryTabEmpty)
                                          : nothing.value_or(std::string(kNothingOnCanvas)));
  return out;
}

ZipExport exportZip(std::span<const Tab> tabs, ExportFormat format, const ExportOptions& options,
                    const ExportContext& context, const LocalTime& created, const ExportControl& control) {
  ZipExport out;
  // Every entry is a whole-diagram export with no id selection, whatever area the options asked
  // for.
  ExportOptions each = options;
  each.area = ExportArea::Diagram;
  each.ids.clear();
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    check(control);
    const std::string title = tabTitle(tabs[i], i);
    if (control.progress) control.progress({i, tabs.size(), title});
    try {
      ZipEntry entry;
      ExportFormat actual = format;
      switch (format) {
      case ExportFormat::Svg: {
        SvgExport svg = exportSvg(tabs[i], each, context);
        append(out.warnings, svg.warnings);
        entry.data = std::move(svg.text);
        break;
      }
      case ExportFormat::Pdf: {
        // PDF entries are always raster and titled by their tab. No control is passed, so the
        // inner call neither reports progress nor stops.
        PdfExport pdf =
            exportPdf(std::span(&tabs[i], 1), tabTitle(tabs[i], i), each, context, false, created);
        append(out.warnings, pdf.warnings);
        entry.data = std::move(pdf.bytes);
        break;
      }
      case ExportFormat::Gif: {
        GifExport gif = exportGif(tabs[i], each, context);
        append(out.warnings, gif.warnings);
        entry.data = std::move(gif.bytes);
        break;
      }
      default: {
        RasterExport raster = exportRaster(tabs[i], format, each, context);
        append(out.warnings, raster.warnings);
        // Taking the written format makes a WebP that fell back to PNG get a ".png" name.
        actual = raster.format;
        entry.data = std::move(raster.bytes);
      }
      }
      entry.name = zipEntryName(i, title, actual);
      out.names.push_back(entry.name);
      entries.push_back(std::move(entry));
    } catch (const NothingToExport&) {
      // Empty tabs are left out.
    }
    check(control);
  }
  if (entries.empty()) throw NothingToExport(std::string(kEveryTabEmpty));
  out.entries = static_cast<int>(entries.size());
  out.bytes = writeZip(entries, created);
  return out;
}

} // namespace lumbra
