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

/// The fragment with fresh ids moved by (dx, dy): shapes get ids of their kind's prefix and new
/// seeds, connectors ids of prefix "c"; `parent`, `anchorId` and attached ends that point inside
/// the fragment follow the new ids (parents and anchors pointing outside are removed, ends on
/// outside shapes keep their shape); free ends and waypoints move with the offset.
[[nodiscard]] Fragment reidentify(const Fragment& fragment, double dx, double dy);

/// A new seed for a copied shape: a random integer from 0 to 999,999.
[[nodiscard]] double newSeed();

} // namespace lumbra
