// A whole diagram as one SVG document, as the canvas shows it: the shared definitions (prism
// gradients, notes glow), the paper, every visible shape in drawing order, and the layers that
// other renderers plug in (connectors). Used by the `lumbra render` preview; the exporters build
// on the same pieces.
#pragma once

#include "render/render_cache.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

/// A layer drawn over the shapes (connectors), given the diagram and the shape context.
using DiagramLayer = std::function<std::string(const Diagram&, const RenderContext&)>;

struct DiagramSvgOptions {
  Theme theme = Theme::Dark;
  LayerMode layers = LayerMode::Both;
  bool reducedMotion = false;
  /// Animations frozen at the export frame (gradients at 35 units, pulse opacity 1), for raster
  /// output and still exports.
  bool freeze = false;
  /// `var(--token)` references replaced by the theme's values (self-contained output); the
  /// token style sheet is written either way.
  bool resolveTokens = true;
  double margin = 40;
  const RenderHooks* hooks = nullptr;
  std::vector<DiagramLayer> overlays; // drawn after the shapes, in order
  /// Only these shapes and connectors (an exported selection); every visible one when null. The
  /// layers receive the diagram with its connectors narrowed to the set and every shape kept, so
  /// that connector ends still resolve.
  const IdSet* only = nullptr;
};

struct DiagramSvg {
  std::string text;
  Box viewBox;
};

/// A diagram's drawing without a root element, for documents that frame it their own way.
/// Token references and animations are left as drawn (see `renderDiagramSvg` for both).
struct DiagramDrawing {
  std::string defs;    // the shared definitions: children of a `defs` element
  std::string content; // the shapes in drawing order, then the layers
  /// Where ink may lie: shape boxes with room for outside captions, connector ends and
  /// waypoints; text that runs further is not covered. Nothing when nothing is drawn.
  std::optional<Box> extent;
};
[[nodiscard]] DiagramDrawing drawDiagram(const Diagram& diagram, const DiagramSvgOptions& options,
                                         ShapeRenderCache* cache = nullptr);

/// Throws `Error` "Nothing to render - the diagram is empty." when no shape or layer draws anything.
[[nodiscard]] DiagramSvg renderDiagramSvg(const Diagram& diagram, const DiagramSvgOptions& options,
                                          ShapeRenderCache* cache = nullptr);

} // namespace lumbra
