// Setting a shape's box with propagation to group members and container children, the icon
// anchor of containers, and the group refit the store runs after every change.
#pragma once

#include "geometry/primitives.hpp"

#include <functional>
#include <string_view>

namespace lumbra {

/// A requested box; absent parts keep the shape's value.
struct BoxRequest {
  std::optional<double> x = {}, y = {}, w = {}, h = {};
};

struct BoxSetResult {
  PatchList patches; // the shape's own patch first
  double dx = 0, dy = 0;
  IdSet translated; // ids whose patch only moved them
};

/// Sets the box of `shape` (one of `shapes`): groups fit their members into the new box minus the
/// padding, containers move their children and grow to enclose them, text shapes switch to a fixed
/// width or a minimum height. With `propagate` false only the shape itself is patched.
[[nodiscard]] BoxSetResult setShapeBox(const Shape& shape, const BoxRequest& request,
                                       ShapeView shapes, bool propagate = true);

/// Where a container's anchored icon of size (w, h) sits for the container box and `iconAnchor`.
[[nodiscard]] Point iconAnchorPosition(const Box& container, double iconW, double iconH,
                                       std::string_view position);

/// The `iconAnchor` of a container ("top-left" when absent or not a string).
[[nodiscard]] std::string iconAnchorOf(const Shape& container);

/// Bounds of a connector for the group refit (resolved ends and waypoints), or nothing.
using ConnectorBounds = std::function<std::optional<Box>(const Connector&)>;

/// Groups deepest first: each becomes the union of its direct non-group children and the
/// connectors it owns, grown by the padding. Groups with neither are left alone. Patches only
/// groups whose box changes.
[[nodiscard]] PatchList refitGroups(ShapeView shapes,
                                    ConnectorView connectors,
                                    const ConnectorBounds& connectorBounds);

} // namespace lumbra
