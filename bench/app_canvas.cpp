// The canvas patches of a 50,000-shape diagram with 50,000 connectors (the grid of
// bench/canvas_big.mjs): the scene built at once, zoomed out (drawn as tile pictures), a view
// at zoom 1 (one fragment per item), and a pan at zoom 1 that leaves the mounted region.
#include "app/canvas_view.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace lumbra;

constexpr int kShapes = 50000;

DiagramPtr gridDiagram() {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  const int columns = static_cast<int>(std::ceil(std::sqrt(kShapes)));
  const ShapeKind kinds[] = {ShapeKind::Rect, ShapeKind::Ellipse, ShapeKind::Diamond};
  const auto id = [](int i) { return "s-" + std::to_string(i); };
  for (int i = 0; i < kShapes; ++i) {
    auto s = std::make_shared<Shape>();
    s->id = id(i);
    s->kind = kinds[i % 3];
    s->body = "Node " + std::to_string(i);
    s->x = (i % columns) * 180;
    s->y = (i / columns) * 120;
    s->w = 120;
    s->h = 60;
    s->z = i + 1;
    d->shapes.push_back(std::move(s));
  }
  int made = 0;
  for (int i = 0; made < kShapes && i < kShapes; ++i) {
    const auto join = [&](int to, const char* fromAnchor, const char* toAnchor) {
      auto c = std::make_shared<Connector>();
      c->id = "c-" + std::to_string(made);
      c->from.end = ShapeEnd{id(i), std::string(fromAnchor)};
      c->to.end = ShapeEnd{id(to), std::string(toAnchor)};
      d->connectors.push_back(std::move(c));
      ++made;
    };
    if ((i + 1) % columns != 0 && i + 1 < kShapes) join(i + 1, "right", "left");
    if (made < kShapes && i + columns < kShapes && i % 2 == 0) join(i + columns, "bottom", "top");
  }
  return d;
}

// The scene of a diagram arriving at once (a restore, a loaded file): the grid, the lookups, the
// connectors' ends and bounds.
void BM_FirstSync(benchmark::State& state) {
  const DiagramPtr d = gridDiagram();
  for (auto _ : state) {
    CanvasScene scene;
    benchmark::DoNotOptimize(scene.sync(d));
  }
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond);

const CanvasScene& scene() {
  static const CanvasScene s = [] {
    CanvasScene scene;
    (void)scene.sync(gridDiagram());
    return scene;
  }();
  return s;
}

void fullPatch(benchmark::State& state, ViewGeometry view) {
  const CanvasScene& s = scene();
  const CanvasLook look;
  const CanvasMarks marks;
  std::size_t bytes = 0;
  for (auto _ : state) {
    CanvasPainter painter; // nothing remembered: each run draws everything it mounts
    CanvasView canvas;
    const CanvasPatch patch = canvas.full(s, painter, look, marks, view, {});
    bytes = 0;
    for (const auto& f : patch.upsert) bytes += f.svg.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  CanvasPainter painter;
  CanvasView canvas;
  state.counters["fragments"] =
      static_cast<double>(canvas.full(scene(), painter, {}, {}, view, {}).upsert.size());
}

// Zoom to fit on the 40,320 × 25,080 diagram in a 1600 × 1000 view stops at the smallest zoom,
// 0.1 (a sixth of the diagram in view); the whole diagram at the zoom that would fit it.
void BM_ZoomToFit(benchmark::State& state) { fullPatch(state, {1600, 1000, 0.1, {-1213, -852}}); }
BENCHMARK(BM_ZoomToFit)->Unit(benchmark::kMillisecond);

void BM_WholeDiagram(benchmark::State& state) { fullPatch(state, {1600, 1000, 0.0385, {28, 17}}); }
BENCHMARK(BM_WholeDiagram)->Unit(benchmark::kMillisecond);

void BM_ZoomOne(benchmark::State& state) { fullPatch(state, {1600, 1000, 1, {-900, -900}}); }
BENCHMARK(BM_ZoomOne)->Unit(benchmark::kMillisecond);

// A pan of 300 × 170 pixels at zoom 1, past the mounted margin: the items that come into the
// region are drawn (each pan goes further, so none is remembered from an earlier one).
void BM_PanAtZoomOne(benchmark::State& state) {
  const CanvasScene& s = scene();
  const CanvasLook look;
  const CanvasMarks marks;
  CanvasPainter painter;
  CanvasView canvas;
  ViewGeometry view{1600, 1000, 1, {-900, -900}};
  (void)canvas.full(s, painter, look, marks, view, {});
  for (auto _ : state) {
    view.pan.x -= 300;
    view.pan.y -= 170;
    if (view.pan.y < -20000) view.pan = {-900, -900};
    benchmark::DoNotOptimize(canvas.update(s, painter, look, marks, view, {}, {}, {}));
  }
}
BENCHMARK(BM_PanAtZoomOne)->Unit(benchmark::kMillisecond);

} // namespace
