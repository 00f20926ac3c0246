// A uniform grid over shape bounds, so that finding the shape under the pointer in a large
// diagram looks at a handful of shapes instead of all of them. Build it once per shape list (it
// holds the shape pointers it was built from); the answers equal a scan from the top of the
// draw order with pointInShape.
#pragma once

#include "geometry/primitives.hpp"

#include <cstdint>
#include <functional>

namespace lumbra {

class HitIndex {
public:
  /// `shapes` in draw order: later shapes are on top.
  explicit HitIndex(ShapeView shapes, double cellSize = 128);

  /// The topmost shape holding `p` that `accept` allows (all when empty), or null.
  [[nodiscard]] ShapePtr hit(Point p, const std::function<bool(const Shape&)>& accept = {}) const;

  /// Shapes whose (rotated) bounds meet `area`, in draw order.
  [[nodiscard]] std::vector<ShapePtr> overlapping(const Box& area) const;

private:
  [[nodiscard]] std::int64_t key(std::int64_t cx, std::int64_t cy) const {
    return (cx << 32) ^ (cy & 0xffffffff);
  }
  [[nodiscard]] std::int64_t cellOf(double v) const;

  std::vector<ShapePtr> shapes_;
  std::vector<Box> bounds_;
  double cell_;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> grid_;
  std::vector<std::uint32_t> large_; // shapes spanning too many cells, checked always
};

} // namespace lumbra
