// The fragments the canvas shows, memoised per item: a shape or connector is drawn again only when
// its record, a record its drawing depends on (end shapes, a container's anchored icon), its
// interface state (selected, edited) or the look (theme, layers, read-only) changed.
//
// Three levels of detail: the full drawing; a simplified outline without text for zoom levels at
// which text would be a few pixels tall; and tiles, small pictures of the simplified outlines of
// many items, so that a zoomed-out view of a huge diagram stays a bounded number of elements in
// the page and a bounded amount of drawing for it.
#pragma once

#include "app/canvas_scene.hpp"
#include "connectors/drawing.hpp"
#include "render/shape_render.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumbra {

enum class Detail : std::uint8_t { Full, Simple, Tiles };

/// What every fragment's drawing depends on besides the records. `generation` changes whenever
/// one of the other fields does (the painter then draws everything again).
struct CanvasLook {
  Theme theme = Theme::Dark;
  LayerMode layers = LayerMode::Both;
  bool readOnly = false;
  bool animate = true;
  const AssetMap* assets = nullptr;
  const RenderHooks* hooks = nullptr;
  std::uint64_t generation = 0;
};

/// Interface state of items (selection and text editing).
struct CanvasMarks {
  std::unordered_set<std::string> selected;
  std::optional<std::string> editingShapeId;
  std::optional<std::string> editingConnectorId;
  std::optional<CellIndex> editingCell, selectedCell;
  std::optional<std::string> cellShapeId; // the table the cells belong to
};

/// The paint of a connector: its `stroke` through the colour-token hook, else the ink.
[[nodiscard]] ConnectorPaint connectorPaint(const Connector& c, const RenderHooks* hooks);

class CanvasPainter {
public:
  /// The fragment of one item at a level of detail ("" when it draws nothing, e.g. a connector
  /// whose ends cannot be resolved). Valid until the next call for the same item.
  [[nodiscard]] const std::string& item(const CanvasScene& scene, ItemHandle h, Detail detail,
                                        const CanvasLook& look, const CanvasMarks& marks);
  /// The simplified outlines of many items (those the look's layers hide left out) drawn into a picture of
  /// `pixels` × `pixels` whose top-left corner is `origin`, at `scale` pixels per unit: an `<image>` of that
  /// size in pixels (the caller places it with the inverse transform), or "" when nothing shows in it.
  [[nodiscard]] std::string tile(const CanvasScene& scene, std::span<const ItemHandle> items,
                                 const CanvasLook& look, Point origin, double scale, int pixels) const;
  /// Forgets what was drawn for items that are gone (bounded memory).
  void forget(ItemHandle h);
  [[nodiscard]] std::size_t size() const { return memo_.size(); }

private:
  struct Entry {
    std::shared_ptr<const void> record; // keeps the address from being reused while remembered
    ShapePtr dependA, dependB;          // end shapes, or a container's anchored icon
    ShapeUiState ui;
    bool selected = false, editing = false;
    Detail detail = Detail::Full;
    std::uint64_t generation = ~std::uint64_t{0};
    std::string svg;
  };
  std::vector<Entry> memo_; // by handle
};

/// The simplified outline of a shape as path data in whole units (rectangle, ellipse or diamond,
/// rotated); empty for kinds that show nothing when simplified (groups).
[[nodiscard]] std::string simplifiedOutline(const Shape& s);

} // namespace lumbra
