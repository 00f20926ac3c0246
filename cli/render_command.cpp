#include "cli/render_command.hpp"

#include "cli/import_command.hpp"
#include "connectors/drawing.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/number_format.hpp"
#include "render/shape_render.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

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

std::vector<DiagramLayer>& overlays() {
  static std::vector<DiagramLayer> layers;
  return layers;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

} // namespace

void addRenderOverlay(DiagramLayer layer) { overlays().push_back(std::move(layer)); }

RenderHooks& renderHooks() {
  static RenderHooks hooks;
  return hooks;
}

std::string rasterizeSvgToPng(std::string_view svg, double scale) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error),
      g_object_unref);
  if (!handle) {
    std::string message = error ? error->message : "unreadable SVG";
    if (error) g_error_free(error);
    throw Error("Could not read the drawing: " + message);
  }
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h))
    throw Error("The drawing has no size.");
  const int pw = std::max(1, static_cast<int>(std::ceil(w * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(h * scale)));
  // Bound the pixel buffer: a huge diagram at a large scale would otherwise exhaust memory.
  if (static_cast<double>(pw) * ph > 400e6)
    throw Error("The picture would be too large; use a smaller --scale.");
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  const RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
    std::string message = error ? error->message : "rendering failed";
    if (error) g_error_free(error);
    throw Error("Could not draw the picture: " + message);
  }
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS)
    throw Error("Could not encode the PNG.");
  return png;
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
  const bool png = endsWith(out, ".png");
  if (!png && !endsWith(out, ".svg")) return usage("the output name must end in .svg or .png");

  try {
    // Mermaid text is laid out as a one-tab workspace and drawn in the same run.
    const std::string text = readWholeFile(std::string(file));
    const Workspace ws = isMermaidName(file) ? mermaidWorkspace(text) : readWorkspaceText(text);
    const Tab* chosen = nullptr;
    if (tab.empty()) {
      for (const auto& t : ws.tabs)
        if (t.id == ws.activeTabId) chosen = &t;
    } else {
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
      if (!shape->src || shape->src->empty() || shape->src->starts_with("asset:")) continue;
      if (isEmbeddedPicture(*shape->src)) continue;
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
      const auto paintOf = [&ctx](const Connector& c) {
        ConnectorPaint paint;
        if (c.stroke) {
          const RenderHooks* hooks = ctx.hooks;
          paint.stroke = hooks && hooks->colorToken ? hooks->colorToken(*c.stroke) : *c.stroke;
        }
        return paint;
      };
      std::string svg = diagramConnectorsSvg(d, LayerMode::Both, paintOf);
      bool animated = false;
      for (const auto& c : d.connectors) animated = animated || isAnimated(*c);
      if (animated) svg = "<style>" + std::string(flowAnimationCss()) + "</style>" + svg;
      return svg;
    });
    for (const auto& layer : overlays()) options.overlays.push_back(layer);
    const DiagramSvg drawn = renderDiagramSvg(*chosen->diagram, options);
    writeFileAtomically(std::string(out), png ? rasterizeSvgToPng(drawn.text, scale) : drawn.text);
  } catch (const Error& e) {
    std::cerr << file << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

} // namespace lumbra::cli
