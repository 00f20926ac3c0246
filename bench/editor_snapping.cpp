// Snapping among 50,000 shapes: one snapMove step of a box dragged through a dense grid of shapes
// (alignment, equal spacing, hints), one resize step, and building the index the gesture keeps.
// Goal: a snapMove step within 1 ms.
#include "editor/snapping.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

namespace lumbra {
namespace {

constexpr int kShapes = 50'000;

/// 224 columns of labelled boxes 180 apart, rows 120 apart, every tenth rotated: the grid of the
/// canvas benchmark, so that every row is a spacing row and every column an alignment line.
const std::vector<SnapTarget>& targets() {
  static const std::vector<SnapTarget> all = [] {
    std::vector<SnapTarget> out;
    const int columns = 224;
    for (int i = 0; i < kShapes; ++i) {
      Shape s;
      s.id = "s-" + std::to_string(i);
      s.x = (i % columns) * 180.0;
      s.y = (i / columns) * 120.0;
      s.w = 120;
      s.h = 60;
      if (i % 10 == 0) s.rotation = 30;
      out.push_back(snapTargetOf(s));
    }
    return out;
  }();
  return all;
}

const SnapIndex& index() {
  static const SnapIndex built(targets());
  return built;
}

void BM_SnapIndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    SnapIndex built(targets());
    benchmark::DoNotOptimize(built.size());
  }
}
BENCHMARK(BM_SnapIndexBuild)->Unit(benchmark::kMillisecond);

void BM_SnapMoveStep(benchmark::State& state) {
  const SnapIndex& idx = index();
  // A 120 × 60 box dragged along a row between two shapes, a little off every snap line, at
  // changing positions so no step repeats the previous one.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> jitter(-6, 6);
  SnapOptions options;
  const double zoom = state.range(0) / 100.0;
  for (auto _ : state) {
    const double x = 100 * 180.0 + 30 + jitter(random), y = 100 * 120.0 + 3 + jitter(random);
    const MoveSnap snap = snapMove({x, y, 120, 60}, {x, y}, idx, zoom, options);
    benchmark::DoNotOptimize(snap.dx);
  }
}
BENCHMARK(BM_SnapMoveStep)->Arg(100)->Arg(25)->Unit(benchmark::kMicrosecond);

void BM_SnapResizeStep(benchmark::State& state) {
  const SnapIndex& idx = index();
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-6, 6);
  SnapOptions options;
  for (auto _ : state) {
    const double x = 100 * 180.0 + 30, y = 100 * 120.0 + 3;
    const Box box{x, y, 90 + jitter(random), 60 + jitter(random)};
    const SnappedBox snap = snapResize(box, {x, y, 90, 60}, Handle::SE, idx, idx, 1, options);
    benchmark::DoNotOptimize(snap.box.w);
  }
}
BENCHMARK(BM_SnapResizeStep)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lumbra
