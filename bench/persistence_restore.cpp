// Restoring a 50,000-shape diagram with 50,000 connectors from recovery storage, the two steps
// after the database read: the stored JSON text into values, and the values into records.
#include "model/validation.hpp"
#include "persistence/state_codec.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace lumbra;

// Sets both the shape count and the connector chain length below.
constexpr int kShapes = 50000;

std::string storedDiagram() {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  // ceil(sqrt(50000)) = 224 (the square root is about 223.6). This gives 224 columns and 224 rows,
  // with the last row only partly filled.
  const int columns = static_cast<int>(std::ceil(std::sqrt(kShapes)));
  const auto id = [](int i) { return "s-" + std::to_string(i); };
  for (int i = 0; i < kShapes; ++i) {
    auto s = std::make_shared<Shape>();
    s->id = id(i);
    s->kind = i % 3 == 0 ? ShapeKind::Rect : i % 3 == 1 ? ShapeKind::Ellipse : ShapeKind::Diamond;
    s->x = (i % columns) * 180;
    s->y = (i / columns) * 120;
    s->w = 120;
    s->h = 60;
    s->z = i + 1;
    s->label = "Node " + std::to_string(i);
    d->shapes.push_back(std::move(s));
  }
  // A chain from each shape to the next; i + 1 < kShapes stops it at 49,999 connectors.
  for (int i = 0; i + 1 < kShapes; ++i) {
    auto c = std::make_shared<Connector>();
    c->id = "c-" + std::to_string(i);
    c->from.end = ShapeEnd{id(i), std::string("right")};
    c->to.end = ShapeEnd{id(i + 1), std::string("left")};
    c->routing = Routing::Orthogonal;
    d->connectors.push_back(std::move(c));
  }
  RecordJsonCache cache;
  // Encoded with a fresh RecordJsonCache.
  return encodeDiagram(*d, cache);
}

void BM_RestoreJsonText(benchmark::State& state) {
  // The text is generated before timing, and each iteration parses all of it. The MB counter
  // divides by 1 << 20.
  const std::string text = storedDiagram();
  for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_RestoreJsonText)->Unit(benchmark::kMillisecond);

void BM_RestoreRecords(benchmark::State& state) {
  // The JSON is parsed once before timing, so the loop measures only turning values into records.
  const Value value = parseJson(storedDiagram());
  for (auto _ : state) benchmark::DoNotOptimize(parseDiagram(value));
}
BENCHMARK(BM_RestoreRecords)->Unit(benchmark::kMillisecond);

} // namespace
