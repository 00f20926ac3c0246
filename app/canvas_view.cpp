#include "app/canvas_view.hpp"

#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <unordered_map>
#include <unordered_set>

namespace lumbra {

namespace {

constexpr double kMargin = 0.25;       // of the visible size, on each side
constexpr double kDefaultWidth = 1280; // until the page tells its size
constexpr double kDefaultHeight = 800;
constexpr double kTileScreenSize = 512; // pixels a tile covers at its level's zoom
constexpr double kBodyFontSize = 13;
// Tile pictures kept for a view: some eight views' worth (each some 30 kB with its item list).
constexpr std::size_t kDrawnTilesKept = 256;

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

// Tiles are drawn at the zoom 2^(level / 2) nearest the actual zoom, so they show at 0.84 to 1.19
// times their pixel size.
int tileLevelOf(double zoom) { return static_cast<int>(std::lround(2 * std::log2(std::max(zoom, 1e-6)))); }

double tileSizeAt(int level) { return kTileScreenSize / std::exp2(level / 2.0); }

Box tileArea(int level, std::int64_t i, std::int64_t j) {
  const double size = tileSizeAt(level);
  return {static_cast<double>(i) * size, static_cast<double>(j) * size, size, size};
}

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
         R"(<g data-key="view-scale">)"
         R"(<g data-layer="blueprint" data-key="layer:blueprint"></g>)"
         R"(<g data-layer="notes" data-key="layer:notes"></g>)"
         R"(<g data-layer="tiles" data-key="layer:tiles"></g>)"
         R"(<g data-layer="overlay" data-key="layer:overlay" data-export-exclude="true"></g>)"
         R"(</g></g></svg>)";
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
  return connectorVisible(*it.connector, look.layers, it.fromShape.get(), it.toShape.get());
}

std::string CanvasView::tileKey(int level, TileCell cell) {
  return "tile:" + std::to_string(level) + ":" + std::to_string(cell.i) + ":" + std::to_string(cell.j);
}

void CanvasView::unmountAll(CanvasPatch& patch) {
  std::vector<std::string> all;
  for (const auto& [key, m] : mounted_) all.push_back(key);
  for (const auto& key : all) unmount(key, patch);
  tileOf_.clear();
  pending_ = false;
  dirtyTiles_.clear();
}

void CanvasView::unmount(const std::string& key, CanvasPatch& patch) {
  if (mounted_.erase(key)) patch.remove.push_back(key);
}

void CanvasView::upsertItem(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            const CanvasMarks& marks, ItemHandle h, CanvasPatch& patch) {
  const SceneItem& it = scene.item(h);
  const std::string key = canvasKey(it.kind, it.id());
  const Layer layer =
      it.kind == ItemKind::Shape ? it.shape->layer : it.connector->layer.value_or(Layer::Blueprint);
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
  if (found == mounted_.end())
    mounted_.emplace(key, Mounted{h, parent, {}});
  else
    found->second.handle = h;
  // An item that draws nothing still holds its place, as an empty group.
  patch.upsert.push_back({key, parentKey(parent), svg.empty() ? "<g></g>" : svg});
}

std::size_t CanvasView::mountItems(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                                   const CanvasMarks& marks, const std::vector<ItemHandle>& wantedItems,
                                   CanvasPatch& patch, Margin mode) {
  std::unordered_set<std::string> keep;
  keep.reserve(wantedItems.size());
  std::vector<ItemHandle> inView, inMargin; // wanted and not on the page
  for (ItemHandle h : wantedItems) {
    const SceneItem& it = scene.item(h);
    std::string key = canvasKey(it.kind, it.id());
    if (!mounted_.contains(key)) (meets(it.bounds, visible_) ? inView : inMargin).push_back(h);
    keep.insert(std::move(key));
  }
  // What meets the view is always mounted now; a batch of the margin only when the view needs
  // nothing (a patch that brings the view what it lacks should not wait for more).
  const std::size_t margin =
      mode == Margin::Batch && inView.empty() ? std::min(inMargin.size(), kMarginBatch) : 0;
  for (ItemHandle h : inView) upsertItem(scene, painter, look, marks, h, patch);
  for (std::size_t i = 0; i < margin; ++i) upsertItem(scene, painter, look, marks, inMargin[i], patch);
  pending_ = margin < inMargin.size();
  // What left the region goes with the last of the margin.
  if (pending_) return inView.size();
  std::vector<std::string> gone;
  for (const auto& [key, m] : mounted_)
    if (!keep.contains(key)) gone.push_back(key);
  for (const auto& key : gone) unmount(key, patch);
  return inView.size();
}

std::vector<ItemHandle> CanvasView::wantedIn(const CanvasScene& scene, const CanvasLook& look,
                                             const Box& region, std::size_t budget) const {
  std::vector<ItemHandle> found;
  scene.query(region, found);
  // Counted only as far as the budget: past it the items are drawn into tiles, not one by one.
  std::size_t kept = 0;
  for (ItemHandle h : found) {
    if (!wanted(scene, look, h)) continue;
    found[kept++] = h;
    if (kept > budget) break;
  }
  found.resize(kept);
  return found;
}

CanvasView::TileSpan CanvasView::tilesMeeting(const Box& b, int level) {
  const double size = tileSizeAt(level);
  const auto cell = [&](double v) { return static_cast<std::int64_t>(std::floor(v / size)); };
  return {cell(b.x), cell(b.y), cell(b.x + b.w), cell(b.y + b.h)};
}

void CanvasView::dirtyTiles(const TileSpan& span) {
  // Only tiles on the page are drawn again; a span can be huge for a far-reaching connector.
  for (const auto& [key, m] : mounted_)
    if (m.parent == Tiles && m.tile.i >= span.i0 && m.tile.i <= span.i1 && m.tile.j >= span.j0 &&
        m.tile.j <= span.j1)
      dirtyTiles_.insert(key);
}

std::vector<ItemHandle> CanvasView::tileMembers(const CanvasScene& scene, int level, TileCell cell) {
  std::vector<ItemHandle> members;
  // Every item that meets the tile is drawn into it, clipped at its edge; the painter leaves out
  // what is hidden.
  scene.query(tileArea(level, cell.i, cell.j), members);
  scene.sortInPaintOrder(members);
  return members;
}

std::string CanvasView::tilePicture(const CanvasScene& scene, const CanvasPainter& painter,
                                    const CanvasLook& look, int level, TileCell cell,
                                    std::span<const ItemHandle> members) {
  const Box area = tileArea(level, cell.i, cell.j);
  const double scale = kTileScreenSize / area.w; // pixels per unit at the level's zoom
  const Point origin{area.x, area.y};
  std::string svg = "<g";
  svg::attr(svg, "transform",
            "translate(" + svg::num(origin.x) + " " + svg::num(origin.y) + ") scale(" + svg::num(1 / scale) +
                ")");
  svg += ">";
  svg += painter.tile(scene, members, look, origin, scale, static_cast<int>(kTileScreenSize));
  svg += "</g>";
  return svg;
}

void CanvasView::keepDrawnTile(std::string key, DrawnTile tile) {
  // Past a bound (a long look around a huge diagram at several levels) the kept ones are let go,
  // those drawn ahead last.
  if (drawnTiles_.size() >= kDrawnTilesKept) {
    std::erase_if(drawnTiles_,
                  [&](const auto& entry) { return !ahead_.view || entry.second.level != ahead_.level; });
    if (drawnTiles_.size() >= kDrawnTilesKept) {
      drawnTiles_.clear();
      ahead_ = {};
    }
  }
  drawnTiles_.insert_or_assign(std::move(key), std::move(tile));
}

void CanvasView::forgetDrawnTiles(const CanvasLook& look) {
  drawnTiles_.clear();
  drawnLook_ = look.generation;
  ahead_ = {};
}

void CanvasView::mountTiles(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            CanvasPatch& patch, bool marginLater) {
  if (look.generation != drawnLook_) forgetDrawnTiles(look);
  const TileSpan region = tilesMeeting(region_, tileLevel_);
  pending_ = false;
  std::unordered_set<std::string> keep;
  struct Job {
    std::string key;
    TileCell cell;
    const DrawnTile* drawn = nullptr; // drawn before
    std::vector<ItemHandle> members;  // else these are drawn into `svg`
    std::string svg;
  };
  std::vector<Job> jobs;
  for (std::int64_t i = region.i0; i <= region.i1; ++i)
    for (std::int64_t j = region.j0; j <= region.j1; ++j) {
      std::string key = tileKey(tileLevel_, {i, j});
      keep.insert(key);
      const bool mounted = mounted_.contains(key);
      if (mounted && !dirtyTiles_.contains(key)) continue;
      // New tiles in the margin come in a patch of their own, after the ones in view.
      if (marginLater && !mounted && !meets(tileArea(tileLevel_, i, j), visible_)) {
        pending_ = true;
        continue;
      }
      Job& job = jobs.emplace_back(Job{key, {i, j}, nullptr, {}, {}});
      if (auto found = drawnTiles_.find(key); found != drawnTiles_.end() && !mounted) {
        job.drawn = &found->second;
      } else {
        job.members = tileMembers(scene, tileLevel_, job.cell);
      }
      for (ItemHandle h : job.drawn ? job.drawn->members : job.members) {
        if (tileOf_.size() <= h) tileOf_.resize(h + 1);
        tileOf_[h] = tilesMeeting(scene.item(h).bounds, tileLevel_);
      }
      mounted_[key] = Mounted{0, Tiles, {i, j}};
    }
  dirtyTiles_.clear();
  // Drawing the pictures is most of the work and reads only the scene: two threads share it.
  std::vector<Job*> toDraw;
  for (Job& job : jobs)
    if (!job.drawn) toDraw.push_back(&job);
  const auto draw = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      toDraw[k]->svg = tilePicture(scene, painter, look, tileLevel_, toDraw[k]->cell, toDraw[k]->members);
  };
  if (toDraw.size() > 1) {
    const std::size_t half = toDraw.size() / 2;
    auto first = std::async(std::launch::async, draw, 0, half);
    draw(half, toDraw.size());
    first.get();
  } else {
    draw(0, toDraw.size());
  }
  for (const Job& job : jobs)
    patch.upsert.push_back({job.key, parentKey(Tiles), job.drawn ? job.drawn->svg : job.svg});
  for (Job& job : jobs) // after the upserts: keeping one may let go of those drawn before
    if (!job.drawn)
      keepDrawnTile(std::move(job.key), {std::move(job.svg), std::move(job.members), tileLevel_});
  std::vector<std::string> gone;
  for (const auto& [key, m] : mounted_)
    if (!keep.contains(key)) gone.push_back(key);
  for (const auto& key : gone) unmount(key, patch);
}

bool CanvasView::drawAhead(const CanvasScene& scene, const CanvasPainter& painter, const CanvasLook& look,
                           const ViewGeometry& ahead, std::size_t count, std::vector<std::string>& drawn) {
  if (look.generation != drawnLook_) forgetDrawnTiles(look);
  if (ahead_.view != ahead) {
    // A new plan: the view's tiles, those in view first, when it would show more items than a
    // page holds one by one.
    ahead_ = {ahead, tileLevelOf(ahead.zoom), {}};
    const Box visible = visibleArea(ahead);
    const Box region = grow(visible, kMargin);
    if (wantedIn(scene, look, region, kItemBudget).size() > kItemBudget) {
      const TileSpan span = tilesMeeting(region, ahead_.level);
      const TileSpan inView = tilesMeeting(visible, ahead_.level);
      for (bool margin : {true, false})
        for (std::int64_t i = span.i0; i <= span.i1; ++i)
          for (std::int64_t j = span.j0; j <= span.j1; ++j) {
            const bool seen = i >= inView.i0 && i <= inView.i1 && j >= inView.j0 && j <= inView.j1;
            if (seen != margin) ahead_.tiles.push_back({i, j});
          }
    }
  }
  for (std::size_t made = 0; made < count && !ahead_.tiles.empty();) {
    const TileCell cell = ahead_.tiles.back();
    ahead_.tiles.pop_back();
    std::string key = tileKey(ahead_.level, cell);
    if (drawnTiles_.contains(key)) continue;
    DrawnTile tile;
    tile.level = ahead_.level;
    tile.members = tileMembers(scene, ahead_.level, cell);
    tile.svg = tilePicture(scene, painter, look, ahead_.level, cell, tile.members);
    drawn.push_back(tile.svg);
    keepDrawnTile(std::move(key), std::move(tile));
    if (!ahead_.view) return true; // all let go past the bound: planned again next time
    ++made;
  }
  return !ahead_.tiles.empty();
}

void CanvasView::remountAll(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                            const CanvasMarks& marks, const ViewGeometry& view, CanvasPatch& patch) {
  const Box visible = visibleArea(view);
  region_ = grow(visible, kMargin);
  visible_ = visible;
  hasRegion_ = true;
  const std::size_t budget = detail_ == Detail::Tiles ? kItemBudgetLow : kItemBudget;
  const std::vector<ItemHandle> found = wantedIn(scene, look, region_, budget);

  Detail next = Detail::Full;
  if (found.size() > budget)
    next = Detail::Tiles;
  else if (view.zoom * kBodyFontSize < kSmallestText)
    next = Detail::Simple;
  const int level = tileLevelOf(view.zoom);
  const bool restart =
      next != detail_ || (next == Detail::Tiles && level != tileLevel_) || look.generation != lookGeneration_;
  if (restart) {
    unmountAll(patch);
  }
  detail_ = next;
  tileLevel_ = level;
  lookGeneration_ = look.generation;
  if (detail_ == Detail::Tiles)
    mountTiles(scene, painter, look, patch, true);
  else
    mountItems(scene, painter, look, marks, found, patch, Margin::Later);
}

void CanvasView::reorder(const CanvasScene& scene, CanvasPatch& patch) {
  // What the page holds now: its old children minus the removed ones; and the new keys of this
  // patch, by parent, as positions in the upsert list.
  std::unordered_set<std::string> removed(patch.remove.begin(), patch.remove.end());
  std::unordered_set<std::string> present;
  for (int p = 0; p < ParentCount; ++p)
    for (const auto& key : order_[p])
      if (!removed.contains(key)) present.insert(key);
  std::array<std::vector<std::size_t>, ParentCount> added;
  for (std::size_t i = 0; i < patch.upsert.size(); ++i) {
    const CanvasFragment& f = patch.upsert[i];
    if (present.contains(f.key)) continue;
    for (int p = 0; p < ParentCount; ++p)
      if (f.parent == parentKey(p)) added[p].push_back(i);
    present.insert(f.key);
  }
  for (int p = 0; p < ParentCount; ++p) {
    auto& held = order_[p];
    std::erase_if(held, [&](const std::string& key) { return removed.contains(key); });
    std::unordered_set<std::string> fresh;
    for (std::size_t i : added[p]) fresh.insert(patch.upsert[i].key);
    if (p == Tiles) {
      for (std::size_t i : added[p]) held.push_back(patch.upsert[i].key);
      continue;
    }
    // The paint order of what is mounted in this parent.
    std::vector<ItemHandle> handles;
    handles.reserve(held.size() + added[p].size());
    for (const auto& key : held)
      if (auto m = mounted_.find(key); m != mounted_.end()) handles.push_back(m->second.handle);
    for (std::size_t i : added[p])
      if (auto m = mounted_.find(patch.upsert[i].key); m != mounted_.end())
        handles.push_back(m->second.handle);
    scene.sortInPaintOrder(handles);
    std::vector<std::string> desired;
    desired.reserve(handles.size());
    for (ItemHandle h : handles) desired.push_back(canvasKey(scene.item(h).kind, scene.item(h).id()));
    std::vector<std::string> oldOnes;
    for (const auto& key : desired)
      if (!fresh.contains(key)) oldOnes.push_back(key);
    if (oldOnes == held) {
      // The elements on the page are in order already: each new one goes in its place, before
      // the first old one that follows it, so nothing else moves (moving an element makes the
      // page draw it again).
      std::unordered_map<std::string, std::pair<std::size_t, std::string>> place; // rank, before
      std::string nextOld;
      for (std::size_t r = desired.size(); r-- > 0;) {
        if (fresh.contains(desired[r]))
          place[desired[r]] = {r, nextOld};
        else
          nextOld = desired[r];
      }
      // New ones with the same successor are inserted in paint order.
      std::vector<CanvasFragment> entries;
      for (std::size_t i : added[p]) entries.push_back(std::move(patch.upsert[i]));
      std::stable_sort(entries.begin(), entries.end(), [&](const CanvasFragment& a, const CanvasFragment& b) {
        return place[a.key].first < place[b.key].first;
      });
      for (std::size_t k = 0; k < entries.size(); ++k) {
        entries[k].before = place[entries[k].key].second;
        patch.upsert[added[p][k]] = std::move(entries[k]);
      }
    } else {
      // Some old ones changed places: the new ones are appended and the whole order listed.
      patch.order.insert(patch.order.end(), desired.begin(), desired.end());
    }
    held = std::move(desired);
  }
}

void CanvasView::backdrop(const CanvasBackdrop& backdrop, double zoom, CanvasPatch& patch) {
  std::string svg = backdropSvg(backdrop, zoom);
  if (svg == backdropSvg_) return;
  backdropSvg_ = svg;
  patch.upsert.push_back({"backdrop", "", std::move(svg)});
}

CanvasPatch CanvasView::full(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                             const CanvasMarks& marks, const ViewGeometry& view,
                             const CanvasBackdrop& backdrop) {
  mounted_.clear();
  overlay_.clear();
  for (auto& o : order_) o.clear();
  tileOf_.clear();
  pending_ = false;
  dirtyTiles_.clear();
  backdropSvg_.clear();
  hasRegion_ = false;
  lookGeneration_ = look.generation;
  forgetDrawnTiles(look);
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
  if (!changes.empty()) forgetDrawnTiles(look);
  CanvasPatch patch;
  this->backdrop(backdrop, view.zoom, patch);
  const Box visible = visibleArea(view);
  const bool zoomedIn = region_.w > 0 && visible.w * visible.h * 16 < region_.w * region_.h;
  const bool levelChanged = detail_ != Detail::Tiles
                                ? (view.zoom * kBodyFontSize < kSmallestText) != (detail_ == Detail::Simple)
                                : tileLevelOf(view.zoom) != tileLevel_;
  if (changes.replaced) {
    unmountAll(patch);
  }
  const bool requery = changes.replaced || !hasRegion_ || !inside(visible, region_) || zoomedIn ||
                       levelChanged || look.generation != lookGeneration_;

  if (detail_ == Detail::Tiles && !requery) {
    // Items changed: the tiles that drew them, and the tiles that now hold them, are drawn again.
    auto dirtyFor = [&](ItemHandle h) {
      if (h < tileOf_.size() && tileOf_[h].i0 <= tileOf_[h].i1) {
        dirtyTiles(tileOf_[h]);
        tileOf_[h] = {};
      }
    };
    for (ItemHandle h : changes.removedHandles) dirtyFor(h);
    for (ItemHandle h : changes.changed) {
      dirtyFor(h);
      dirtyTiles(tilesMeeting(scene.item(h).bounds, tileLevel_));
    }
    if (!dirtyTiles_.empty() || pending_) {
      const bool marginOnly = dirtyTiles_.empty() && patch.empty();
      mountTiles(scene, painter, look, patch, false);
      patch.later = marginOnly && !patch.empty();
    }
    return patch;
  }

  // Items that are gone, and changed items (drawn again when they still meet the region).
  for (const auto& key : changes.removed) unmount(key, patch);
  if (!requery) {
    for (ItemHandle h : changes.changed) {
      const SceneItem& it = scene.item(h);
      if (wanted(scene, look, h) && meets(it.bounds, region_))
        upsertItem(scene, painter, look, marks, h, patch);
      else
        unmount(canvasKey(it.kind, it.id()), patch);
    }
    for (const auto& id : remarked)
      for (ItemKind kind : {ItemKind::Shape, ItemKind::Connector}) {
        const std::string key = canvasKey(kind, id);
        if (auto m = mounted_.find(key); m != mounted_.end())
          upsertItem(scene, painter, look, marks, m->second.handle, patch);
      }
    if (pending_) {
      // The margin left for later: what the view has come to meet now, and a batch of the rest.
      const bool marginOnly = patch.empty();
      visible_ = visible;
      const bool urgent = mountItems(scene, painter, look, marks, wantedIn(scene, look, region_, kItemBudget),
                                     patch, Margin::Batch) > 0;
      patch.later = marginOnly && !urgent && !patch.empty();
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
