// The layered layout on flowchart-like and random graphs of growing size, with and without
// clusters (node sizes as imported flowcharts have them).
#include "layout/layered_layout.hpp"
#include "tests/layout/graphs.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace lumbra::layout;

// One spacing set for every graph. clusterPadding takes four values, with the first larger than
// the other three.
Settings flowchartSettings() {
  Settings s;
  s.nodesep = 36;
  s.ranksep = 56;
  s.edgesep = 12;
  s.marginx = s.marginy = 24;
  s.clusterPadding = {40, 12, 12, 12};
  return s;
}

// The timed loop only lays the graph out. One more untimed layout afterwards supplies the
// statistics shown as counters.
void run(benchmark::State& state, const Graph& g) {
  const Settings s = flowchartSettings();
  for (auto _ : state) benchmark::DoNotOptimize(layoutGraph(g, s));
  const Result r = layoutGraph(g, s);
  state.counters["crossings"] = r.stats.crossings;
  state.counters["dummies"] = static_cast<double>(r.stats.dummyNodes);
  state.counters["pivots"] = static_cast<double>(r.stats.rankPivots);
}

void Flowchart(benchmark::State& state) {
  std::mt19937 rng(11);
  const int n = static_cast<int>(state.range(0));
  // Each benchmark has its own fixed seed, so the graph is the same on every run. The second
  // argument is n * 3 / 2: 150 for n = 100, 1,500 for n = 1,000.
  run(state, test::flowchart(n, n * 3 / 2, rng));
}
BENCHMARK(Flowchart)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void RandomGraph(benchmark::State& state) {
  std::mt19937 rng(12);
  const int n = static_cast<int>(state.range(0));
  run(state, test::randomGraph(n, n * 3 / 2, rng, false));
}
BENCHMARK(RandomGraph)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void ClusteredFlowchart(benchmark::State& state) {
  std::mt19937 rng(13);
  const int n = static_cast<int>(state.range(0));
  Graph g = test::flowchart(n, n * 3 / 2, rng);
  // Passes n / 20, which is 5 for n = 100 and 50 for n = 1,000.
  test::addClusters(g, n / 20, rng);
  run(state, g);
}
BENCHMARK(ClusteredFlowchart)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
