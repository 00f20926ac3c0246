/*
 * Keeps a spatial index of a diagram's shapes and connectors, updated by diffing successive
 * diagram values. sync() compares old and new record lists chunk by chunk and gives each record a
 * reusable handle. It files the item's cull bounds into a hash grid of cells, or into a separate
 * large list, and tracks which connectors hang on each shape so their bounds follow shape edits;
 * it then reports changed handles and removed keys. query() gathers handles whose bounds meet a
 * box, each at most once. paintKey and sortInPaintOrder order items by z, raised through parents
 * that raise their children.
 */
#include "app/canvas_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace lumbra {

namespace {

// Cells an item may span before it is kept apart and checked by every query.
constexpr std::int64_t kLargeCells = 256;
// Room around a connector's ends and waypoints for routes that step out, markers and labels.
constexpr double kConnectorRoom = 48;

Box inflate(const Box& b, double dx, double dy) { return {b.x - dx, b.y - dy, b.w + 2 * dx, b.h + 2 * dy}; }

// Edges count as meeting, so touching boxes and zero-size boxes (points) still match.
bool meets(const Box& a, const Box& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

bool finiteBox(const Box& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h);
}

// Children paint above these parents: containers, racks, and shapes with a rack unit or a rack
// module.
bool raisesChildren(const Shape& parent) {
  return parent.kind == ShapeKind::Container || parent.kind == ShapeKind::Rack || parent.rackUnit ||
         parent.rackModule;
}

} // namespace

// The "shape:" prefix is six characters long; sync strips it with substr(6) to get a removed
// shape's id back.
std::string canvasKey(ItemKind kind, std::string_view id) {
  std::string key(kind == ItemKind::Shape ? "shape:" : "connector:");
  key += id;
  return key;
}

Box CanvasScene::shapeCullBounds(const Shape& s) {
  // With the default font size 18 the margins are 80 (72 is below the minimum) and 52; with font
  // size 30 they are 120 and 76.
  const Box b = rotatedBoundingBox(s);
  // Captions may sit outside the box (below, beside an icon); leave room for a few lines.
  const double f = s.fontSize.value_or(18);
  return inflate(b, std::max(80.0, 4 * f), 2 * f + 16);
}

namespace {

// Null for free ends and for ids the lookup lacks.
ShapePtr endShape(const Endpoint& end, const ShapeLookup& lookup) {
  if (const ShapeEnd* attached = end.shapeEnd())
    if (auto found = lookup.find(attached->shape); found != lookup.end()) return found->second;
  return nullptr;
}

} // namespace

std::optional<Box> CanvasScene::connectorCullBounds(const Connector& c, const ShapeLookup& lookup) {
  return connectorCullBounds(c, endShape(c.from, lookup).get(), endShape(c.to, lookup).get());
}

std::optional<Box> CanvasScene::connectorCullBounds(const Connector& c, const Shape* from, const Shape* to) {
  std::optional<Box> out;
  auto add = [&](const Box& b) { out = out ? unionBox(*out, b) : normalizedBox(b); };
  // An end contributes its shape's rotated box when resolved and its point when free; an end
  // attached to a missing shape contributes nothing.
  for (const auto& [end, shape] : {std::pair{&c.from, from}, std::pair{&c.to, to}}) {
    if (shape)
      add(rotatedBoundingBox(*shape));
    else if (const FreeEnd* free = end->freeEnd())
      add({free->at.x, free->at.y, 0, 0});
  }
  if (c.waypoints)
    for (const Point& p : *c.waypoints) add({p.x, p.y, 0, 0});
  // Nothing contributed, neither end nor waypoint, so the connector has no place on the canvas.
  if (!out) return std::nullopt;
  return inflate(*out, kConnectorRoom, kConnectorRoom);
}

std::optional<ItemHandle> CanvasScene::find(ItemKind kind, std::string_view id) const {
  const IdMap& map = kind == ItemKind::Shape ? shapes_ : connectors_;
  if (const ItemHandle* h = map.find(id)) return *h;
  return std::nullopt;
}

ItemHandle CanvasScene::allocate() {
  // Freed handles are reused last-in first-out. Otherwise items_, attached_ and seen_ grow
  // together so one handle indexes all three. The caller resets the item.
  ++live_;
  if (!free_.empty()) {
    const ItemHandle h = free_.back();
    free_.pop_back();
    return h;
  }
  items_.emplace_back();
  attached_.emplace_back();
  seen_.push_back(0);
  return static_cast<ItemHandle>(items_.size() - 1);
}

std::int64_t CanvasScene::cellOf(double v) const {
  // Coordinates are limited by validation; clamp anyway so that a conversion never overflows.
  const double c = std::floor(v / cell_);
  // With a cell size of 100, for example, -1 falls in cell -1 and 250 in cell 2.
  return static_cast<std::int64_t>(std::clamp(c, -1e9, 1e9));
}

void CanvasScene::file(ItemHandle h) {
  SceneItem& it = items_[h];
  const Box& b = it.bounds;
  it.cx0 = cellOf(b.x);
  it.cy0 = cellOf(b.y);
  it.cx1 = cellOf(b.x + b.w);
  it.cy1 = cellOf(b.y + b.h);
  // Bounds spanning 3 by 2 cells go into 6 cell lists. Bounds spanning 17 by 16 cells (272) exceed
  // kLargeCells, so the item goes to large_ instead and every query checks it.
  it.large = (it.cx1 - it.cx0 + 1) * (it.cy1 - it.cy0 + 1) > kLargeCells;
  if (it.large) {
    large_.push_back(h);
    return;
  }
  for (std::int64_t cx = it.cx0; cx <= it.cx1; ++cx)
    for (std::int64_t cy = it.cy0; cy <= it.cy1; ++cy) grid_[cellKey(cx, cy)].push_back(h);
}

void CanvasScene::unfile(ItemHandle h) {
  SceneItem& it = items_[h];
  auto drop = [h](std::vector<ItemHandle>& list) {
    // Swap-and-pop does not keep the order inside a cell, so queries return handles in no
    // particular order.
    if (auto at = std::find(list.begin(), list.end(), h); at != list.end()) {
      *at = list.back();
      list.pop_back();
    }
  };
  if (it.large) {
    drop(large_);
  } else {
    for (std::int64_t cx = it.cx0; cx <= it.cx1; ++cx)
      for (std::int64_t cy = it.cy0; cy <= it.cy1; ++cy) {
        auto cell = grid_.find(cellKey(cx, cy));
        if (cell == grid_.end()) continue;
        drop(cell->second);
        // Emptied cells are erased, so grid_.size() counts only filled cells; query relies on that
        // count.
        if (cell->second.empty()) grid_.erase(cell);
      }
  }
  // An empty range (cx1 < cx0) marks the item as unfiled, so a second unfile does nothing and
  // setBounds files it again.
  it.cx0 = it.cy0 = 0;
  it.cx1 = it.cy1 = -1;
  it.large = false;
}

void CanvasScene::setBounds(ItemHandle h, const Box& b) {
  SceneItem& it = items_[h];
  // Non-finite bounds become the default box.
  const Box bounds = finiteBox(b) ? b : Box{};
  // Work is skipped only when the bounds are equal and the item is filed; an unfiled item with
  // equal bounds is still filed.
  if (it.bounds == bounds && (it.large || it.cx1 >= it.cx0)) return;
  unfile(h);
  it.bounds = bounds;
  file(h);
}

const SceneItem* CanvasScene::endItem(const Endpoint& end) const {
  if (const ShapeEnd* attached = end.shapeEnd())
    if (const ItemHandle* found = shapes_.find(attached->shape)) return &items_[*found];
  return nullptr;
}

void CanvasScene::linkConnector(ItemHandle h) {
  SceneItem& it = items_[h];
  const Connector& c = *it.connector;
  // Each resolved shape is cleared first, and a free end leaves it null.
  for (auto [end, resolved] : {std::pair{&c.from, &it.fromShape}, std::pair{&c.to, &it.toShape}}) {
    resolved->reset();
    const ShapeEnd* attached = end->shapeEnd();
    if (!attached) continue;
    std::vector<ItemHandle>* list = nullptr;
    if (const ItemHandle* found = shapes_.find(attached->shape)) {
      *resolved = items_[*found].shape;
      list = &attached_[*found];
    } else {
      list = &unresolvedEnds_[attached->shape];
    }
    // A connector with both ends on the same shape is listed only once.
    if (std::find(list->begin(), list->end(), h) == list->end()) list->push_back(h);
  }
  updateConnectorBounds(h);
}

void CanvasScene::unlinkConnector(ItemHandle h) {
  // Reads the connector's current record, so this must run before the record is replaced, since
  // the new ends may name other shapes.
  const Connector& c = *items_[h].connector;
  const auto drop = [h](std::vector<ItemHandle>& list) {
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
  };
  for (const Endpoint* end : {&c.from, &c.to}) {
    const ShapeEnd* attached = end->shapeEnd();
    if (!attached) continue;
    if (const ItemHandle* found = shapes_.find(attached->shape)) {
      drop(attached_[*found]);
    } else if (auto waiting = unresolvedEnds_.find(attached->shape); waiting != unresolvedEnds_.end()) {
      drop(waiting->second);
      if (waiting->second.empty()) unresolvedEnds_.erase(waiting);
    }
  }
}

void CanvasScene::refreshConnectorBounds(ItemHandle h) {
  SceneItem& it = items_[h];
  // Re-resolves the end shapes without touching the attached lists. It is used when a shape the
  // connector hangs on changed but the connector record did not.
  const SceneItem* from = endItem(it.connector->from);
  const SceneItem* to = endItem(it.connector->to);
  it.fromShape = from ? from->shape : nullptr;
  it.toShape = to ? to->shape : nullptr;
  updateConnectorBounds(h);
}

void CanvasScene::updateConnectorBounds(ItemHandle h) {
  SceneItem& it = items_[h];
  if (const auto b = connectorCullBounds(*it.connector, it.fromShape.get(), it.toShape.get())) {
    setBounds(h, *b);
    return;
  }
  // Neither end resolves: the connector draws nothing and no query finds it.
  unfile(h);
  it.bounds = Box{};
}

template <class T>
void CanvasScene::syncList(const RecordList<T>& before, const RecordList<T>& after, ItemKind kind,
                           SceneChanges& out, std::vector<ItemHandle>& touchedShapes) {
  constexpr bool isShape = std::is_same_v<T, Shape>;
  IdMap& ids = isShape ? shapes_ : connectors_;
  auto recordOf = [](SceneItem& it) -> std::shared_ptr<const T>& {
    if constexpr (isShape)
      return it.shape;
    else
      return it.connector;
  };
  auto changedRecord = [&](ItemHandle h, const std::shared_ptr<const T>& next) {
    SceneItem& it = items_[h];
    if constexpr (isShape) {
      const Shape& old = *it.shape;
      // For shapes only z and parent affect paint order; for connectors the layer does too.
      if (old.z != next->z || old.parent != next->parent) out.orderChanged = true;
      it.shape = next;
      // The lookup now maps the id to the new record, so connector ends and paint keys read the
      // new shape.
      lookup_[next->id] = next;
      setBounds(h, shapeCullBounds(*next));
      touchedShapes.push_back(h);
    } else {
      const Connector& old = *it.connector;
      if (old.z != next->z || old.parent != next->parent || old.layer != next->layer) out.orderChanged = true;
      // Unlinked under the old ends and linked under the new ones, in that order.
      unlinkConnector(h);
      it.connector = next;
      linkConnector(h);
    }
    out.changed.push_back(h);
  };
  auto added = [&](std::size_t index, const std::shared_ptr<const T>& record) {
    auto [slot, fresh] = ids.tryEmplace(record->id);
    if (!fresh) return; // a repeated id: the first one stands
    const ItemHandle h = allocate();
    *slot = h;
    SceneItem& it = items_[h];
    // A reused handle may still hold the old item's fields and connector list, so both are reset.
    it = SceneItem{};
    attached_[h].clear();
    it.kind = kind;
    it.alive = true;
    it.listIndex = index;
    recordOf(it) = record;
    if constexpr (isShape) {
      lookup_.insert_or_assign(record->id, record);
      // Connectors that named this shape while the diagram lacked it hang on it from now on.
      if (!unresolvedEnds_.empty())
        if (auto waiting = unresolvedEnds_.find(record->id); waiting != unresolvedEnds_.end()) {
          // These connectors' resolved end shapes are updated later in sync, through
          // touchedShapes.
          attached_[h] = std::move(waiting->second);
          unresolvedEnds_.erase(waiting);
        }
      setBounds(h, shapeCullBounds(*record));
      touchedShapes.push_back(h);
    } else {
      linkConnector(h);
    }
    out.changed.push_back(h);
    out.orderChanged = true;
  };
  auto removed = [&](ItemHandle h) {
    SceneItem& it = items_[h];
    // The id is copied because the records are released below.
    const std::string id = it.id();
    out.removed.push_back(canvasKey(kind, id));
    out.removedHandles.push_back(h);
    if constexpr (isShape) {
      lookup_.erase(id);
      if (!attached_[h].empty()) {
        // The connectors wait under the shape's id, so a shape with the same id picks them up
        // again, and sync finds them through the removed key.
        auto& waiting = unresolvedEnds_[id];
        waiting.insert(waiting.end(), attached_[h].begin(), attached_[h].end());
        attached_[h].clear();
      }
      touchedShapes.push_back(h); // its connectors now resolve differently
    } else {
      unlinkConnector(h);
    }
    unfile(h);
    ids.erase(id);
    it.alive = false;
    it.shape.reset();
    it.connector.reset();
    free_.push_back(h);
    --live_;
    out.orderChanged = true;
  };

  const std::size_t chunk = RecordList<T>::kChunkSize;
  // Chunks are counted over the longer list, so a chunk only one side has counts as dirty.
  const std::size_t chunks = std::max(before.chunkCount(), after.chunkCount());
  std::vector<std::size_t> dirty;
  // Chunks that sameChunk reports as the same are skipped entirely.
  for (std::size_t c = 0; c < chunks; ++c)
    if (!after.sameChunk(before, c)) dirty.push_back(c);
  if (dirty.empty()) return;

  // Fast path: same length and the same ids at the same places; only records were replaced.
  if (before.size() == after.size()) {
    bool aligned = true;
    for (std::size_t c : dirty) {
      for (std::size_t i = c * chunk, end = std::min(after.size(), (c + 1) * chunk); i < end && aligned; ++i)
        aligned = before[i]->id == after[i]->id;
      if (!aligned) break;
    }
    if (aligned) {
      for (std::size_t c : dirty)
        for (std::size_t i = c * chunk, end = std::min(after.size(), (c + 1) * chunk); i < end; ++i) {
          // Pointer-equal records are left alone.
          if (before[i] == after[i]) continue;
          const ItemHandle* found = ids.find(after[i]->id);
          // Only the occurrence whose handle recorded this index counts; a later copy of the same
          // id is skipped.
          if (!found || items_[*found].listIndex != i) continue; // a repeated id
          changedRecord(*found, after[i]);
        }
      return;
    }
  }

  // General path: what left the dirty chunks of the old list and what entered those of the new.
  std::unordered_map<std::string_view, const std::shared_ptr<const T>*> leaving;
  // emplace keeps the first record for each id, so a repeated id does not overwrite it.
  for (std::size_t c : dirty)
    for (std::size_t i = c * chunk, end = std::min(before.size(), (c + 1) * chunk); i < end; ++i)
      leaving.emplace(before[i]->id, &before[i]);
  std::vector<std::pair<std::size_t, const std::shared_ptr<const T>*>> entering;
  for (std::size_t c : dirty)
    for (std::size_t i = c * chunk, end = std::min(after.size(), (c + 1) * chunk); i < end; ++i)
      entering.emplace_back(i, &after[i]);
  for (const auto& [index, record] : entering) {
    const auto& next = *record;
    // An id found in both old and new dirty chunks keeps its handle: a shape moved from index 3 to
    // 5 only gets a new listIndex and sets orderChanged.
    auto was = leaving.find(next->id);
    if (was == leaving.end()) {
      added(index, next);
      continue;
    }
    leaving.erase(was);
    const ItemHandle* found = ids.find(next->id);
    // An old id that has no handle is indexed as if it were new.
    if (!found) {
      added(index, next);
      continue;
    }
    const ItemHandle h = *found;
    SceneItem& it = items_[h];
    if (it.listIndex != index) {
      it.listIndex = index;
      out.orderChanged = true;
    }
    if (recordOf(it) != next) changedRecord(h, next);
  }
  // Whatever is left did not reappear in any dirty chunk, so it is removed.
  for (const auto& [id, record] : leaving) {
    const ItemHandle* found = ids.find(id);
    if (!found || recordOf(items_[*found]) != *record) continue; // a repeated id
    removed(*found);
  }
}

SceneChanges CanvasScene::sync(const DiagramPtr& diagram, bool sameDocument) {
  SceneChanges out;
  // An identical diagram value means nothing changed; a null diagram is diffed as the empty one.
  if (diagram == diagram_) return out;
  static const Diagram emptyDiagram;
  const Diagram& before = diagram_ ? *diagram_ : emptyDiagram;
  const Diagram& after = diagram ? *diagram : emptyDiagram;
  // replaced tells callers that a different document arrived, not an edit of the same one.
  out.replaced = !sameDocument;
  // Keep the old value alive while diffing: its records are compared by address.
  const DiagramPtr keep = diagram_;
  diagram_ = diagram;

  // A large diagram arriving at once (a load, a restore) fills the maps in one go. Only then:
  // reserving a little more on every edit would copy the items and rehash the maps each time.
  const std::size_t records = after.shapes.size() + after.connectors.size();
  // Loading 5000 records into an empty scene reserves (5000 > 1024); an edit of a diagram with
  // 10000 live items does not (10005 < 21024).
  if (records > 2 * live_ + 1024) {
    items_.reserve(records);
    attached_.reserve(records);
    seen_.reserve(records);
    lookup_.reserve(after.shapes.size());
    shapes_.reserve(after.shapes.size());
    connectors_.reserve(after.connectors.size());
  }

  const bool fromEmpty = live_ == 0;
  std::vector<ItemHandle> touchedShapes;
  // Connectors first would resolve against the old shapes; shapes go first.
  syncList(before.shapes, after.shapes, ItemKind::Shape, out, touchedShapes);
  const std::size_t changedShapes = out.changed.size();
  syncList(before.connectors, after.connectors, ItemKind::Connector, out, touchedShapes);
  if (fromEmpty) {
    // Everything was added just now, connectors after the shapes they hang on: nothing depends on
    // an older record. (Handles come in rising order unless numbers of removed items were reused.)
    if (!std::is_sorted(out.changed.begin(), out.changed.end()))
      std::sort(out.changed.begin(), out.changed.end());
    return out;
  }
  // Connectors added or changed just now were resolved against the new shapes already.
  std::vector<bool> resolved(items_.size(), false);
  for (std::size_t i = changedShapes; i < out.changed.size(); ++i) resolved[out.changed[i]] = true;
  const auto refresh = [&](ItemHandle c) {
    // Each connector is refreshed at most once, however many of its end shapes changed.
    if (!resolved[c]) refreshConnectorBounds(c);
    resolved[c] = true;
  };

  // Records that are drawn from a changed shape: its connectors, and the container it is the
  // anchored icon of.
  std::vector<ItemHandle> dependants;
  for (ItemHandle h : touchedShapes) {
    // A removed shape's number may already belong to a connector added after it left.
    const SceneItem& it = items_[h];
    if (!it.alive || it.kind != ItemKind::Shape) continue;
    const Shape& s = *it.shape;
    // A parent whose anchorId names this shape draws it as its icon, so the parent is redrawn.
    if (s.parent)
      if (auto parent = find(ItemKind::Shape, *s.parent))
        if (items_[*parent].shape->anchorId == s.id) dependants.push_back(*parent);
    for (ItemHandle c : attached_[h]) {
      refresh(c);
      dependants.push_back(c);
    }
  }
  // Connectors whose end shape was removed: found through the removed keys.
  for (const std::string& key : out.removed) {
    if (!key.starts_with("shape:")) continue;
    // substr(6) strips "shape:"; removed shapes left their connectors waiting under their id here.
    if (auto linked = unresolvedEnds_.find(key.substr(6)); linked != unresolvedEnds_.end())
      for (ItemHandle c : linked->second) {
        refresh(c);
        dependants.push_back(c);
      }
  }
  out.changed.insert(out.changed.end(), dependants.begin(), dependants.end());
  // Sorting and unique are needed because a connector may be reached through both ends or already
  // be in the list. Handles whose items are no longer alive are then dropped.
  std::sort(out.changed.begin(), out.changed.end());
  out.changed.erase(std::unique(out.changed.begin(), out.changed.end()), out.changed.end());
  out.changed.erase(
      std::remove_if(out.changed.begin(), out.changed.end(), [&](ItemHandle h) { return !items_[h].alive; }),
      out.changed.end());
  return out;
}

void CanvasScene::query(const Box& area, std::vector<ItemHandle>& out) const {
  // seen_ holds the stamp of the last query that took each handle, so an item filed in many cells
  // is returned once. On wrap-around all stamps are cleared and counting restarts at 1, because 0
  // means never seen.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  auto take = [&](ItemHandle h) {
    if (seen_[h] == stamp_) return;
    seen_[h] = stamp_;
    const SceneItem& it = items_[h];
    // Cells are coarser than the area, so each candidate's own bounds are tested against it.
    if (it.alive && meets(it.bounds, area)) out.push_back(h);
  };
  // Large items are not in the grid and are tested on every query.
  for (ItemHandle h : large_) take(h);
  const std::int64_t cx0 = cellOf(area.x), cy0 = cellOf(area.y);
  const std::int64_t cx1 = cellOf(area.x + area.w), cy1 = cellOf(area.y + area.h);
  const double cells = static_cast<double>(cx1 - cx0 + 1) * static_cast<double>(cy1 - cy0 + 1);
  // For example, an area of 100 by 100 cells (10000) over a grid with 300 filled cells walks those
  // 300 lists instead.
  if (cells > static_cast<double>(grid_.size())) {
    // Zoomed far out: walking the filled cells is cheaper than walking the area.
    for (const auto& [key, list] : grid_)
      for (ItemHandle h : list) take(h);
    return;
  }
  for (std::int64_t cx = cx0; cx <= cx1; ++cx)
    for (std::int64_t cy = cy0; cy <= cy1; ++cy)
      if (auto cell = grid_.find(cellKey(cx, cy)); cell != grid_.end())
        for (ItemHandle h : cell->second) take(h);
}

void CanvasScene::all(std::vector<ItemHandle>& out) const {
  // Live items only, in rising handle order.
  for (ItemHandle h = 0; h < items_.size(); ++h)
    if (items_[h].alive) out.push_back(h);
}

namespace {

double ownKey(std::optional<double> z) {
  // A missing or non-finite z counts as 0.
  const double v = z.value_or(0);
  return std::isfinite(v) ? v : 0;
}

// The key of a shape: raised along the chain of parents that raise their children. The chain is
// walked without recursion (nesting may be deep) and stops at a repeated shape (a cycle).
double shapeKey(const Shape& s, const ShapeLookup& lookup) {
  if (!s.parent) return ownKey(s.z);
  std::vector<const Shape*> chain{&s};
  const Shape* current = &s;
  while (current->parent) {
    auto found = lookup.find(*current->parent);
    // The chain stops at the first parent that is missing or does not raise its children.
    if (found == lookup.end() || !raisesChildren(*found->second)) break;
    const Shape* parent = found->second.get();
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) break;
    chain.push_back(parent);
    current = parent;
  }
  double key = ownKey(chain.back()->z);
  // From the outermost raising ancestor down, each key is at least half a unit above its parent's.
  // Container z 3 with child z 1 gives the child 3.5, while a child with z 10 keeps 10.
  for (std::size_t k = chain.size() - 1; k-- > 0;) key = std::max(ownKey(chain[k]->z), key + 0.5);
  return key;
}

} // namespace

std::span<const ItemHandle> CanvasScene::connectorsOf(std::string_view shapeId) const {
  // Returns the shape's attached list, else the connectors waiting on an id the diagram lacks,
  // else none. The span is valid until those lists change.
  if (const ItemHandle* found = shapes_.find(shapeId)) return attached_[*found];
  if (auto found = unresolvedEnds_.find(std::string(shapeId)); found != unresolvedEnds_.end())
    return found->second;
  return {};
}

double CanvasScene::paintKey(ItemHandle h) const {
  const SceneItem& it = items_[h];
  if (it.kind == ItemKind::Shape) return shapeKey(*it.shape, lookup_);
  const Connector& c = *it.connector;
  double key = ownKey(c.z);
  if (c.parent)
    if (auto found = lookup_.find(*c.parent); found != lookup_.end()) {
      const Shape& parent = *found->second;
      // Connectors are raised only above Container and Rack parents, not above rack units or rack
      // modules.
      if (parent.kind == ShapeKind::Container || parent.kind == ShapeKind::Rack)
        key = std::max(key, shapeKey(parent, lookup_) + 0.5);
    }
  return key;
}

CanvasScene::PaintPlace CanvasScene::paintPlace(ItemHandle h) const {
  // At equal keys shapes paint before connectors, then items follow their position in their own
  // list.
  return {paintKey(h), items_[h].kind == ItemKind::Connector, items_[h].listIndex};
}

bool CanvasScene::paintsBefore(ItemHandle a, ItemHandle b) const { return paintPlace(a) < paintPlace(b); }

void CanvasScene::sortInPaintOrder(std::vector<ItemHandle>& items) const {
  std::vector<std::pair<PaintPlace, ItemHandle>> placed;
  placed.reserve(items.size());
  // Each key is computed once up front, since shapeKey walks a parent chain that a comparator
  // would walk again on every comparison.
  for (ItemHandle h : items) placed.emplace_back(paintPlace(h), h);
  std::sort(placed.begin(), placed.end());
  for (std::size_t i = 0; i < placed.size(); ++i) items[i] = placed[i].second;
}

} // namespace lumbra
