// One drag step in a 50,000-shape diagram: a live write of one moved shape through the store
// (pending history gesture), the change step, and the recovery write request. The writer thread
// runs for real in a temporary data folder; its work is measured separately.
#include "editor/store.hpp"
#include "persistence/restore.hpp"
#include "persistence/state_codec.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace lumbra;

DiagramPtr bigDiagram(int count) {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->shapes.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto s = std::make_shared<Shape>();
    s->id = "rect-" + std::to_string(i);
    s->kind = ShapeKind::Rect;
    s->x = (i % 250) * 60;
    s->y = (i / 250) * 40;
    s->w = 50;
    s->h = 30;
    s->label = "Box " + std::to_string(i);
    d->shapes.push_back(std::move(s));
  }
  return d;
}

// What a live move of one shape builds: a new shape record and a new list sharing the rest.
DiagramPtr moveOne(const DiagramPtr& diagram, std::size_t index, double x) {
  auto d = std::make_shared<Diagram>(*diagram);
  auto s = std::make_shared<Shape>(*d->shapes[index]);
  s->x = x;
  d->shapes[index] = std::move(s);
  return d;
}

struct TempFolders {
  TempFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ~TempFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

void BM_DragStep(benchmark::State& state) {
  TempFolders folders;
  std::atomic<long> writes{0};
  RecoveryStorageOptions options;
  options.onWritten = [&](const PersistedState&, const WrittenParts& parts) {
    writes += parts.recovery ? 1 : 0;
  };
  Store store;
  RecoveryStorage storage(options);
  RecoverySession session(store, storage);
  session.restore();
  store.dispatch(action::LoadDiagram{bigDiagram(static_cast<int>(state.range(0))), std::nullopt});
  storage.flush();
  const long before = writes;
  const std::size_t index = store.state()->diagram->shapes.size() / 2;
  double x = 0;
  for (auto _ : state) {
    store.dispatch(action::SetDiagramLive{moveOne(store.state()->diagram, index, x += 1)});
  }
  // After the timed loop: end the gesture and let the writer finish.
  store.dispatch(action::CommitHistory{});
  storage.flush();
  state.counters["recoveryWrites"] = static_cast<double>(writes - before);
  state.counters["historyEntries"] = static_cast<double>(store.state()->past->size());
}
BENCHMARK(BM_DragStep)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The writer's side of one drag step: the recovery value after one shape changed (record cache
// warm) and from scratch.
void BM_EncodeRecovery(benchmark::State& state) {
  EditorState s = initialState();
  s.diagram = bigDiagram(50000);
  RecordJsonCache cache;
  const bool warm = state.range(0) != 0;
  std::size_t bytes = 0;
  double x = 0;
  for (auto _ : state) {
    if (!warm) cache = RecordJsonCache{};
    s.diagram = moveOne(s.diagram, 25000, x += 1);
    bytes = encodeRecoveryPart(persistedView(s).recovery, cache).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeRecovery)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The parts of a drag step on their own: building the next diagram, and the store without recovery.
void BM_MoveOneShape(benchmark::State& state) {
  DiagramPtr d = bigDiagram(50000);
  double x = 0;
  for (auto _ : state) d = moveOne(d, 25000, x += 1);
}
BENCHMARK(BM_MoveOneShape)->Unit(benchmark::kMicrosecond);

void BM_DragStepWithoutRecovery(benchmark::State& state) {
  Store store;
  store.dispatch(action::LoadDiagram{bigDiagram(50000), std::nullopt});
  double x = 0;
  for (auto _ : state) store.dispatch(action::SetDiagramLive{moveOne(store.state()->diagram, 25000, x += 1)});
}
BENCHMARK(BM_DragStepWithoutRecovery)->Unit(benchmark::kMicrosecond);

} // namespace
