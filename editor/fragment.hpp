// Pieces of a diagram as fragments: copying ids out of a diagram, paint keys and the next free z.
#pragma once

#include "model/document.hpp"
#include "model/validation.hpp"

#include <string>
#include <vector>

namespace lumbra {

/// The paint keys of all shapes, then all connectors (a child of a container or rack paints above it).
[[nodiscard]] std::vector<double> effectiveZ(const Diagram& diagram);
/// The largest paint key rounded down, plus 1 (1 for an empty diagram).
[[nodiscard]] double nextFreeZ(const Diagram& diagram);

/// Copies `ids` (with their descendants) into a fragment: the shapes of the closure, the connectors
/// selected, owned by or attached at both ends inside it (an end on an outside shape becomes a free
/// end at that shape's unrotated anchor position) and the asset entries the copied shapes reference.
[[nodiscard]] Fragment copyIdsToFragment(const Diagram& diagram, const std::vector<std::string>& ids);

} // namespace lumbra
