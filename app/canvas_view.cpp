#include "app/canvas_view.hpp"

#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace lumbra {

namespace {

constexpr double kMargin = 0.25;           // of the visible size, on each side
constexpr double kDefaultWidth = 1280;     // until the page tells its size
constexpr double kDefaultHeight = 800;
constexpr double kTileScreenSize = 512;    // pixels a tile covers at its level's zoom
constexpr double kBodyFontSize = 13;

const char* parentKey(int parent) {
  switch (parent) {
  case 0: return "layer:blueprint";
  case 1: return "layer:notes";
  default: return "layer:tiles";
  }
}

bool inside(const Box& inner, const Box& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

bool meets(const Box& a, const Box& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

Box grow(const Box& b, double fraction) {
  return {b.x - b.w * fraction, b.y - b.h * fraction, b.w * (1 + 2 * fraction), b.h * (1 + 2 * fraction)};
}

int tileLevelOf(double zoom) { return static_cast<int>(std::floor(std::log2(std::max(zoom, 1e-6)))); }

double tileSizeAt(int level) { return kTileScreenSize / std::ldexp(1.0, level); }

} // namespace

Box visibleArea(const ViewGeometry& view) {
  const double w = view.width > 0 ? view.width : kDefaultWidth;
  const double h = view.height > 0 ? view.height : kDefaultHeight;
  const double z = view.zoom > 0 ? view.zoom : 1;
  return {-view.pan.x / z, -view.pan.y / z, w / z, h / z};
}

std::string canvasRootSvg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" class="lumbra-canvas" data-canvas="main" )"
         R"(width="100%" height="100%">)"
         R"(<g data-key="backdrop"></g>)"
         R"(<g data-key="viewport" data-view-transform="">)"
         R"(<g data-layer="blueprint" data-key="layer:blueprint"></g>)"
         R"(<g data-layer="notes" data-key="layer:notes"></g>)"
         R"(<g data-layer="tiles" data-key="layer:tiles"></g>)"
         R"(<g data-layer="overlay" data-key="layer:overlay" data-export-exclude="true"></g>)"
         R"(</g></svg>)";
}

std::string backdropSvg(const CanvasBackdrop& backdrop, double zoom) {
  const double z = zoom > 0 ? zoom : 1;
  std::string out = "<g data-export-exclude=\"true\"><rect width=\"100%\" height=\"100%\"";
  svg::attr(out, "fill", backdrop.paper);
  out += "/>";
  if (backdrop.dots || backdrop.grid) {
    // The snapping step, doubled until the dots are at least 8 pixels apart on screen.
    double step = gridStep(z);
    while (step * z < 8) step *= 2;
    out += "<defs>";
    if (backdrop.dots) {
      out += "<pattern id=\"lumbra-dots\" data-follow-view=\"\" patternUnits=\"userSpaceOnUse\"";
      svg::attr(out, "width", step);
      svg::attr(out, "height", step);
      out += "><circle cx=\"0\" cy=\"0\"";
      svg::attr(out, "r", 1 / z);
      out += " fill=\"var(--ink-muted)\" fill-opacity=\"0.35\"/></pattern>";
    }
    if (backdrop.grid) {
      const double major = step * 4;
      out += "<pattern id=\"lumbra-grid\" data-follow-view=\"\" patternUnits=\"userSpaceOnUse\"";
      svg::attr(out, "width", major);
      svg::attr(out, "height", major);
      out += "><path";
      svg::attr(out, "d", "M" + svg::num(major) + " 0H0V" + svg::num(major));
      out += " fill=\"none\" stroke=\"var(--ink-muted)\" stroke-opacity=\"0.3\"";
      svg::attr(out, "stroke-width", 1 / z);
      out += "/></pattern>";
    }
    out += "</defs>";
    if (backdrop.dots) out += "<rect width=\"100%\" height=\"100%\" fill=\"url(#lumbra-dots)\"/>";
    if (backdrop.grid) out += "<rect width=\"100%\" height=\"100%\" fill=\"url(#lumbra-grid)\"/>";
  }
  out += "</g>";
  return out;
}

bool CanvasView::wanted(const CanvasScene& scene, const CanvasLook& look, ItemHandle h) const {
  const SceneItem& it = scene.item(h);
  if (!it.alive) return false;
  if (it.kind == ItemKind::Shape) return shapeVisible(*it.shape, look.layers);
  return connectorVisible(*it.connector, look.layers, scene.lookup());
}

std::string CanvasView::tileKey(std::int64_t i, std::int64_t j) const {
  return "tile:" + std::to_string(tileLevel_) + ":" + std::to_string(i) + ":" + std::to_string(j);
}

void CanvasView::unmount(const std::string& key, CanvasPatch& patch) {
  if (mounted_.erase(key)) patch.remove.push_back(key);
}

void CanvasView::upsertItem(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            const CanvasMarks& marks, ItemHandle h, CanvasPatch& patch) {
  const SceneItem& it = scene.item(h);
  const std::string key = canvasKey(it.kind, it.id());
  const Layer layer = it.kind == ItemKind::Shape ? it.shape->layer : it.connector->layer.value_or(Layer::Blueprint);
  const Parent parent = layer == Layer::Notes ? Notes : Blueprint;
  const std::string& svg = painter.item(scene, h, detail_, look, marks);
  auto found = mounted_.find(key);
  if (found != mounted_.end() && found->second.parent != parent) {
    // Moved to the other layer: taken out of the old one when the patch is finished.
    movedKeys_.push_back(key);
    std::erase(order_[found->second.parent], key);
    mounted_.erase(found);
    found = mounted_.end();
  }
  if (found == mounted_.end()) mounted_.emplace(key, Mounted{h, parent});
  else found->second.handle = h;
  // An item that draws nothing still holds its place, as an empty group.
  patch.upsert.push_back({key, parentKey(parent), svg.empty() ? "<g></g>" : svg});
}

void CanvasView::mountItems(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            const CanvasMarks& marks, const std::vector<ItemHandle>& wantedItems,
                            CanvasPatch& patch) {
  std::unordered_set<std::string> keep;
  keep.reserve(wantedItems.size());
  for (ItemHandle h : wantedItems) {
    const SceneItem& it = scene.item(h);
    std::string key = canvasKey(it.kind, it.id());
    if (!mounted_.contains(key)) upsertItem(scene, painter, look, marks, h, patch);
    keep.insert(std::move(key));
  }
  std::vector<std::string> gone;
  for (const auto& [key, m] : mounted_)
    if (!keep.contains(key)) gone.push_back(key);
  for (const auto& key : gone) unmount(key, patch);
}

void CanvasView::mountTiles(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            CanvasPatch& patch) {
  const double size = tileSizeAt(tileLevel_);
  const double scale = 1 / size * kTileScreenSize; // screen pixels per unit at the level's zoom
  const auto i0 = static_cast<std::int64_t>(std::floor(region_.x / size));
  const auto j0 = static_cast<std::int64_t>(std::floor(region_.y / size));
  const auto i1 = static_cast<std::int64_t>(std::floor((region_.x + region_.w) / size));
  const auto j1 = static_cast<std::int64_t>(std::floor((region_.y + region_.h) / size));
  std::unordered_set<std::string> keep;
  std::unordered_set<std::string> dirty(dirtyTiles_.begin(), dirtyTiles_.end());
  dirtyTiles_.clear();
  std::vector<ItemHandle> found, members;
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j) {
      std::string key = tileKey(i, j);
      keep.insert(key);
      if (mounted_.contains(key) && !dirty.contains(key)) continue;
      const Box area{static_cast<double>(i) * size, static_cast<double>(j) * size, size, size};
      found.clear();
      members.clear();
      scene.query(area, found);
      for (ItemHandle h : found) {
        if (!wanted(scene, look, h)) continue;
        const Point c = centreOf(scene.item(h).bounds);
        if (c.x < area.x || c.x >= area.x + size || c.y < area.y || c.y >= area.y + size) continue;
        members.push_back(h);
        tileOf_[h] = key;
      }
      std::sort(members.begin(), members.end(), [&](ItemHandle a, ItemHandle b) { return scene.paintsBefore(a, b); });
      std::string svg = "<g";
      svg::attr(svg, "transform",
                "translate(" + svg::num(area.x) + " " + svg::num(area.y) + ") scale(" + svg::num(1 / scale) + ")");
      svg += ">";
      svg += painter.tile(scene, members, look, {area.x, area.y}, scale);
      svg += "</g>";
      mounted_[key] = Mounted{0, Tiles};
      patch.upsert.push_back({key, parentKey(Tiles), std::move(svg)});
    }
  std::vector<std::string> gone;
  for (const auto& [key, m] : mounted_)
    if (!keep.contains(key)) gone.push_back(key);
  for (const auto& key : gone) unmount(key, patch);
}

void CanvasView::remountAll(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            const CanvasMarks& marks, const ViewGeometry& view, CanvasPatch& patch) {
  const Box visible = visibleArea(view);
  region_ = grow(visible, kMargin);
  hasRegion_ = true;
  std::vector<ItemHandle> found;
  scene.query(region_, found);
  std::erase_if(found, [&](ItemHandle h) { return !wanted(scene, look, h); });

  Detail next = Detail::Full;
  const std::size_t budget = detail_ == Detail::Tiles ? kItemBudgetLow : kItemBudget;
  if (found.size() > budget) next = Detail::Tiles;
  else if (view.zoom * kBodyFontSize < kSmallestText) next = Detail::Simple;
  const int level = tileLevelOf(view.zoom);
  const bool restart = next != detail_ || (next == Detail::Tiles && level != tileLevel_) ||
                       look.generation != lookGeneration_;
  if (restart) {
    std::vector<std::string> all;
    for (const auto& [key, m] : mounted_) all.push_back(key);
    for (const auto& key : all) unmount(key, patch);
    tileOf_.clear();
    dirtyTiles_.clear();
  }
  detail_ = next;
  tileLevel_ = level;
  lookGeneration_ = look.generation;
  if (detail_ == Detail::Tiles) mountTiles(scene, painter, look, patch);
  else mountItems(scene, painter, look, marks, found, patch);
}

void CanvasView::reorder(const CanvasScene& scene, CanvasPatch& patch) {
  // What the page holds now: its old children minus the removed ones, then the appended ones.
  std::unordered_set<std::string> removed(patch.remove.begin(), patch.remove.end());
  std::array<std::vector<std::string>, ParentCount> appended;
  std::unordered_set<std::string> present;
  for (int p = 0; p < ParentCount; ++p)
    for (const auto& key : order_[p])
      if (!removed.contains(key)) present.insert(key);
  for (const auto& f : patch.upsert) {
    if (present.contains(f.key)) continue;
    for (int p = 0; p < ParentCount; ++p)
      if (f.parent == parentKey(p)) appended[p].push_back(f.key);
    present.insert(f.key);
  }
  for (int p = 0; p < ParentCount; ++p) {
    auto& held = order_[p];
    std::erase_if(held, [&](const std::string& key) { return removed.contains(key); });
    held.insert(held.end(), appended[p].begin(), appended[p].end());
    if (p == Tiles) continue;
    // The paint order of what is mounted in this parent.
    std::vector<std::pair<double, ItemHandle>> keyed;
    keyed.reserve(held.size());
    for (const auto& key : held)
      if (auto m = mounted_.find(key); m != mounted_.end()) keyed.emplace_back(scene.paintKey(m->second.handle), m->second.handle);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      const SceneItem& x = scene.item(a.second);
      const SceneItem& y = scene.item(b.second);
      if (x.kind != y.kind) return x.kind == ItemKind::Shape;
      return x.listIndex < y.listIndex;
    });
    std::vector<std::string> desired;
    desired.reserve(keyed.size());
    for (const auto& [k, h] : keyed) desired.push_back(canvasKey(scene.item(h).kind, scene.item(h).id()));
    if (desired != held) {
      patch.order.insert(patch.order.end(), desired.begin(), desired.end());
      held = std::move(desired);
    }
  }
}

void CanvasView::backdrop(const CanvasBackdrop& backdrop, double zoom, CanvasPatch& patch) {
  std::string svg = backdropSvg(backdrop, zoom);
  if (svg == backdropSvg_) return;
  backdropSvg_ = svg;
  patch.upsert.push_back({"backdrop", "", std::move(svg)});
}

CanvasPatch CanvasView::full(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                             const CanvasMarks& marks, const ViewGeometry& view, const CanvasBackdrop& backdrop) {
  mounted_.clear();
  overlay_.clear();
  for (auto& o : order_) o.clear();
  tileOf_.clear();
  dirtyTiles_.clear();
  backdropSvg_.clear();
  hasRegion_ = false;
  lookGeneration_ = look.generation;
  CanvasPatch patch;
  patch.upsert.push_back({"canvas", "", canvasRootSvg()});
  this->backdrop(backdrop, view.zoom, patch);
  remountAll(scene, painter, look, marks, view, patch);
  reorder(scene, patch);
  patch.remove.clear(); // nothing was on the page before the root
  return patch;
}

CanvasPatch CanvasView::update(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                               const CanvasMarks& marks, const ViewGeometry& view,
                               const CanvasBackdrop& backdrop, const SceneChanges& changes,
                               const std::vector<std::string>& remarked) {
  CanvasPatch patch;
  this->backdrop(backdrop, view.zoom, patch);
  const Box visible = visibleArea(view);
  const bool zoomedIn = region_.w > 0 && visible.w * visible.h * 16 < region_.w * region_.h;
  const bool levelChanged = detail_ != Detail::Tiles ? (view.zoom * kBodyFontSize < kSmallestText) !=
                                                            (detail_ == Detail::Simple)
                                                      : tileLevelOf(view.zoom) != tileLevel_;
  if (changes.replaced) {
    std::vector<std::string> all;
    for (const auto& [key, m] : mounted_) all.push_back(key);
    for (const auto& key : all) unmount(key, patch);
    tileOf_.clear();
    dirtyTiles_.clear();
  }
  const bool requery = changes.replaced || !hasRegion_ || !inside(visible, region_) || zoomedIn || levelChanged ||
                       look.generation != lookGeneration_;

  if (detail_ == Detail::Tiles && !requery) {
    // Items changed: the tiles that drew them, and the tiles that now hold them, are drawn again.
    auto dirtyFor = [&](ItemHandle h) {
      if (auto was = tileOf_.find(h); was != tileOf_.end()) {
        dirtyTiles_.push_back(was->second);
        tileOf_.erase(was);
      }
    };
    for (ItemHandle h : changes.removedHandles) dirtyFor(h);
    for (ItemHandle h : changes.changed) {
      dirtyFor(h);
      const Point c = centreOf(scene.item(h).bounds);
      const double size = tileSizeAt(tileLevel_);
      dirtyTiles_.push_back(tileKey(static_cast<std::int64_t>(std::floor(c.x / size)),
                                    static_cast<std::int64_t>(std::floor(c.y / size))));
    }
    if (!dirtyTiles_.empty()) mountTiles(scene, painter, look, patch);
    return patch;
  }

  // Items that are gone, and changed items (drawn again when they still meet the region).
  for (const auto& key : changes.removed) unmount(key, patch);
  if (!requery) {
    for (ItemHandle h : changes.changed) {
      const SceneItem& it = scene.item(h);
      if (wanted(scene, look, h) && meets(it.bounds, region_)) upsertItem(scene, painter, look, marks, h, patch);
      else unmount(canvasKey(it.kind, it.id()), patch);
    }
    for (const auto& id : remarked)
      for (ItemKind kind : {ItemKind::Shape, ItemKind::Connector}) {
        const std::string key = canvasKey(kind, id);
        if (auto m = mounted_.find(key); m != mounted_.end()) upsertItem(scene, painter, look, marks, m->second.handle, patch);
      }
  } else {
    // Items already on the page that changed are drawn again; the query brings the rest.
    for (ItemHandle h : changes.changed) {
      const SceneItem& it = scene.item(h);
      if (mounted_.contains(canvasKey(it.kind, it.id()))) unmount(canvasKey(it.kind, it.id()), patch);
    }
    for (const auto& id : remarked)
      for (ItemKind kind : {ItemKind::Shape, ItemKind::Connector}) unmount(canvasKey(kind, id), patch);
    remountAll(scene, painter, look, marks, view, patch);
  }
  // A key removed and put back in one patch is only replaced, in place.
  if (!patch.remove.empty()) {
    std::unordered_set<std::string> upserted;
    for (const auto& f : patch.upsert) upserted.insert(f.key);
    std::erase_if(patch.remove,
                  [&](const std::string& key) { return upserted.contains(key) && mounted_.contains(key); });
  }
  // Items that moved to the other layer leave their old parent for good.
  patch.remove.insert(patch.remove.end(), movedKeys_.begin(), movedKeys_.end());
  movedKeys_.clear();
  if (detail_ != Detail::Tiles) reorder(scene, patch);
  return patch;
}

void CanvasView::overlay(const std::vector<CanvasFragment>& wanted, CanvasPatch& patch) {
  std::unordered_set<std::string> keep;
  for (const CanvasFragment& f : wanted) {
    keep.insert(f.key);
    auto [it, added] = overlay_.try_emplace(f.key, f.svg);
    if (!added && it->second == f.svg) continue;
    it->second = f.svg;
    patch.upsert.push_back({f.key, "layer:overlay", f.svg});
  }
  for (auto it = overlay_.begin(); it != overlay_.end();) {
    if (keep.contains(it->first)) {
      ++it;
      continue;
    }
    patch.remove.push_back(it->first);
    it = overlay_.erase(it);
  }
}

} // namespace lumbra
