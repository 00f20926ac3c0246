// The arrange commands: lay out in a row or column, the six aligns, the two distributes and the
// three matches. They move and scale the selected shapes (with their descendants) and let the
// connectors whose shapes moved together follow.
#pragma once

#include "geometry/primitives.hpp"

#include <string_view>

namespace lumbra {

/// Maps p to (x + (p.x − x)·sx + tx, y + (p.y − y)·sy + ty).
struct ArrangeTransform {
  double x = 0, y = 0, sx = 1, sy = 1, tx = 0, ty = 0;
  [[nodiscard]] Point apply(Point p) const { return {x + (p.x - x) * sx + tx, y + (p.y - y) * sy + ty}; }
  /// Same factors and the same net offsets tx + x·(1 − sx), ty + y·(1 − sy).
  [[nodiscard]] bool equivalent(const ArrangeTransform& o) const;
};

struct ArrangeResult {
  PatchList patches;                    // one per changed shape, in the order first touched
  std::vector<ConnectorPtr> connectors; // the same pointers where nothing changed
  bool connectorsChanged = false;
};

/// "layout-row", "layout-column", "align-left", "align-center", "align-right", "align-top",
/// "align-middle", "align-bottom", "distribute-horizontal", "distribute-vertical",
/// "match-width", "match-height", "match-size".
[[nodiscard]] bool isArrangeCommand(std::string_view command);

/// Runs an arrange command over the selection (ids in selection order). The gap (layout only)
/// defaults to 24 and is clamped to 0..500. Too few eligible shapes or an unknown command change
/// nothing.
[[nodiscard]] ArrangeResult arrange(ShapeView shapes,
                                    ConnectorView connectors,
                                    std::span<const std::string> selected, std::string_view command,
                                    LayerMode mode, std::optional<double> gap = std::nullopt);

} // namespace lumbra
