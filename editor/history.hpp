// The history engine: undo/redo stacks with the 100-entry cap, checkpoints, pending gestures and
// batches. Actions work on a `Draft` (a private copy of the state and the engine values); editing
// operations call `checkpoint` before a recorded change and `writeDiagram` for every change.
#pragma once

#include "editor/state.hpp"
#include "editor/store.hpp"

#include <cstddef>

namespace lumbra {

inline constexpr std::size_t historyLimit = 100;

/// The working copy one action edits.
struct Draft {
  EditorState s;
  HistoryCursor h;
  Effects fx;
  std::int64_t now = 0;
  bool setsExportReturn = false; // the action itself set `exportReturnTabId`
  const ModelContext* context = nullptr; // the model's services (text measuring ...), never null
};

/// Unchanged for the history: shapes, connectors, annotations, meta and assets deeply equal.
[[nodiscard]] bool sameHistoryContent(const Diagram& a, const Diagram& b);

/// Appends a diagram entry (dropping the oldest at the cap) and empties `future`.
void pushHistory(Draft& d, const DiagramPtr& diagram, const StringList& selection);
/// Pushes a pending gesture unless it changed nothing; clears pending values and the mark.
void flushHistory(Draft& d);
/// Called by every recording action just before it changes the diagram.
void checkpoint(Draft& d);
/// Stores the next diagram and sets `dirty`; the first write after a checkpoint-less change opens a
/// pending gesture.
void writeDiagram(Draft& d, DiagramPtr diagram);
/// Drops any pending gesture without recording and ends batches.
void resetHistoryEngine(Draft& d);
void commitHistory(Draft& d);
void cancelHistory(Draft& d);

/// A copy of the active tab set for a tabs entry.
[[nodiscard]] HistoryEntry tabsEntry(const EditorState& s);
/// `list` with `entry` appended, keeping at most `keep` of the old entries (the newest).
[[nodiscard]] HistoryList appendEntry(const HistoryList& list, HistoryEntry entry, std::size_t keep);

} // namespace lumbra
