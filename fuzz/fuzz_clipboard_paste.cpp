// Feeds arbitrary text as clipboard contents pasted into a small diagram. A paste either adds
// records or fails with an Error before changing anything; what was added must undo to the very
// diagram it changed.
#include "editor/clipboard.hpp"
#include "editor/store.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

lumbra::ShapePtr box(std::string id, double x) {
  auto s = std::make_shared<lumbra::Shape>();
  s->id = std::move(id);
  s->x = x;
  s->w = 80;
  s->h = 40;
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Store store;
  auto diagram = std::make_shared<Diagram>(*store.state()->diagram);
  diagram->shapes.push_back(box("a", 0));
  diagram->shapes.push_back(box("b", 200));
  store.dispatch(action::LoadDiagram{std::move(diagram), std::nullopt});
  const DiagramPtr before = store.state()->diagram;
  try {
    store.dispatch(action::PasteText{text, Point{40, 40}});
  } catch (const Error&) {
    if (store.state()->diagram != before) std::abort();
    return 0;
  }
  if (store.state()->diagram != before) {
    store.dispatch(action::Undo{});
    if (store.state()->diagram != before) std::abort();
  }
  return 0;
}
