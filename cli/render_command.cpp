/*
 * Runs `lumbra render`, which draws one tab as SVG, or as PNG by rasterising that same SVG. The
 * input may be a .lumbra workspace or Mermaid text laid out as one tab. Pictures that are
 * referenced but not embedded are warned about and left out. The connector layer is drawn over the
 * shapes, followed by every overlay added with addRenderOverlay. The overlay list and the
 * RenderHooks object are process-wide, and `lumbra export` reads them too, so both must be filled
 * before a command runs.
 */
#include "cli/render_command.hpp"

#include "cli/commands.hpp"
#include "cli/import_command.hpp"
#include "connectors/drawing.hpp"
#include "io/export_document.hpp"
#include "io/export_raster.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/number_format.hpp"
#include "render/shape_render.hpp"

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace lumbra::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: lumbra render FILE [--tab N] [--theme light|dark] [--scale S] -o OUT.svg|OUT.png\n"
    "  FILE        a .lumbra workspace, or Mermaid text (.mmd, .mermaid) laid out as one tab\n"
    "  --tab N     the tab to draw: its position (1 = first) or its id; default the active tab\n"
    "  --theme     colours of the light or dark (default) theme\n"
    "  --scale S   pixels per canvas unit of a PNG (default 1)\n";

int usage(std::string_view problem) {
  std::cerr << "lumbra render: " << problem << "\n\n" << kUsage;
  return 2;
}

// A function-local static list. It has no lock, so overlays must be added before rendering starts.
std::vector<DiagramLayer>& overlays() {
  static std::vector<DiagramLayer> layers;
  return layers;
}

// Only `s` is lower-cased, so the suffix must be given in lower case: "OUT.PNG" matches ".png".
bool endsWith(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

} // namespace

void addRenderOverlay(DiagramLayer layer) { overlays().push_back(std::move(layer)); }

// One object for the whole process, and both commands pass its address to the renderer.
RenderHooks& renderHooks() {
  static RenderHooks hooks;
  return hooks;
}

const std::vector<DiagramLayer>& renderOverlays() { return overlays(); }

std::string rasterizeSvgToPng(std::string_view svg, double scale) {
  const SvgPicture picture(svg);
  const Box view = picture.viewBox();
  // Pixel size is the view box times the scale, rounded up and at least 1: a 300.2 by 100 view box
  // at scale 2 gives 601 by 200 pixels.
  const double width = std::max(1.0, std::ceil(view.w * scale)),
               height = std::max(1.0, std::ceil(view.h * scale));
  // Bound the pixel buffer: a huge diagram at a large scale would otherwise exhaust memory. The
  // test is made on doubles, before any conversion to int (also false for NaN).
  if (!(width * height <= 400e6)) throw Error("The picture would be too large; use a smaller --scale.");
  return encodePng(
      picture.draw(view, scale, static_cast<int>(width), static_cast<int>(height), std::nullopt));
}

int runRender(std::span<const std::string_view> args) {
  std::string_view file, out, tab;
  Theme theme = Theme::Dark;
  double scale = 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "-o" || a == "--output") {
      auto v = value();
      if (!v) return usage("-o needs a file name");
      out = *v;
    } else if (a == "--tab") {
      auto v = value();
      if (!v) return usage("--tab needs a number or a tab id");
      tab = *v;
    } else if (a == "--theme") {
      auto v = value();
      if (!v || !parseTheme(*v)) return usage("--theme is light or dark");
      theme = *parseTheme(*v);
    } else if (a == "--scale") {
      auto v = value();
      auto d = v ? parseDecimal(*v) : std::nullopt;
      // `!(*d > 0)` refuses zero, negatives and NaN in one test.
      if (!d || !(*d > 0) || *d > 16) return usage("--scale is a number above 0, at most 16");
      scale = *d;
    } else if (a.starts_with('-') && a != "-") {
      return usage("unknown option " + std::string(a));
    } else if (!file.empty()) {
      return usage("render takes one FILE");
    } else {
      file = a;
    }
  }
  if (file.empty()) return usage("render needs a FILE");
  if (out.empty()) return usage("render needs -o OUT.svg or -o OUT.png");
  // PNG or SVG is decided by OUT's suffix alone, with any case allowed.
  const bool png = endsWith(out, ".png");
  if (!png && !endsWith(out, ".svg")) return usage("the output name must end in .svg or .png");

  try {
    // Mermaid text is laid out as a one-tab workspace and drawn in the same run; text shapes are
    // sized by the bundled fonts, as in the editor.
    const std::string text = readWholeFile(std::string(file));
    const Workspace ws =
        isMermaidName(file) ? mermaidWorkspace(text) : readWorkspaceText(text, documentContext());
    const Tab* chosen = nullptr;
    if (tab.empty()) {
      // The loop does not stop at the first match, so if ids repeat, the last tab with the active
      // id is chosen. With none, the front tab is used below.
      for (const auto& t : ws.tabs)
        if (t.id == ws.activeTabId) chosen = &t;
    } else {
      // An id match comes first; only then is the value tried as a whole 1-based position, as
      // findTab does.
      for (const auto& t : ws.tabs)
        if (t.id == tab) chosen = &t;
      if (!chosen)
        if (auto n = parseDecimal(tab);
            n && *n >= 1 && *n <= static_cast<double>(ws.tabs.size()) && *n == std::floor(*n))
          chosen = &ws.tabs[static_cast<std::size_t>(*n) - 1];
      if (!chosen) {
        std::cerr << file << ": no tab " << tab << " (the workspace has " << ws.tabs.size() << ")\n";
        return 1;
      }
    }
    if (!chosen) chosen = &ws.tabs.front();
    for (const auto& shape : chosen->diagram->shapes) {
      // Shapes with no picture, an empty one, an "asset:" reference or an embedded picture are
      // skipped. Only other references, which the render leaves out, get a warning.
      if (!shape->src || shape->src->empty() || shape->src->starts_with("asset:")) continue;
      if (isEmbeddedPicture(*shape->src)) continue;
      // Long references are cut to 80 characters with an ellipsis so the warning stays on one
      // line.
      const std::string shown = shape->src->size() > 80 ? shape->src->substr(0, 80) + "…" : *shape->src;
      std::cerr << file << ": warning: shape " << shape->id << ": the picture \"" << shown
                << "\" is not embedded in the file and is left out\n";
    }
    DiagramSvgOptions options;
    options.theme = theme;
    options.freeze = png; // a still picture shows the export frame
    options.hooks = &renderHooks();
    // Connectors over the shapes, as the canvas draws them; then any other registered layers.
    options.overlays.push_back([](const Diagram& d, const RenderContext& ctx) {
      std::string svg = connectorLayer()(d, ctx);
      bool animated = false;
      for (const auto& c : d.connectors) animated = animated || isAnimated(*c);
      if (animated) svg = "<style>" + std::string(flowAnimationCss()) + "</style>" + svg;
      return svg;
    });
    // Registered layers follow the connectors in the order they were added.
    for (const auto& layer : overlays()) options.overlays.push_back(layer);
    const DiagramSvg drawn = renderDiagramSvg(*chosen->diagram, options);
    // A PNG is rasterised from the very SVG text that would be written for .svg, so both outputs
    // match.
    writeFileAtomically(std::string(out), png ? rasterizeSvgToPng(drawn.text, scale) : drawn.text);
  } catch (const Error& e) {
    std::cerr << file << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace lumbra::cli
