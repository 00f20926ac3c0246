/*
 * Buckets each shape's padded, rotated bounds into square grid cells, and each cell keeps its
 * shape indices in draw order. Shapes covering too many cells go to one list that every query
 * checks. Shapes with non-finite bounds are in neither. hit merges the pointer's cell with that
 * list from the top, and overlapping gathers candidates and tests the stored bounds.
 */
#include "geometry/hit_index.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

constexpr std::int64_t kMaxCellsPerShape = 256;

/// Bounds that hold every point pointInShape can accept: the rotated box, grown by the edge
/// tolerance of free-form polygons.
Box hitBounds(const Shape& s) {
  Shape n = s;
  const Box b = normalizedBox(boxOf(s));
  n.x = b.x;
  n.y = b.y;
  n.w = b.w;
  n.h = b.h;
  Box r = rotatedBoundingBox(n);
  // Grows by half the stroke width, but at least 1 (a stroke of 6 grows by 3, the default 1.5 by
  // 1), plus a sliver for rounding.
  const double grow = std::max(1.0, s.strokeWidth.value_or(1.5) / 2) + 1e-6;
  return {r.x - grow, r.y - grow, r.w + 2 * grow, r.h + 2 * grow};
}

bool finiteBox(const Box& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h);
}

} // namespace

std::int64_t HitIndex::cellOf(double v) const {
  // Clamping keeps each index within ±1e9, so the cast is defined and span products such as (x1 −
  // x0 + 1)·(y1 − y0 + 1) fit in 64 bits.
  return static_cast<std::int64_t>(std::floor(std::clamp(v / cell_, -1e9, 1e9)));
}

HitIndex::HitIndex(ShapeView shapes, double cellSize)
    : shapes_(shapes.begin(), shapes.end()), cell_(cellSize > 0 ? cellSize : 128) {
  bounds_.reserve(shapes_.size());
  for (std::uint32_t i = 0; i < shapes_.size(); ++i) {
    const Box b = hitBounds(*shapes_[i]);
    bounds_.push_back(b);
    // The bounds entry is still pushed so that indices in bounds_ match shapes_.
    if (!finiteBox(b)) continue; // such a shape can hold no point
    const std::int64_t x0 = cellOf(b.x), x1 = cellOf(b.x + b.w), y0 = cellOf(b.y), y1 = cellOf(b.y + b.h);
    // With cells of 128, a 300 by 300 box at the origin covers 3 by 3 cells. A box covering more
    // than 256 cells goes to large_ instead.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCellsPerShape) {
      large_.push_back(i);
      continue;
    }
    for (std::int64_t cx = x0; cx <= x1; ++cx)
      for (std::int64_t cy = y0; cy <= y1; ++cy) grid_[key(cx, cy)].push_back(i);
  }
}

ShapePtr HitIndex::hit(Point p, const std::function<bool(const Shape&)>& accept) const {
  const std::vector<std::uint32_t>* cell = nullptr;
  if (auto it = grid_.find(key(cellOf(p.x), cellOf(p.y))); it != grid_.end()) cell = &it->second;
  auto holds = [&](std::uint32_t i) {
    const Shape& s = *shapes_[i];
    return containsPoint(bounds_[i], p) && (!accept || accept(s)) && pointInShape(p, s);
  };
  // Both lists ascend in draw order: walk them from the top, merged.
  auto a = cell ? cell->rbegin() : std::vector<std::uint32_t>::const_reverse_iterator{};
  auto aEnd = cell ? cell->rend() : a;
  auto b = large_.rbegin();
  // A shape is never in both lists, so taking the higher index at each step yields the topmost
  // candidate first.
  while (a != aEnd || b != large_.rend()) {
    std::uint32_t i;
    if (b == large_.rend() || (a != aEnd && *a > *b))
      i = *a++;
    else
      i = *b++;
    if (holds(i)) return shapes_[i];
  }
  return nullptr;
}

std::vector<ShapePtr> HitIndex::overlapping(const Box& area0) const {
  const Box area = normalizedBox(area0);
  std::vector<std::uint32_t> found(large_.begin(), large_.end());
  const std::int64_t x0 = cellOf(area.x), x1 = cellOf(area.x + area.w), y0 = cellOf(area.y),
                     y1 = cellOf(area.y + area.h);
  // When the area spans more cells than the grid has filled, every index is taken and then
  // filtered by bounds.
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > static_cast<std::int64_t>(grid_.size())) {
    for (std::uint32_t i = 0; i < shapes_.size(); ++i) found.push_back(i); // cheaper than the cells
  } else {
    for (std::int64_t cx = x0; cx <= x1; ++cx)
      for (std::int64_t cy = y0; cy <= y1; ++cy)
        if (auto it = grid_.find(key(cx, cy)); it != grid_.end())
          found.insert(found.end(), it->second.begin(), it->second.end());
  }
  // Removes shapes met in several cells and restores draw order; touching edges below count as
  // overlap.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<ShapePtr> out;
  for (std::uint32_t i : found) {
    const Box& b = bounds_[i];
    if (b.x <= area.x + area.w && area.x <= b.x + b.w && b.y <= area.y + area.h && area.y <= b.y + b.h)
      out.push_back(shapes_[i]);
  }
  return out;
}

} // namespace lumbra
