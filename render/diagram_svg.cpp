/*
 * Draws a diagram in two stages: `drawDiagram` filters the visible shapes, renders them through a
 * shape cache, appends the overlay layers and measures the extent, and `renderDiagramSvg` wraps
 * that drawing in a root svg element sized to the extent plus a margin. The context is read-only
 * and SVG-only, for output to files and rasterisers.
 */
#include "render/diagram_svg.hpp"

#include "model/error.hpp"
#include "render/svg_p.hpp"

#include <algorithm>

namespace lumbra {

namespace {

// Room for captions placed outside a shape's box.
Box drawnBounds(const Shape& s) {
  // A rotated box at (0, 0) of 100 by 50 with the default font size 18 becomes (-8, -35) of 116 by
  // 120: 8 units of padding plus one and a half lines above and below.
  Box b = rotatedBoundingBox(s);
  const double F = s.fontSize.value_or(18);
  return {b.x - 8, b.y - 1.5 * F - 8, b.w + 16, b.h + 3 * F + 16};
}

} // namespace

DiagramDrawing drawDiagram(const Diagram& diagram, const DiagramSvgOptions& options, ShapeRenderCache* cache) {
  std::vector<ShapePtr> visible;
  visible.reserve(diagram.shapes.size());
  for (const auto& s : diagram.shapes)
    if (shapeVisible(*s, options.layers) && (!options.only || options.only->contains(s->id))) visible.push_back(s);

  RenderContext ctx;
  ctx.theme = options.theme;
  ctx.assets = diagram.assets ? diagram.assets->get() : nullptr;
  ctx.animate = prismAnimationAllowed(diagram.shapes, options.reducedMotion);
  ctx.readOnly = true;
  ctx.svgOnly = true; // a document for files and rasterisers, never the live canvas
  ctx.hooks = options.hooks;

  ShapeRenderCache local;
  // Without a caller's cache, a local one serves this call only, so nothing is reused between
  // calls.
  const auto fragments = (cache ? *cache : local).render(visible, ctx);

  DiagramDrawing out;
  for (const auto& f : fragments) out.content += *f.svg;
  std::vector<ConnectorPtr> connectors;
  if (options.only) {
    Diagram narrowed = diagram;
    for (const auto& c : diagram.connectors)
      if (options.only->contains(c->id)) connectors.push_back(c);
    narrowed.connectors = ConnectorList(connectors);
    for (const auto& layer : options.overlays)
      if (layer) out.content += layer(narrowed, ctx);
  } else {
    connectors = diagram.connectors.toVector();
    for (const auto& layer : options.overlays)
      if (layer) out.content += layer(diagram, ctx);
  }
  // When nothing is drawn, defs and extent stay empty, which `renderDiagramSvg` turns into its
  // error.
  if (out.content.empty()) return out;
  out.defs = prismGradientDefinitions(!ctx.animate) + notesGlowFilter();

  std::optional<Box> bounds;
  for (const auto& s : visible) bounds = bounds ? unionBox(*bounds, drawnBounds(*s)) : drawnBounds(*s);
  // With no shapes passed, `diagramBounds` measures only the connectors.
  if (auto all = diagramBounds({}, connectors)) bounds = bounds ? unionBox(*bounds, *all) : *all;
  out.extent = bounds;
  return out;
}

DiagramSvg renderDiagramSvg(const Diagram& diagram, const DiagramSvgOptions& options,
                            ShapeRenderCache* cache) {
  const DiagramDrawing drawing = drawDiagram(diagram, options, cache);
  // The extent is also absent when layers draw ink but no shape is visible and no connector has
  // bounds.
  if (!drawing.extent || drawing.content.empty()) throw Error("Nothing to render - the diagram is empty.");
  const Box& bounds = *drawing.extent;
  const double m = options.margin;
  // Rounds outward: bounds (10.5, -3.2) of 100.3 by 50 with margin 40 give a view of (-30, -44) of
  // 181 by 130.
  const Box view{std::floor(bounds.x - m), std::floor(bounds.y - m), std::ceil(bounds.w + 2 * m),
                 std::ceil(bounds.h + 2 * m)};

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  svg::attr(out, "width", view.w);
  svg::attr(out, "height", view.h);
  svg::attr(out, "viewBox",
            svg::num(view.x) + " " + svg::num(view.y) + " " + svg::num(view.w) + " " + svg::num(view.h));
  out += " font-family=\"var(--font-body)\" font-size=\"13\" color=\"var(--ink)\">";
  out += "<style data-lumbra-tokens=\"\">" + themeTokenCss(options.theme) + "</style>";
  out += "<defs>" + drawing.defs + "</defs>";
  out += "<rect";
  svg::attr(out, "x", view.x);
  svg::attr(out, "y", view.y);
  svg::attr(out, "width", view.w);
  svg::attr(out, "height", view.h);
  out += " fill=\"var(--paper)\"/>";
  out += "<g data-lumbra-content=\"\">";
  out += drawing.content;
  out += "</g></svg>";
  // Animations are frozen before tokens are resolved.
  if (options.freeze) out = freezeAnimations(out, kPrismStaticPhase, 1);
  if (options.resolveTokens) out = resolveThemeTokens(out, options.theme);
  return {std::move(out), view};
}

} // namespace lumbra
