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
};

struct DiagramSvg {
  std::string text;
  Box viewBox;
};

/// Throws `Error` "Nothing to render - the diagram is empty." when no shape or layer draws anything.
[[nodiscard]] DiagramSvg renderDiagramSvg(const Diagram& diagram, const DiagramSvgOptions& options,
                                          ShapeRenderCache* cache = nullptr);

} // namespace lumbra
