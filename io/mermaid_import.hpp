// Mermaid flowcharts as diagrams: the layered layout, the conversion of subgraphs to containers,
// nodes to shapes and links to curved connectors, and the insertion below an existing drawing
// inside one dashed wrapper container.
#pragma once

#include "editor/store.hpp"
#include "io/mermaid_parse.hpp"
#include "model/document.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra::mermaid {

struct Converted {
  std::vector<ShapePtr> shapes; // containers first (a parent before its children), then nodes
  std::vector<ConnectorPtr> connectors;
};

/// Lays the chart out and converts it (ids "mmd-sg-…", "mmd-…", "mmd-c-…"). Node text goes to
/// `label` and also to `body`, which is what the canvas draws inside these kinds.
[[nodiscard]] Converted convertFlowchart(const Flowchart& chart);

/// The text as a diagram of its own: titled "Imported from Mermaid". Throws `Error` as
/// `parseFlowchart` does.
[[nodiscard]] DiagramPtr mermaidDiagram(std::string_view text);

/// Shapes and connectors ready for insertion into `current`: ids suffixed with "-" + `suffix`,
/// placed below the current drawing, wrapped in one dashed container "mmd-import-" + `suffix`
/// that comes first. Throws `Error` as `parseFlowchart` does.
[[nodiscard]] Converted prepareInsertion(std::string_view text, const Diagram& current,
                                         std::string_view suffix);
/// As above with a fresh suffix (the random part of a new "imp" id).
[[nodiscard]] Converted prepareInsertion(std::string_view text, const Diagram& current);

/// Inserts the text into the store's diagram as one undo step (the imported items end up
/// selected). Throws `Error`, and changes nothing, when the text cannot be read.
void importMermaid(Store& store, std::string_view text);

} // namespace lumbra::mermaid
