// The stages of exporting a 1,000-shape diagram (the grid of bench/export_peer.mjs): the export
// document with its bounds, the SVG drawn into pixels, and the pixels encoded as PNG.
#include "io/export.hpp"
#include "io/export_raster.hpp"
#include "model/lumbra_file.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace lumbra {
namespace {

// The workspace is built once, as generated text read through readWorkspaceText, so the export
// stages see what reading such a file produces.
const Workspace& thousandShapes() {
  static const Workspace ws = [] {
    const char* kinds[] = {"rect", "ellipse", "diamond", "rect", "service", "note"};
    // 1,000 shapes in 40 columns on a 180 × 120 pitch, which makes 25 rows. For example, i = 41 is
    // at x = 180, y = 120.
    constexpr int count = 1000, columns = 40;
    std::string text = "version: \"1.0\"\nmeta: {title: Benchmark}\nshapes:\n";
    for (int i = 0; i < count; ++i) {
      const std::string kind = kinds[i % 6];
      // Only "service" shapes (kinds[4]) get a label and sublabel. Every other kind gets a
      // two-line body with the number in bold.
      const std::string label =
          kind == "service"
              ? "label: \"Service " + std::to_string(i) + "\", sublabel: \"port " + std::to_string(8000 + i) +
                    "\""
              : "body: \"Node **" + std::to_string(i) + "**\\nstep " + std::to_string(i % 7) + "\"";
      text += "  - {id: s" + std::to_string(i) + ", kind: " + kind +
              ", x: " + std::to_string(i % columns * 180) + ", y: " + std::to_string(i / columns * 120) +
              ", w: 120, h: 64, " + label + ", layer: blueprint}\n";
    }
    text += "connectors:\n";
    for (int i = 0; i < count; ++i) {
      // A right-hand connector is skipped for the last column ((i + 1) % 40 == 0) and for the last
      // shape, so no connector wraps to the next row.
      if ((i + 1) % columns != 0 && i + 1 < count)
        text += "  - {id: r" + std::to_string(i) + ", from: {shape: s" + std::to_string(i) +
                "}, to: {shape: s" + std::to_string(i + 1) + "}}\n";
      // Every third shape also gets an orthogonal, labelled connector to the shape directly below
      // it, as long as that row exists.
      if (i + columns < count && i % 3 == 0)
        text += "  - {id: d" + std::to_string(i) + ", from: {shape: s" + std::to_string(i) +
                "}, to: {shape: s" + std::to_string(i + columns) + "}, routing: orthogonal, label: \"to " +
                std::to_string(i + columns) + "\"}\n";
    }
    return readWorkspaceText(text);
  }();
  return ws;
}

// Scale 1 and 24 units of padding, shared by all three stages.
ExportOptions options() {
  ExportOptions o;
  o.scale = 1;
  o.padding = 24;
  return o;
}

void BM_SvgExport(benchmark::State& state) {
  const Tab& tab = thousandShapes().tabs.front();
  for (auto _ : state) benchmark::DoNotOptimize(exportSvg(tab, options(), {}));
}
BENCHMARK(BM_SvgExport)->Unit(benchmark::kMillisecond);

void BM_DrawPixels(benchmark::State& state) {
  const Tab& tab = thousandShapes().tabs.front();
  for (auto _ : state) benchmark::DoNotOptimize(rasterize(*tab.diagram, ExportFormat::Png, options(), {}));
}
BENCHMARK(BM_DrawPixels)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  // The pixels are rasterised once, outside timing, so only encodePng is measured. UseRealTime
  // makes the reported time wall-clock time.
  static const Pixmap pixels =
      rasterize(*thousandShapes().tabs.front().diagram, ExportFormat::Png, options(), {}).pixels;
  for (auto _ : state) benchmark::DoNotOptimize(encodePng(pixels));
  // Records the pixel buffer's size alongside the timing.
  state.counters["pixels"] = static_cast<double>(pixels.pixels.size());
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace lumbra
