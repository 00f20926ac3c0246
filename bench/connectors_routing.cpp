// Routing and line jumps at diagram scale: the router runs for every connector on every frame of
// a drag, so 1,000 orthogonal routes should take well under 100 ms and one re-route under 1 ms.
#include "connectors/drawing.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace lumbra {
namespace {

// Built with append: concatenating a literal and std::to_string trips a false -Wrestrict warning of g++ 12 at
// -O2.
std::string idOf(const char* prefix, int i) {
  std::string id(prefix);
  id.append(std::to_string(i));
  return id;
}

struct Scene {
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
  ShapeLookup lookup;
};

// 1,000 shapes on a 40 × 25 grid of mixed kinds, 1,000 orthogonal connectors between nearby
// shapes with automatic and side anchors.
Scene makeScene() {
  Scene s;
  std::mt19937 rng(7);
  const ShapeKind kinds[] = {ShapeKind::Rect, ShapeKind::Ellipse, ShapeKind::Diamond, ShapeKind::Rect};
  for (int i = 0; i < 1000; ++i) {
    Shape sh;
    sh.id = idOf("s", i);
    sh.kind = kinds[i % 4];
    sh.x = (i % 40) * 200.0;
    sh.y = (i / 40) * 160.0;
    sh.w = 100 + (i % 3) * 20;
    sh.h = 60 + (i % 2) * 20;
    s.shapes.push_back(std::make_shared<const Shape>(std::move(sh)));
  }
  const char* anchors[] = {"auto", "right", "bottom", "left", "top"};
  std::uniform_int_distribution<int> pick(0, 999), step(-3, 3), anchor(0, 4);
  for (int i = 0; i < 1000; ++i) {
    const int a = pick(rng);
    int b = std::clamp(a + step(rng) + 40 * step(rng), 0, 999);
    if (b == a) b = (a + 1) % 1000;
    Connector c;
    c.id = idOf("c", i);
    c.routing = Routing::Orthogonal;
    c.from = Endpoint{ShapeEnd{idOf("s", a), std::string(anchors[anchor(rng)])}, {}};
    c.to = Endpoint{ShapeEnd{idOf("s", b), std::string(anchors[anchor(rng)])}, {}};
    s.connectors.push_back(std::make_shared<const Connector>(std::move(c)));
  }
  s.lookup = buildLookup(s.shapes);
  return s;
}

void BM_Route1000Orthogonal(benchmark::State& state) {
  const Scene s = makeScene();
  for (auto _ : state) {
    std::size_t points = 0;
    for (const auto& c : s.connectors) {
      auto ends = routeEndsWithMarkers(*c, s.lookup);
      points += routePoints(*c, *ends).size();
    }
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Route1000Orthogonal)->Unit(benchmark::kMillisecond);

// One drag step: the shape moves (a new record in the lookup), its connector is routed again.
void BM_RerouteOneAfterMove(benchmark::State& state) {
  Scene s = makeScene();
  const ConnectorPtr c = s.connectors[0];
  const std::string moved = c->from.shapeEnd()->shape;
  Shape base = *s.lookup.at(moved);
  double dx = 0;
  for (auto _ : state) {
    Shape next = base;
    next.x += (dx += 1);
    s.lookup[moved] = std::make_shared<const Shape>(std::move(next));
    auto ends = routeEndsWithMarkers(*c, s.lookup);
    benchmark::DoNotOptimize(routePoints(*c, *ends));
    benchmark::DoNotOptimize(routePath(c->routing, *ends, {}, {}));
  }
}
BENCHMARK(BM_RerouteOneAfterMove)->Unit(benchmark::kMicrosecond);

// 2,000 connectors: 1,000 horizontal and 1,000 vertical orthogonal lines over a 2,000-unit
// square, every other one hopping; each crosses a few dozen others.
std::vector<LineItem> jumpScene() {
  std::vector<LineItem> items;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(0, 20000), len(100, 400);
  for (int i = 0; i < 2000; ++i) {
    Connector c;
    c.id = idOf("j", i);
    c.routing = Routing::Orthogonal;
    const double x = pos(rng), y = pos(rng), l = len(rng);
    const bool horizontal = i % 2 == 0;
    const Point a{x, y}, b = horizontal ? Point{x + l, y + 40} : Point{x + 40, y + l};
    c.from = Endpoint{FreeEnd{a, {}}, {}};
    c.to = Endpoint{FreeEnd{b, {}}, {}};
    if (i % 4 < 2) c.extra.emplace_back("hop", Value(true));
    auto item = lineItem(std::make_shared<const Connector>(std::move(c)), {});
    items.push_back(std::move(*item));
  }
  return items;
}

void BM_LineJumps2000(benchmark::State& state) {
  const auto items = jumpScene();
  std::size_t jumping = 0;
  for (auto _ : state) {
    const JumpMap jumps = lineJumps(items);
    jumping = jumps.size();
    benchmark::DoNotOptimize(jumping);
  }
  state.counters["jumping"] = static_cast<double>(jumping);
}
BENCHMARK(BM_LineJumps2000)->Unit(benchmark::kMillisecond);

void BM_Draw1000Connectors(benchmark::State& state) {
  const Scene s = makeScene();
  for (auto _ : state) benchmark::DoNotOptimize(connectorsSvg(s.connectors, s.lookup));
}
BENCHMARK(BM_Draw1000Connectors)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lumbra
