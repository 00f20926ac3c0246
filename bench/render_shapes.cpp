// Shape rendering: 10,000 shapes drawn cold, and drawn again after one of them changed (the
// memoised fragments make the second cost a lookup per shape).
#include "geometry/text_engine.hpp"
#include "render/render_cache.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumbra;

std::vector<ShapePtr> makeShapes(int n) {
  // The eight kinds are cycled by i % 8. For example, i = 4 and i = 12 are polygons.
  static const ShapeKind kinds[] = {ShapeKind::Rect,    ShapeKind::Ellipse,  ShapeKind::Diamond,
                                    ShapeKind::Service, ShapeKind::Polygon,  ShapeKind::Note,
                                    ShapeKind::Text,    ShapeKind::Container};
  std::vector<ShapePtr> shapes;
  shapes.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Shape s;
    s.id = "shape-" + std::to_string(i);
    s.kind = kinds[i % 8];
    // 100 columns on a 160 × 120 pitch, which makes 100 rows for 10,000 shapes.
    s.x = (i % 100) * 160.0;
    s.y = (i / 100) * 120.0;
    s.w = 120;
    s.h = 80;
    // Every fifth shape is on the notes layer.
    s.layer = i % 5 == 0 ? Layer::Notes : Layer::Blueprint;
    s.seed = i;
    // Polygons get 3 to 8 sides from 3 + i % 6. For example, i = 4 gets 7 sides and i = 12 gets 3.
    if (s.kind == ShapeKind::Polygon) s.sides = 3 + i % 6;
    // Service, container and text shapes get a label. Every other kind gets a body with bold text.
    if (s.kind == ShapeKind::Service || s.kind == ShapeKind::Container || s.kind == ShapeKind::Text)
      s.label = "Service " + std::to_string(i);
    else
      s.body = "Body **" + std::to_string(i) + "** with a few words to wrap";
    if (s.kind == ShapeKind::Text) s.autoSize = AutoSize::On;
    // Every seventh shape gets a stroke gradient.
    if (i % 7 == 0) s.strokeGradient = StrokeGradient{"podium", std::string("slow"), std::nullopt, {}};
    shapes.push_back(std::make_shared<const Shape>(std::move(s)));
  }
  return shapes;
}

void BM_RenderCold10k(benchmark::State& state) {
  const auto shapes = makeShapes(10000);
  RenderContext ctx;
  for (auto _ : state) {
    // Both the text cache and the render cache start empty in each iteration, so every pass is
    // fully cold. Iterations(3) fixes the run at three passes.
    clearTextMeasureCache();
    ShapeRenderCache cache;
    auto out = cache.render(shapes, ctx);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderCold10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RerenderAfterOneChange10k(benchmark::State& state) {
  auto shapes = makeShapes(10000);
  RenderContext ctx;
  ShapeRenderCache cache;
  (void)cache.render(shapes, ctx);
  const ShapePtr original = shapes[4242];
  Shape moved = *original;
  moved.x += 10;
  const ShapePtr edited = std::make_shared<const Shape>(moved);
  bool flip = false;
  for (auto _ : state) {
    // Alternates between the edited and the original pointer at index 4242, so each pass differs
    // from the one before in exactly that slot.
    shapes[4242] = (flip = !flip) ? edited : original;
    auto out = cache.render(shapes, ctx);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RerenderAfterOneChange10k)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The lookups alone: nothing changed since the last pass.
void BM_RerenderUnchanged10k(benchmark::State& state) {
  const auto shapes = makeShapes(10000);
  RenderContext ctx;
  ShapeRenderCache cache;
  (void)cache.render(shapes, ctx);
  for (auto _ : state) {
    auto out = cache.render(shapes, ctx);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RerenderUnchanged10k)->Unit(benchmark::kMicrosecond);

// One shape alone, as drawn after its change.
void BM_RenderOneShape(benchmark::State& state) {
  // makeShapes(8) yields one shape of each kind. shapes[0] is a rect on the notes layer and has a
  // stroke gradient, since 0 % 5 == 0 and 0 % 7 == 0.
  const auto shapes = makeShapes(8);
  RenderContext ctx;
  for (auto _ : state) {
    auto out = renderShape(*shapes[0], ctx);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderOneShape)->Unit(benchmark::kMicrosecond);

} // namespace
