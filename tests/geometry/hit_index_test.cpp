/*
 * Checks HitIndex against a brute-force reference. Randomised shapes (rotated, flipped, stroked
 * polygons, negative and very wide sizes) are indexed, and at thousands of random points hit must
 * return the same pointer as a back-to-front scan with pointInShape. A second test covers the
 * filter callback, misses, and overlapping-box queries on two overlapping rectangles.
 */
#include "geometry/hit_index.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

#include <random>

namespace lumbra {
namespace {

using test::makeShape;
using test::ptr;

// Later shapes are treated as drawn on top, so scanning from the back returns the topmost shape
// containing p, or nullptr when none does; this is the answer the index must match.
ShapePtr scanTopmost(const std::vector<ShapePtr>& shapes, Point p) {
  for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
    if (pointInShape(p, **it)) return *it;
  return nullptr;
}

std::vector<ShapePtr> randomShapes(int count, unsigned seed) {
  std::mt19937 rng(seed);
  // Sizes as low as −40 give negative widths and heights, so degenerate boxes are mixed in with
  // normal ones.
  std::uniform_real_distribution<double> pos(-500, 1500), size(-40, 200), turn(-180, 180);
  std::vector<ShapePtr> shapes;
  for (int i = 0; i < count; ++i) {
    Shape s = makeShape("s" + std::to_string(i), i % 5 == 0 ? ShapeKind::Polygon : ShapeKind::Rect, pos(rng),
                        pos(rng), size(rng), size(rng));
    if (i % 2) s.rotation = turn(rng);
    if (i % 5 == 0) {
      // Every fifth shape is a polygon with free vertices and a stroke width of 6. When i is also
      // a multiple of 3, it is flipped vertically as well.
      s.polygonVertices = std::vector<Point>{{0, 0}, {1, 0.2}, {0.6, 1}, {0.1, 0.7}};
      s.strokeWidth = 6;
      s.flipV = i % 3 == 0;
    }
    if (i % 97 == 0) s.w = 50000; // spans too many cells: kept in the always-checked list
    shapes.push_back(ptr(std::move(s)));
  }
  return shapes;
}

TEST(HitIndex, AgreesWithAScanFromTheTop) {
  const auto shapes = randomShapes(600, 3);
  // The fixed seeds 3 and 5 make any failing point reproducible.
  const HitIndex index(shapes, 64);
  std::mt19937 rng(5);
  // The query range reaches beyond the shape positions, so misses are checked as well as hits.
  std::uniform_real_distribution<double> pos(-600, 1800);
  int hits = 0;
  for (int k = 0; k < 5000; ++k) {
    const Point p{pos(rng), pos(rng)};
    const ShapePtr expected = scanTopmost(shapes, p);
    EXPECT_EQ(index.hit(p), expected) << p.x << "," << p.y;
    hits += expected != nullptr;
  }
  EXPECT_GT(hits, 1000); // the points do land on shapes
}

TEST(HitIndex, FilterAndOverlap) {
  const std::vector<ShapePtr> shapes{test::rect("low", 0, 0, 100, 100), test::rect("top", 50, 50, 100, 100)};
  const HitIndex index(shapes);
  EXPECT_EQ(index.hit({75, 75})->id, "top");
  // The filter rejects top, so the lower rectangle under the same point is returned.
  EXPECT_EQ(index.hit({75, 75}, [](const Shape& s) { return s.id != "top"; })->id, "low");
  EXPECT_EQ(index.hit({500, 500}), nullptr);
  // The query box spans 120..130, which lies inside top's 50..150 but outside low's 0..100.
  const auto over = index.overlapping({120, 120, 10, 10});
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]->id, "top");
  EXPECT_EQ(index.overlapping({-1000, -1000, 5000, 5000}).size(), 2u);
}

} // namespace
} // namespace lumbra
