// Where the drawing of an export document lies, measured on its markup without drawing it: each
// shape and connector element contributes the box of its geometry, widened by what its paint can
// reach past that box (its bleed).
#pragma once

#include "geometry/primitives.hpp"

#include <optional>
#include <string_view>

namespace lumbra {

/// The union of the boxes of the elements marked `data-shape-id` or `data-connector-id` in
/// `content` (the outermost such element counts; transforms applied). An element's box is the
/// union of its rectangles, circles, ellipses, lines, polygons, paths (curves to their extremes),
/// texts (laid out from their anchor and baseline with the bundled faces), pictures and nested
/// drawings; a group clipped by a rectangle counts only the part of its content inside it. Each box
/// is widened by the element's bleed: half the largest stroke width of its stroked parts, half the
/// largest `markerWidth`/`markerHeight` of the markers it uses, 3, 4 more when a filter applies,
/// and twice the largest `blur(…)` radius of its inline styles. Markers and clip paths may be
/// defined in `content` or in `defs`. Nothing when no element has a box.
[[nodiscard]] std::optional<Box> contentBounds(std::string_view content, std::string_view defs = {});

} // namespace lumbra
