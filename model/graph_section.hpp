// The graph section of a saved diagram: one edge line per connector between two existing shapes,
// its consistency hash, and the edits a person makes to it in a text editor.
#pragma once

#include "model/document.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// Display names, one per shape in list order, unique within the diagram.
[[nodiscard]] std::vector<std::string> displayNames(const Diagram& diagram);

/// A name as written in an edge line: bare when safe, else double-quoted with escapes.
[[nodiscard]] std::string quoteGraphName(std::string_view name);

/// "->", "--" or "<->" for a connector's markers and `bidirectional` flag.
[[nodiscard]] std::string_view graphGlyph(const Connector& connector);

/// The graph section as written: a list whose entries are edge strings or one-key maps {edge: label}.
[[nodiscard]] Value graphSection(const Diagram& diagram);

/// The 8-digit lower-case hexadecimal FNV-1a hash of a graph section (independent of entry order).
[[nodiscard]] std::string graphHash(const Value& section);

/// Applies hand edits of a stored graph section to a validated diagram. `graph` and `hash` are the
/// raw stored values (nullptr when absent). Throws `Error` with the message of a bad entry or an
/// ambiguous reference; a stale hash only writes a warning and returns the diagram unchanged.
[[nodiscard]] DiagramPtr applyGraphEdits(const DiagramPtr& diagram, const Value* graph, const Value* hash);

} // namespace lumbra
