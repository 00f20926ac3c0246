// What the canvas knows about the active diagram, kept up to date by record identity: every shape
// and connector by id with its place in the lists, a uniform grid of generous bounds for finding
// what meets a viewport, and which connectors hang on which shape. Bringing the scene up to a new
// diagram value walks only the record-list chunks that changed, so a one-shape edit costs that
// shape and its connectors, not the diagram.
#pragma once

#include "geometry/primitives.hpp"
#include "model/id_index.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace lumbra {

enum class ItemKind : std::uint8_t { Shape, Connector };

/// A dense number for a live item; numbers of removed items are reused.
using ItemHandle = std::uint32_t;

struct SceneItem {
  ItemKind kind = ItemKind::Shape;
  ShapePtr shape;         // kind Shape
  ConnectorPtr connector; // kind Connector
  std::size_t listIndex = 0;
  ShapePtr fromShape, toShape; // kind Connector: the shapes its ends are attached to (null: free or unknown)
  Box bounds;                  // generous: room for captions, routes and markers
  bool alive = false;
  // Grid bookkeeping: the cell range the item is filed under, or `large`.
  std::int64_t cx0 = 0, cy0 = 0, cx1 = -1, cy1 = -1;
  bool large = false;

  [[nodiscard]] const std::string& id() const { return kind == ItemKind::Shape ? shape->id : connector->id; }
};

/// What one `sync` changed, for the views that draw the scene.
struct SceneChanges {
  /// Items added, replaced, or drawn differently because a record they depend on changed (an end
  /// shape of a connector, the anchored icon of a container).
  std::vector<ItemHandle> changed;
  /// Canvas keys ("shape:ID", "connector:ID") of items that are gone.
  std::vector<std::string> removed;
  /// The numbers the removed items had (they may already be reused by added items).
  std::vector<ItemHandle> removedHandles;
  /// Positions in the lists, `z` or `parent` changed: the paint order must be computed again.
  bool orderChanged = false;
  /// A different diagram altogether (tab switch, load): views start over.
  bool replaced = false;
  [[nodiscard]] bool empty() const {
    return changed.empty() && removed.empty() && !orderChanged && !replaced;
  }
};

/// The canvas key of an item: "shape:" or "connector:" followed by its id.
[[nodiscard]] std::string canvasKey(ItemKind kind, std::string_view id);

class CanvasScene {
public:
  explicit CanvasScene(double cellSize = 256) : cell_(cellSize) {}

  /// Brings the scene up to `diagram`. `sameDocument` false (another tab, a loaded file) reports
  /// `replaced` so views drop what they show.
  SceneChanges sync(const DiagramPtr& diagram, bool sameDocument = true);

  [[nodiscard]] const DiagramPtr& diagram() const { return diagram_; }
  [[nodiscard]] const ShapeLookup& lookup() const { return lookup_; }
  [[nodiscard]] const SceneItem& item(ItemHandle h) const { return items_[h]; }
  [[nodiscard]] std::size_t liveCount() const { return live_; }
  [[nodiscard]] std::optional<ItemHandle> find(ItemKind kind, std::string_view id) const;

  /// Live items whose bounds meet `area`, each once, in no particular order.
  void query(const Box& area, std::vector<ItemHandle>& out) const;
  /// Every live item, in no particular order.
  void all(std::vector<ItemHandle>& out) const;
  /// The connectors with an end attached to a shape (none for an unknown id).
  [[nodiscard]] std::span<const ItemHandle> connectorsOf(std::string_view shapeId) const;

  /// The item's paint key: its `z` (0 when absent), raised to at least the parent's key + 0.5
  /// when the parent is a container or rack (or a rack unit or module, for shapes).
  [[nodiscard]] double paintKey(ItemHandle h) const;
  /// True when `a` is painted before `b`: by paint key, then shapes before connectors, then list
  /// position.
  [[nodiscard]] bool paintsBefore(ItemHandle a, ItemHandle b) const;
  /// Sorts items into paint order (the order of `paintsBefore`), each key computed once.
  void sortInPaintOrder(std::vector<ItemHandle>& items) const;

  /// The generous bounds used for culling (also what tests check).
  [[nodiscard]] static Box shapeCullBounds(const Shape& s);
  [[nodiscard]] static std::optional<Box> connectorCullBounds(const Connector& c, const ShapeLookup& lookup);
  /// The same from the end shapes already resolved (null for a free or unknown end).
  [[nodiscard]] static std::optional<Box> connectorCullBounds(const Connector& c, const Shape* from,
                                                              const Shape* to);

private:
  using IdMap = IdIndex<ItemHandle>;
  /// Where an item paints: its key, then shapes before connectors, then its list position.
  using PaintPlace = std::tuple<double, bool, std::size_t>;
  [[nodiscard]] PaintPlace paintPlace(ItemHandle h) const;

  ItemHandle allocate();
  void file(ItemHandle h);   // puts the item into the grid by its bounds
  void unfile(ItemHandle h); // takes it out
  void setBounds(ItemHandle h, const Box& b);
  /// Files the connector under the shapes its ends name and resolves its ends and bounds.
  void linkConnector(ItemHandle h);
  void unlinkConnector(ItemHandle h);
  /// Resolves the ends again (their shapes changed) and updates the bounds.
  void refreshConnectorBounds(ItemHandle h);
  void updateConnectorBounds(ItemHandle h);
  /// The item of the shape an end is attached to, if the diagram has that shape.
  [[nodiscard]] const SceneItem* endItem(const Endpoint& end) const;
  template <class T>
  void syncList(const RecordList<T>& before, const RecordList<T>& after, ItemKind kind, SceneChanges& out,
                std::vector<ItemHandle>& touchedShapes);
  [[nodiscard]] std::int64_t cellKey(std::int64_t cx, std::int64_t cy) const {
    return (cx << 32) ^ (cy & 0xffffffff);
  }
  [[nodiscard]] std::int64_t cellOf(double v) const;

  double cell_;
  DiagramPtr diagram_;
  std::vector<SceneItem> items_;
  // By handle, beside the items (queries walk the items and need not step over these): for a
  // shape, the connectors with an end attached to it.
  std::vector<std::vector<ItemHandle>> attached_;
  std::vector<ItemHandle> free_;
  std::size_t live_ = 0;
  IdMap shapes_, connectors_;
  ShapeLookup lookup_;
  // Connectors with an end naming a shape the diagram does not have (yet); those on a shape it
  // has are kept on that shape's item, found with the same lookup that resolves the end.
  std::unordered_map<std::string, std::vector<ItemHandle>> unresolvedEnds_;
  std::unordered_map<std::int64_t, std::vector<ItemHandle>> grid_;
  std::vector<ItemHandle> large_;
  mutable std::vector<std::uint32_t> seen_; // query stamps, one per handle
  mutable std::uint32_t stamp_ = 0;
};

} // namespace lumbra
