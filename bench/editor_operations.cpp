// Editing operations on a 50,000-shape diagram (with 10,000 connectors between neighbours):
// delete 10,000 selected shapes, paste 5,000, group 10,000 and set the fill of 10,000 through
// the selection's style edit. Each iteration starts from the same loaded state; only the action
// is timed. The counter "shared" is the fraction of untouched shape and connector records that are
// the very same pointers after the edit (1 means the edit copied only what it changed).
#include "editor/store.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace {

using namespace lumbra;

constexpr int kShapes = 50000;
constexpr int kConnectors = 10000;

DiagramPtr bigDiagram() {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  for (int i = 0; i < kShapes; ++i) {
    auto s = std::make_shared<Shape>();
    s->id = "rect-" + std::to_string(i);
    s->kind = ShapeKind::Rect;
    s->x = (i % 250) * 60;
    s->y = (i / 250) * 40;
    s->w = 50;
    s->h = 30;
    s->z = i + 1;
    s->label = "Box " + std::to_string(i);
    d->shapes.push_back(std::move(s));
  }
  // Connectors join each shape to its right-hand neighbour in the first 10,000 shapes.
  for (int i = 0; i < kConnectors; ++i) {
    auto c = std::make_shared<Connector>();
    c->id = "c-" + std::to_string(i);
    c->from.end = ShapeEnd{"rect-" + std::to_string(i), std::string("right")};
    c->to.end = ShapeEnd{"rect-" + std::to_string(i + 1), std::string("left")};
    c->z = kShapes + i + 1;
    d->connectors.push_back(std::move(c));
  }
  return d;
}

const EditorState& loadedState() {
  static const EditorState state = [] {
    Store store;
    store.dispatch(action::LoadDiagram{bigDiagram(), std::nullopt});
    return *store.state();
  }();
  return state;
}

// Every 5th shape: spread over the whole diagram, so that most chunks hold a touched record.
std::vector<std::string> spreadIds(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("rect-" + std::to_string(i * (kShapes / count)));
  return ids;
}

// Fraction of records of `before` left untouched by the edit (ids not in `touched`, still present)
// that are the same pointers in `after`.
double sharedFraction(const Diagram& before, const Diagram& after,
                      const std::unordered_set<std::string>& touched) {
  std::unordered_map<std::string, const void*> now;
  for (const auto& s : after.shapes) now.emplace(s->id, s.get());
  for (const auto& c : after.connectors) now.emplace(c->id, c.get());
  double kept = 0, same = 0;
  const auto count = [&](const std::string& id, const void* record) {
    auto it = now.find(id);
    if (touched.contains(id) || it == now.end()) return;
    ++kept;
    if (it->second == record) ++same;
  };
  for (const auto& s : before.shapes) count(s->id, s.get());
  for (const auto& c : before.connectors) count(c->id, c.get());
  return kept == 0 ? 1 : same / kept;
}

void run(benchmark::State& state, const std::vector<std::string>& selection, const Action& prepare,
         const Action& action, const std::unordered_set<std::string>& touched) {
  const EditorState& base = loadedState();
  double shared = 0;
  // Setting up and tearing down a store (freeing the edited diagram) is left out of the timing.
  std::unique_ptr<Store> store;
  for (auto _ : state) {
    state.PauseTiming();
    store.reset();
    store = std::make_unique<Store>(base);
    store->dispatch(action::SetSelected{selection});
    store->dispatch(prepare);
    const DiagramPtr before = store->state()->diagram;
    state.ResumeTiming();
    store->dispatch(action);
    state.PauseTiming();
    shared = sharedFraction(*before, *store->state()->diagram, touched);
    if (store->state()->diagram == before) state.SkipWithError("the action changed nothing");
    state.ResumeTiming();
  }
  state.counters["shared"] = shared;
}

// Connectors attached to the given shapes change too (their ends dangle or follow).
std::unordered_set<std::string> touchedBy(const std::vector<std::string>& ids) {
  std::unordered_set<std::string> out(ids.begin(), ids.end());
  for (const auto& id : ids) {
    const int n = std::stoi(id.substr(5));
    if (n < kConnectors) out.insert("c-" + std::to_string(n));
    if (n > 0 && n - 1 < kConnectors) out.insert("c-" + std::to_string(n - 1));
  }
  return out;
}

void BM_DeleteTenThousandSelected(benchmark::State& state) {
  const auto ids = spreadIds(10000);
  run(state, ids, action::Touch{}, action::DeleteSelection{}, touchedBy(ids));
}

void BM_PasteFiveThousand(benchmark::State& state) {
  const auto ids = spreadIds(5000);
  run(state, ids, action::CopySelection{}, action::Paste{}, {});
}

void BM_GroupTenThousand(benchmark::State& state) {
  const auto ids = spreadIds(10000);
  run(state, ids, action::Touch{}, action::GroupSelection{}, touchedBy(ids));
}

void BM_FillTenThousandThroughSelection(benchmark::State& state) {
  const auto ids = spreadIds(10000);
  run(state, ids, action::Touch{}, action::UpdateSelection{Fields{{"fill", "#ff8800"}}}, touchedBy(ids));
}

BENCHMARK(BM_DeleteTenThousandSelected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasteFiveThousand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillTenThousandThroughSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
