// What lies under the pointer on the canvas: the topmost visible shape or connector, found through
// the canvas scene's grid (a handful of items, not the whole diagram), and the group rules that
// decide which item a press on a group member stands for.
#pragma once

#include "app/canvas_scene.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumbra {

inline constexpr double kConnectorHitLoosePx = 10;
inline constexpr double kConnectorHitPrecisePx = 4;

class CanvasHits {
public:
  CanvasHits(const CanvasScene& scene, LayerMode mode, double zoom)
      : scene_(scene), mode_(mode), zoom_(zoom) {}

  /// The topmost visible shape that holds `p` (members and groups alike), or null.
  [[nodiscard]] ShapePtr shapeAt(Point p) const;
  /// The topmost visible connector within `radiusPx` screen pixels of `p`, or null; `distance`
  /// receives its distance in diagram units.
  [[nodiscard]] ConnectorPtr connectorAt(Point p, double radiusPx, double* distance = nullptr) const;
  /// Visible shapes whose boxes meet `area`, in paint order.
  [[nodiscard]] std::vector<ShapePtr> shapesIn(const Box& area) const;
  /// Visible connectors whose bounds meet `area`, in paint order.
  [[nodiscard]] std::vector<ConnectorPtr> connectorsIn(const Box& area) const;

  /// The item a press on `shape` stands for: the outermost group above it that the focus allows
  /// (none inside the focused group), or the shape itself; `throughGroups` (Alt) keeps the shape.
  [[nodiscard]] ShapePtr pressTarget(const ShapePtr& shape, const std::optional<std::string>& focusedGroup,
                                     bool throughGroups) const;
  /// The outermost group above a connector that the focus allows, or null.
  [[nodiscard]] ShapePtr connectorGroup(const Connector& c,
                                        const std::optional<std::string>& focusedGroup) const;

  [[nodiscard]] double paintKeyOf(const std::string& id, ItemKind kind) const;
  [[nodiscard]] ShapePtr shape(const std::string& id) const;
  [[nodiscard]] ConnectorPtr connector(const std::string& id) const;
  [[nodiscard]] const CanvasScene& scene() const { return scene_; }

private:
  [[nodiscard]] std::vector<ItemHandle> sorted(const Box& area, ItemKind kind) const;

  const CanvasScene& scene_;
  LayerMode mode_;
  double zoom_;
};

} // namespace lumbra
