// Reading (with validation) and writing a generated 10 MB workspace.
//
//   lumbra_file_bench                        run the benchmarks
//   lumbra_file_bench --write-fixture PATH   write the generated workspace to PATH
//   lumbra_file_bench --measure PATH         read+validate and write PATH once; print MB/s and peak memory
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

using namespace lumbra;

// Twelve labels mixing scripts, symbols and characters such as ':' and '->', so reading and
// writing handle non-ASCII and punctuated text.
const char* const words[] = {"Gateway", "Orders", "Zahlungsdienst", "キュー", "Cache ⚡", "Auth", "Données",
                             "Billing: EU", "Queue -> Worker", "Ledger", "Σ metrics", "Search"};

/// About 10 MB of workspace text: 6 tabs of 2,100 shapes and 2,100 connectors with unicode labels.
Workspace generatedWorkspace() {
  // Six tabs, each with 2,100 shapes and 2,100 connectors: 25,200 records in all.
  constexpr int count = 2100;
  Workspace ws;
  for (int t = 0; t < 6; ++t) {
    // Each tab starts as a copy of emptyDiagram()'s defaults.
    auto d = std::make_shared<Diagram>(*emptyDiagram());
    d->meta.title = "Tab " + std::to_string(t);
    for (int i = 0; i < count; ++i) {
      auto s = std::make_shared<Shape>();
      s->id = "rect-" + std::to_string(t) + "-" + std::to_string(i);
      s->kind = i % 7 == 0 ? ShapeKind::Ellipse : ShapeKind::Rect;
      s->label = std::string(words[i % 12]) + " " + std::to_string(i);
      if (i % 5 == 0) s->body = "first line of the body\nsecond line with more words";
      // 40 columns on a fractional pitch (180.5 × 120.25), so coordinates are not whole numbers.
      s->x = (i % 40) * 180.5;
      s->y = (i / 40) * 120.25;
      s->w = 140;
      s->h = 64;
      s->z = i + 1;
      s->fill = "var(--paper)";
      s->stroke = "#1f6feb";
      s->strokeWidth = 1.5;
      s->rotation = i % 3 == 0 ? 15 : 0;
      // cost grows by 0.25 per shape, giving fractional metadata values such as 0.75 for i = 3.
      s->meta = Fields{{"team", "platform"}, {"cost", i * 0.25}};
      d->shapes.push_back(std::move(s));
    }
    for (int i = 0; i < count; ++i) {
      auto c = std::make_shared<Connector>();
      c->id = "c-" + std::to_string(t) + "-" + std::to_string(i);
      c->from.end = ShapeEnd{d->shapes[static_cast<std::size_t>(i)]->id, std::string("right")};
      // The target index (i * 7 + 1) % 2100 wraps within the tab; for example, i = 300 gives 2101
      // % 2100 = 1. Every target id therefore exists.
      c->to.end = ShapeEnd{d->shapes[static_cast<std::size_t>((i * 7 + 1) % count)]->id, Point{0.5, 0}};
      c->routing = Routing::Orthogonal;
      // Only odd-numbered connectors get a label.
      if (i % 2) c->label = std::string("calls ") + words[(i + 3) % 12];
      c->waypoints = std::vector<Point>{{i * 1.5, i * 2.25}, {i * 1.5 + 40, i * 2.25}};
      d->connectors.push_back(std::move(c));
    }
    ws.tabs.push_back({"tab-" + std::to_string(t), std::move(d)});
  }
  ws.activeTabId = ws.tabs.front().id;
  return ws;
}

const std::string& fixtureText() {
  // Serialised once, on first use. The benchmarks and --write-fixture all use this same text.
  static const std::string text = serializeWorkspace(generatedWorkspace());
  return text;
}

void ReadAndValidate(benchmark::State& state) {
  const std::string& text = fixtureText();
  for (auto _ : state) benchmark::DoNotOptimize(readWorkspaceText(text));
  // Bytes processed is the input text size, so the report gives text throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadAndValidate)->Unit(benchmark::kMillisecond);

void Serialise(benchmark::State& state) {
  const std::string& text = fixtureText();
  // Read once, before timing, so the loop measures only serialisation. Its throughput is reported
  // against the input text size.
  Workspace ws = readWorkspaceText(text);
  for (auto _ : state) benchmark::DoNotOptimize(serializeWorkspace(ws));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Serialise)->Unit(benchmark::kMillisecond);

/// Processor time of this process, so that other work on the machine does not skew the figure.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An abbreviated function template: it returns the process CPU seconds spent inside f.
double seconds(auto f) {
  double start = cpuSeconds();
  f();
  return cpuSeconds() - start;
}

int measure(const char* path) {
  std::string text = readWholeFile(path);
  double mb = static_cast<double>(text.size()) / 1e6;
  Workspace ws;
  // Reading and writing are timed separately. Megabytes here are 1e6 bytes.
  double read = seconds([&] { ws = readWorkspaceText(text); });
  std::string out;
  double write = seconds([&] { out = serializeWorkspace(ws); });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. "identical" is true
  // when writing reproduces the input byte for byte.
  std::printf("{\"bytes\": %zu, \"readMBps\": %.2f, \"writeMBps\": %.2f, \"peakMB\": %.1f, \"identical\": %s}\n",
              text.size(), mb / read, mb / write, static_cast<double>(usage.ru_maxrss) / 1024.0,
              out == text ? "true" : "false");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Constructed before any reading or writing, and held until main returns.
  lumbra::DiagnosticCapture quiet;
  // Each mode needs exactly one PATH after the flag. Any other argument list goes on to the
  // benchmark library's own parsing.
  if (argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0) {
    lumbra::writeFileAtomically(argv[2], fixtureText());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
