/*
 * Runs `lumbra export` in two phases. First every argument is parsed and range-checked. Then the
 * container (a ZIP, a multi-page PDF or one file) and the picture format are settled from --format
 * and OUT's extension, and options that do not fit that format are refused. Only after that is the
 * input read, the tabs chosen with findTab, and one exporter picked by container and format.
 * Argument problems return 2, read or encode failures return 1, and OUT is written only once all
 * its bytes exist.
 */
#include "cli/export_command.hpp"

#include "cli/commands.hpp"
#include "cli/import_command.hpp"
#include "cli/render_command.hpp"
#include "io/export.hpp"
#include "io/export_source.hpp"
#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/number_format.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

namespace lumbra::cli {

namespace {

// Printed after every argument problem, below the one-line reason given to usage.
constexpr std::string_view kUsage =
    "Usage: lumbra export FILE -o OUT [options]\n"
    "  --format F        png, jpg, webp, svg, pdf, gif or zip (default: from OUT's extension)\n"
    "  --tab N           the tab: its position (1 = first) or its id; default the active tab\n"
    "  --all-tabs        every tab: a ZIP of images (OUT.zip), or one PDF page per tab (OUT.pdf)\n"
    "  --scale S         output pixels per canvas unit, 0.1-16 (default 2)\n"
    "  --padding P       margin around the diagram in canvas units, 0-400 (default 24)\n"
    "  --theme T         light or dark (default dark)\n"
    "  --background B    paper, transparent, white or a colour such as #ffcc00 (default paper)\n"
    "  --quality Q       JPEG and WebP quality, 0.5-1 or 50-100 (default 0.92)\n"
    "  --embed-source    carry the editable diagram inside PNG and SVG files\n"
    "  --vector          PDF pages as vector drawings with selectable text\n"
    "FILE is a .lumbra file, or a PNG or SVG image that carries its diagram.\n";

// Status 2 keeps a bad command line apart from a file that could not be read or encoded, which
// returns 1.
int usage(std::string_view problem) {
  std::cerr << "lumbra export: " << problem << "\n\n" << kUsage;
  return 2;
}

// The lower-cased suffix from the last dot, dot included: "Pic.PNG" gives ".png". It is empty when
// there is no dot or the last dot lies in a directory name: "out/a.b/file" has its dot before the
// last slash and gives "".
std::string extensionOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return asciiLower(path.substr(dot));
}

// Only the diagram text embedded in the image is used, parsed like a .lumbra file. An image
// without one throws, and the message names the option that would have kept it.
Workspace workspaceFromImage(std::string_view bytes) {
  auto source = readEmbeddedSource(bytes);
  if (!source) throw Error("The image carries no diagram (export it with --embed-source to keep one).");
  return readWorkspaceText(*source, documentContext());
}

} // namespace

// readInputWorkspace takes the first reader whose list holds the extension, so the order of these
// entries decides any overlap.
std::vector<InputReader> inputReaders() {
  return {InputReader{{".png", ".svg"}, workspaceFromImage},
          InputReader{{".mmd", ".mermaid"}, mermaidWorkspace}};
}

// The whole file is read before the extension is matched, so a missing file throws first. The
// extension is lower-cased before the comparison, so reader extensions must be stored in lower
// case. A file with no matching or no extension at all goes to the .lumbra text reader.
Workspace readInputWorkspace(const std::string& path, std::span<const InputReader> readers) {
  const std::string bytes = readWholeFile(path);
  const std::string ext = extensionOf(path);
  for (const auto& reader : readers)
    if (std::find(reader.extensions.begin(), reader.extensions.end(), ext) != reader.extensions.end())
      return reader.read(bytes);
  return readWorkspaceText(bytes, documentContext());
}

// With an empty `which`, the active tab is returned, else the first tab; the result is null only
// when the workspace has no tabs. A non-empty `which` is matched against ids first, so a tab whose
// id is "2" wins over the second tab.
const Tab* findTab(const Workspace& ws, std::string_view which) {
  if (which.empty()) {
    for (const auto& t : ws.tabs)
      if (t.id == ws.activeTabId) return &t;
    return ws.tabs.empty() ? nullptr : &ws.tabs.front();
  }
  for (const auto& t : ws.tabs)
    if (t.id == which) return &t;
  // A position must be a whole number from 1 to the tab count: with three tabs, "3" gives tabs[2],
  // while "1.5" fails the floor test and "4" is out of range.
  if (auto n = parseDecimal(which);
      n && *n >= 1 && *n <= static_cast<double>(ws.tabs.size()) && *n == std::floor(*n))
    return &ws.tabs[static_cast<std::size_t>(*n) - 1];
  return nullptr;
}

// The default readers are built once per call and outlive the inner run, which only borrows them
// through the span.
int runExport(std::span<const std::string_view> args) {
  const auto readers = inputReaders();
  return runExport(args, readers);
}

int runExport(std::span<const std::string_view> args, std::span<const InputReader> readers) {
  std::string_view file, out, tab;
  std::optional<std::string> formatName;
  bool allTabs = false, vector = false, tabGiven = false, qualityGiven = false;
  ExportOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Consumes the following argument by advancing i. At the end of the list it returns nothing
    // and leaves i alone, so the option's check reports the missing value.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // A value that parses but is not finite counts as no number, so every range check below sees a
    // real value.
    auto number = [&]() -> std::optional<double> {
      auto v = value();
      auto d = v ? parseDecimal(*v) : std::nullopt;
      if (d && !std::isfinite(*d)) return std::nullopt;
      return d;
    };
    if (a == "-o" || a == "--output") {
      auto v = value();
      // An empty name is refused here because `out.empty()` later means that -o was never given.
      if (!v || v->empty()) return usage("-o needs a file name");
      out = *v;
    } else if (a == "--format") {
      auto v = value();
      if (!v) return usage("--format needs png, jpg, webp, svg, pdf, gif or zip");
      // The lower-cased name is kept. "zip" names the container and has no ExportFormat, so it
      // passes the check on its own.
      formatName = asciiLower(*v);
      if (*formatName != "zip" && !parseExportFormat(*formatName))
        return usage("unknown format " + std::string(*v) + " (png, jpg, webp, svg, pdf, gif or zip)");
    } else if (a == "--tab") {
      auto v = value();
      if (!v) return usage("--tab needs a number or a tab id");
      tab = *v;
      // Tracked apart from `tab`, since `--tab ""` leaves tab empty yet must still clash with
      // --all-tabs.
      tabGiven = true;
    } else if (a == "--all-tabs") {
      allTabs = true;
    } else if (a == "--scale") {
      auto d = number();
      if (!d || *d < kMinExportScale || *d > kMaxExportScale)
        return usage("--scale is a number from 0.1 to 16");
      options.scale = *d;
    } else if (a == "--padding") {
      auto d = number();
      if (!d || *d < 0 || *d > 400) return usage("--padding is a number from 0 to 400");
      // Padding is rounded to whole canvas units: 12.6 becomes 13.
      options.padding = std::round(*d);
    } else if (a == "--theme") {
      auto v = value();
      if (!v || !parseTheme(*v)) return usage("--theme is light or dark");
      options.theme = *parseTheme(*v);
    } else if (a == "--background") {
      auto v = value();
      if (!v || v->empty()) return usage("--background needs paper, transparent, white or a colour");
      const std::string b = asciiLower(*v);
      // The colour is checked with the theme set by earlier arguments. The keywords are stored
      // lower-cased, while a colour is stored exactly as typed.
      if (b != "paper" && b != "transparent" && b != "white" && !colorToRgb(*v, options.theme))
        return usage(
            "--background takes paper, transparent, white or a colour such as #ffcc00 or rgb(255, 204, 0); "
            "not " +
            std::string(*v));
      options.background = b == "paper" || b == "transparent" || b == "white" ? b : std::string(*v);
    } else if (a == "--quality") {
      auto d = number();
      // A value above 1 is read as a percentage: 92 becomes 0.92, 101 becomes 1.01 and then fails
      // the range check, and 1 stays 1.
      if (d && *d > 1) *d /= 100; // a percentage
      if (!d || *d < 0.5 || *d > 1) return usage("--quality is a number from 0.5 to 1 (or 50 to 100)");
      options.quality = *d;
      qualityGiven = true;
    } else if (a == "--embed-source") {
      options.embedSource = true;
    } else if (a == "--vector") {
      vector = true;
    } else if (a.starts_with('-') && a != "-") {
      return usage("unknown option " + std::string(a));
    } else if (!file.empty()) {
      return usage("export takes one FILE");
    } else {
      file = a;
    }
  }
  if (file.empty()) return usage("export needs a FILE");
  if (out.empty()) return usage("export needs -o OUT");
  if (tabGiven && allTabs) return usage("--tab and --all-tabs exclude each other");

  // The container (a ZIP of every tab) and the format of each picture.
  const std::string outExt = extensionOf(out);
  // With no --format, OUT ending in .zip selects the container. Any explicit format other than zip
  // turns the container off, whatever OUT is called.
  bool zip = formatName == "zip" || (!formatName && outExt == ".zip");
  std::optional<ExportFormat> format;
  if (formatName && *formatName != "zip") format = parseExportFormat(*formatName);
  // The format comes from an explicit name first, else from OUT's extension without its dot. A
  // .zip extension names the container, not the pictures.
  if (!format && !outExt.empty() && outExt != ".zip") format = parseExportFormat(outExt.substr(1));
  if (!format) {
    if (!zip) return usage("cannot tell the format from " + std::string(out) + "; use --format");
    // A ZIP with no picture format holds PNGs: `-o all.zip` gives PNG pictures, while `--format
    // zip -o tabs.jpg` gives JPEGs under the name tabs.jpg.
    format = ExportFormat::Png;
  }
  // A ZIP always holds every tab, even when --all-tabs was not given.
  if (zip) allTabs = true;
  // Every tab as PDF without a ZIP becomes one PDF with a page per tab. Any other all-tabs export
  // needs a ZIP: `--all-tabs -o out.png` is refused here with a request to name OUT.zip.
  if (allTabs && *format == ExportFormat::Pdf && !zip) {
    // one PDF page per tab
  } else if (allTabs) {
    zip = true;
    if (*format == ExportFormat::Gif)
      return usage("--all-tabs does not make animated GIFs; export one --tab at a time");
    // An explicit --format zip names the container itself, whatever OUT is called.
    if (outExt != ".zip" && formatName != "zip")
      return usage("every tab goes into a ZIP archive: name the output OUT.zip");
  }
  // These checks run after the format is final, so a format taken from OUT's extension is checked
  // as strictly as an explicit --format.
  if (vector && *format != ExportFormat::Pdf) return usage("--vector applies to PDF output");
  if (options.embedSource && *format != ExportFormat::Png && *format != ExportFormat::Svg)
    return usage("--embed-source applies to PNG and SVG output");
  if (qualityGiven && *format != ExportFormat::Jpg && *format != ExportFormat::Webp)
    return usage("--quality applies to JPEG and WebP output");

  ExportContext context;
  // The export uses the same hook object that `lumbra render` fills.
  context.hooks = &renderHooks();
  ExportControl control;
  try {
    const Workspace ws = readInputWorkspace(std::string(file), readers);
    std::vector<Tab> tabs;
    if (allTabs) {
      // Tabs are copied in workspace order, and the ZIP entries and PDF pages follow that order.
      tabs = ws.tabs;
    } else {
      const Tab* chosen = findTab(ws, tab);
      if (!chosen) {
        // An unknown tab is a fact about the file, not the command line, so it returns 1 and not
        // usage's 2.
        std::cerr << file << ": no tab " << tab << " (the workspace has " << ws.tabs.size() << ")\n";
        return 1;
      }
      tabs.push_back(*chosen);
    }
    // Progress lines are printed only when there is more than one tab.
    if (tabs.size() > 1)
      control.progress = [](const ExportProgress& p) {
        std::cerr << "[lumbra export] tab " << p.index + 1 << " of " << p.count << ": " << p.title << "\n";
      };
    // One timestamp is taken for the whole export, so every page or entry carries the same time.
    const LocalTime now = localTimeNow();
    std::string bytes;
    std::vector<std::string> warnings;
    if (zip) {
      ZipExport z = exportZip(tabs, *format, options, context, now, control);
      bytes = std::move(z.bytes);
      warnings = std::move(z.warnings);
    } else if (*format == ExportFormat::Pdf) {
      // The active tab's title is used, replaced by the chosen tab's title for a single-tab PDF.
      // With --all-tabs the title stays the active tab's, and a chosen tab without a title keeps
      // the active one.
      const Tab* active = findTab(ws, {});
      std::optional<std::string> title;
      if (active && active->diagram->meta.title) title = *active->diagram->meta.title;
      if (!allTabs && tabs.front().diagram->meta.title) title = *tabs.front().diagram->meta.title;
      PdfExport pdf = exportPdf(tabs, title, options, context, vector, now, control);
      bytes = std::move(pdf.bytes);
      warnings = std::move(pdf.warnings);
    } else if (*format == ExportFormat::Svg) {
      // Here tabs holds exactly one tab: any multi-tab case was sent to the ZIP or PDF branch
      // above.
      SvgExport svg = exportSvg(tabs.front(), options, context);
      bytes = std::move(svg.text);
      warnings = std::move(svg.warnings);
    } else if (*format == ExportFormat::Gif) {
      GifExport gif = exportGif(tabs.front(), options, context);
      bytes = std::move(gif.bytes);
      warnings = std::move(gif.warnings);
    } else {
      RasterExport raster = exportRaster(tabs.front(), *format, options, context);
      // Bytes of another format than the one asked for are refused, so OUT never holds a format
      // its name does not say.
      if (raster.format != *format) {
        std::cerr << file << ": "
                  << "could not encode " << toString(*format) << "\n";
        return 1;
      }
      bytes = std::move(raster.bytes);
      warnings = std::move(raster.warnings);
    }
    // Warnings are printed before the write, so they show even if writing OUT fails.
    for (const auto& w : warnings) std::cerr << "[lumbra export] " << w << "\n";
    // Reached only after encoding has succeeded; any Error thrown before it leaves OUT untouched.
    writeFileAtomically(std::string(out), bytes);
  } catch (const Error& e) {
    // A read, parse, encode or write failure is reported against the input file name with status
    // 1.
    std::cerr << file << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace lumbra::cli
