// Geometry benchmarks: hit-testing (a scan and the grid index) and the visible set over 50,000
// shapes, and measuring 100,000 labels cold (empty cache) and cached.
#include "geometry/hit_index.hpp"
#include "geometry/primitives.hpp"
#include "geometry/text_engine.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

namespace lumbra {
namespace {

// 50,000 equals the 250 × 200 grid that bigDiagram lays out. That is why the hit-test points are
// drawn over 250 * 40 by 200 * 40.
constexpr int kShapes = 50'000;
constexpr int kLabels = 100'000;

/// A 250 × 200 grid of mixed shapes, some rotated, some free-form polygons, a tenth on the notes
/// layer, and a connector for every fifth shape.
std::shared_ptr<const Diagram> bigDiagram() {
  // A function-local static initialiser builds the diagram on the first call only. Every benchmark
  // shares it and its construction is never timed. Seed 7 makes the rotations the same on every
  // run.
  static const std::shared_ptr<const Diagram> d = [] {
    auto diagram = std::make_shared<Diagram>();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> turn(-180, 180);
    for (int i = 0; i < kShapes; ++i) {
      Shape s;
      s.id = "shape-" + std::to_string(i);
      // Shapes sit on a 40-unit pitch and are 30 × 20. For example, i = 251 lands at x = 40, y =
      // 40.
      s.x = (i % 250) * 40.0;
      s.y = (i / 250) * 40.0;
      s.w = 30;
      s.h = 20;
      s.layer = i % 10 == 0 ? Layer::Notes : Layer::Blueprint;
      // Every third shape gets a rotation drawn from [-180, 180). Every seventh becomes a
      // five-vertex polygon, so i = 21 is both rotated and a polygon.
      if (i % 3 == 0) s.rotation = turn(rng);
      if (i % 7 == 0) {
        s.kind = ShapeKind::Polygon;
        s.polygonVertices = std::vector<Point>{{0.5, 0}, {1, 0.4}, {0.8, 1}, {0.2, 1}, {0, 0.4}};
      }
      diagram->shapes.push_back(std::make_shared<const Shape>(std::move(s)));
    }
    // Runs i = 0, 5, …, 49,995, giving 10,000 connectors from shape i to shape i + 1. The bound i
    // + 1 < kShapes keeps the target id inside the list.
    for (int i = 0; i + 1 < kShapes; i += 5) {
      Connector c;
      c.id = "c-" + std::to_string(i);
      c.from = Endpoint{ShapeEnd{"shape-" + std::to_string(i), std::string("auto")}, {}};
      c.to = Endpoint{ShapeEnd{"shape-" + std::to_string(i + 1), std::string("auto")}, {}};
      diagram->connectors.push_back(std::make_shared<const Connector>(std::move(c)));
    }
    return diagram;
  }();
  return d;
}

/// The topmost shape under each of 1,000 random points, scanning from the top of the z order.
void BM_HitTest50k(benchmark::State& state) {
  const auto d = bigDiagram();
  std::mt19937 rng(11);
  // Seed 11 also feeds the indexed benchmark, so the scan and the grid index answer the same 1,000
  // points.
  std::uniform_real_distribution<double> xs(0, 250 * 40), ys(0, 200 * 40);
  std::vector<Point> points(1000);
  for (Point& p : points) p = {xs(rng), ys(rng)};
  std::size_t next = 0;
  for (auto _ : state) {
    // The points are made before the timed loop, and next cycles through them modulo 1,000, so no
    // random numbers are drawn while timing.
    const Point p = points[next++ % points.size()];
    const Shape* hit = nullptr;
    // Walking the list backwards makes the later shape win where shapes overlap. The walk stops at
    // the first hit, so a point that hits nothing tests all 50,000 shapes.
    for (auto it = d->shapes.rbegin(); it != d->shapes.rend(); ++it)
      if (pointInShape(p, **it)) {
        hit = it->get();
        break;
      }
    benchmark::DoNotOptimize(hit);
  }
  state.SetLabel("one point against 50,000 shapes");
}
BENCHMARK(BM_HitTest50k);

/// The same question through the grid index (built once per shape list).
void BM_HitTestIndexed50k(benchmark::State& state) {
  const auto d = bigDiagram();
  // The index is built before timing, so only queries are measured; BM_BuildHitIndex50k times the
  // build.
  const HitIndex index(d->shapes);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> xs(0, 250 * 40), ys(0, 200 * 40);
  std::vector<Point> points(1000);
  for (Point& p : points) p = {xs(rng), ys(rng)};
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(index.hit(points[next++ % points.size()]));
  state.SetLabel("one point, grid index over 50,000 shapes");
}
BENCHMARK(BM_HitTestIndexed50k);

void BM_BuildHitIndex50k(benchmark::State& state) {
  const auto d = bigDiagram();
  for (auto _ : state) {
    // A new index each iteration, so every iteration times a full build over the shared shape
    // list.
    HitIndex index(d->shapes);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildHitIndex50k)->Unit(benchmark::kMillisecond);

void BM_VisibleIds50k(benchmark::State& state) {
  const auto d = bigDiagram();
  for (auto _ : state) {
    IdSet ids = visibleIds(*d, LayerMode::Blueprint);
    benchmark::DoNotOptimize(ids);
  }
  state.SetLabel("50,000 shapes and 10,000 connectors");
}
BENCHMARK(BM_VisibleIds50k)->Unit(benchmark::kMillisecond);

std::vector<TextMeasureRequest> labels() {
  std::vector<TextMeasureRequest> out;
  out.reserve(kLabels);
  const char* words[] = {"API",   "gateway", "orders",  "service", "queue",
                         "cache", "primary", "replica", "auth"};
  for (int i = 0; i < kLabels; ++i) {
    TextMeasureRequest r;
    // Labels combine two words and the index. For i = 10 this gives words[1], words[1], "10", i.e.
    // "gateway gateway 10". The trailing number makes every text different.
    r.text = std::string(words[i % 9]) + " " + words[(i / 9) % 9] + " " + std::to_string(i);
    // Every fourth label uses the sketch family at size 18, the rest the body family at 13. Every
    // fifth also gets a wrap width of 80.
    r.fontFamily = i % 4 == 0 ? "var(--font-sketch)" : "var(--font-body)";
    r.fontSize = i % 4 == 0 ? 18 : 13;
    if (i % 5 == 0) r.wrapWidth = 80;
    out.push_back(std::move(r));
  }
  return out;
}

void BM_Measure100kLabelsCold(benchmark::State& state) {
  const auto all = labels();
  for (auto _ : state) {
    // The cache is cleared inside the timed loop, so each iteration measures all 100,000 labels
    // from empty. Iterations(2) fixes the run at two such passes.
    clearTextMeasureCache();
    for (const auto& r : all) benchmark::DoNotOptimize(measureText(r));
  }
  // Reporting 100,000 items per iteration lets the result show labels per second.
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_Measure100kLabelsCold)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Measure100kLabelsCached(benchmark::State& state) {
  const auto all = labels();
  // One untimed pass fills the cache first, so every timed pass runs against a full cache.
  clearTextMeasureCache();
  for (const auto& r : all) (void)measureText(r);
  for (auto _ : state)
    for (const auto& r : all) benchmark::DoNotOptimize(measureText(r));
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_Measure100kLabelsCached)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lumbra
