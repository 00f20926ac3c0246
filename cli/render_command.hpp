// `lumbra render FILE [--tab N] [--theme light|dark] [--scale S] -o OUT.svg|OUT.png`: the diagram
// as the canvas shows it (shapes, then connectors), written as SVG or rasterised to PNG. A
// preview ahead of the export.
#pragma once

#include "render/diagram_svg.hpp"

#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace lumbra::cli {

int runRender(std::span<const std::string_view> args);

/// Further layers drawn by `lumbra render` and `lumbra export` over the shapes and connectors.
void addRenderOverlay(DiagramLayer layer);
[[nodiscard]] const std::vector<DiagramLayer>& renderOverlays();

/// The notation and rack delegates and other facilities the commands hand to the renderer.
[[nodiscard]] RenderHooks& renderHooks();

/// An SVG document as PNG bytes (librsvg + cairo) at `scale` pixels per unit; throws `Error`.
[[nodiscard]] std::string rasterizeSvgToPng(std::string_view svg, double scale);

} // namespace lumbra::cli
