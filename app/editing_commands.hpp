// The command table's editing entries: delete, duplicate, nudge, z-order, flips, promote, group and
// ungroup, the connector swap, the font-size bump and the find panel. Each reports that it did not
// handle its key when what it needs is missing (a selection, a connector, an open editor), so the
// key keeps its default; each `ready` predicate tells the page the same in advance.
#pragma once

#include "app/commands.hpp"

#include <optional>

namespace lumbra {

/// Binds the editing entries of the command table.
void bindEditingCommands(Commands& commands);

/// The font size a bump by `direction` (+1 or -1) gives in `state`, or nothing when there is no
/// target (nothing selected and no editor open). The current size is the target's `fontSize`, else
/// the last-used one, else 13; the result is the rounded current size plus the direction, kept
/// within 6..200.
[[nodiscard]] std::optional<double> bumpedFontSize(const EditorState& state, int direction);

} // namespace lumbra
