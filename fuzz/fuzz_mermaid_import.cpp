// Feeds arbitrary bytes to the Mermaid import. Any text must either fail with an Error or become
// a diagram that writes as a valid workspace file; every link end must be one of its shapes.
#include "io/mermaid_import.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/lumbra_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  DiagnosticCapture quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DiagramPtr diagram;
  try {
    diagram = mermaid::mermaidDiagram(text);
  } catch (const Error&) {
    return 0;
  }
  std::unordered_set<std::string> ids;
  for (const auto& s : diagram->shapes)
    if (!ids.insert(s->id).second) std::abort(); // ids are unique
  for (const auto& c : diagram->connectors)
    if (!ids.count(c->from.shapeEnd()->shape) || !ids.count(c->to.shapeEnd()->shape)) std::abort();
  try {
    (void)serializeWorkspace(Workspace{"tab-1", {Tab{"tab-1", diagram}}});
  } catch (const Error&) {
    std::abort();
  }
  return 0;
}
