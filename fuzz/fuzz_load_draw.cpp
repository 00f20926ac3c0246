// Loads arbitrary bytes as a .lumbra file, then draws every tab (shapes and connectors), routes
// every connector and asks for the shape and the connector under points in and around every
// shape. Whatever loads must draw, route and hit-test without a fault or a runaway allocation.
#include "connectors/drawing.hpp"
#include "connectors/routing.hpp"
#include "geometry/hit_index.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/lumbra_file.hpp"
#include "render/diagram_svg.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Workspace ws;
  try {
    ws = readWorkspaceText(text);
  } catch (const Error&) {
    return 0;
  }
  for (const auto& tab : ws.tabs) {
    const Diagram& d = *tab.diagram;
    DiagramSvgOptions options;
    options.overlays.push_back([](const Diagram& diagram, const RenderContext&) {
      return diagramConnectorsSvg(diagram, LayerMode::Both);
    });
    try {
      (void)renderDiagramSvg(d, options);
    } catch (const Error&) {
      // "Nothing to render" for a diagram without anything drawn.
    }
    const ShapeLookup lookup = buildLookup(d.shapes);
    for (const auto& c : d.connectors)
      if (auto ends = routeEndsWithMarkers(*c, lookup)) (void)routePoints(*c, *ends);
    const HitIndex index(d.shapes);
    for (const auto& s : d.shapes) {
      for (const Point p : {Point{s->x + s->w / 2, s->y + s->h / 2}, Point{s->x - 1, s->y - 1},
                            Point{s->x + s->w, s->y + s->h}}) {
        (void)index.hit(p);
        (void)connectorAt(p, d.connectors, lookup, 1);
      }
    }
  }
  return 0;
}
