/*
 * Keeps the undo and redo stacks as shared, immutable lists of entries, and groups each editing
 * step into a single entry. `checkpoint` pushes the current diagram before a recorded change and
 * marks it. `writeDiagram` stores each new diagram, and when the current diagram is not the marked
 * one it keeps the earlier diagram as a pending gesture. `flushHistory` and `commitHistory` push
 * that pending diagram only if the content differs, while `cancelHistory` restores it. Inside a
 * batch (`batchDepth` > 0), only the first `checkpoint` captures a pending diagram, so the whole
 * batch becomes one entry when it is flushed.
 */
#include "editor/history.hpp"

#include <algorithm>

namespace lumbra {

namespace {

template <class T>
bool sameRecords(const RecordList<T>& a, const RecordList<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(*a[i] == *b[i])) return false;
  return true;
}

bool sameAssets(const std::optional<std::shared_ptr<const AssetMap>>& a,
                const std::optional<std::shared_ptr<const AssetMap>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b || **a == **b;
}

} // namespace

bool sameHistoryContent(const Diagram& a, const Diagram& b) {
  return &a == &b ||
         (sameRecords(a.shapes, b.shapes) && sameRecords(a.connectors, b.connectors) &&
          sameRecords(a.annotations, b.annotations) && a.meta == b.meta && sameAssets(a.assets, b.assets));
}

// For example, 120 entries with `keep` 99 skip the oldest 21, leaving 99 old entries plus the new
// one. `pushHistory` passes `historyLimit - 1`, so `past` never holds more than 100 entries.
HistoryList appendEntry(const HistoryList& list, HistoryEntry entry, std::size_t keep) {
  const std::size_t skip = list->size() > keep ? list->size() - keep : 0;
  std::vector<HistoryEntry> out;
  out.reserve(list->size() - skip + 1);
  out.insert(out.end(), list->begin() + static_cast<std::ptrdiff_t>(skip), list->end());
  out.push_back(std::move(entry));
  return std::make_shared<const std::vector<HistoryEntry>>(std::move(out));
}

void pushHistory(Draft& d, const DiagramPtr& diagram, const StringList& selection) {
  HistoryEntry entry;
  entry.kind = HistoryEntry::Kind::Diagram;
  entry.diagram = diagram;
  entry.selectedIds = selection ? selection : emptyStringList();
  d.s.past = appendEntry(d.s.past, std::move(entry), historyLimit - 1);
  // Any new entry drops the redo stack.
  if (!d.s.future->empty()) d.s.future = emptyHistory();
}

void flushHistory(Draft& d) {
  if (d.h.pending && !sameHistoryContent(*d.h.pending, *d.s.diagram))
    pushHistory(d, d.h.pending, d.h.pendingSelection);
  d.h.pending = nullptr;
  d.h.pendingSelection = nullptr;
  d.h.checkpointMark = nullptr;
}

// Outside a batch, a pending gesture is flushed first so it lands before this entry. The mark then
// stops the next `writeDiagram` from opening a pending gesture for the diagram just pushed.
void checkpoint(Draft& d) {
  if (d.h.batchDepth > 0) {
    if (!d.h.pending) {
      d.h.pending = d.s.diagram;
      d.h.pendingSelection = d.s.selectedIds;
    }
    return;
  }
  flushHistory(d);
  pushHistory(d, d.s.diagram, d.s.selectedIds);
  d.h.checkpointMark = d.s.diagram;
}

void writeDiagram(Draft& d, DiagramPtr diagram) {
  // A second write after one checkpoint finds the mark behind the current diagram. It therefore
  // opens a pending gesture from the first write's result, which a later flush pushes only if the
  // content changed.
  if (!d.h.pending && d.h.checkpointMark != d.s.diagram) {
    d.h.pending = d.s.diagram;
    d.h.pendingSelection = d.s.selectedIds;
  }
  d.s.diagram = std::move(diagram);
  d.s.dirty = true;
}

// Clears the batch depth and the nudge-joining values as well as the pending gesture.
void resetHistoryEngine(Draft& d) { d.h = HistoryCursor{}; }

void commitHistory(Draft& d) {
  // Connectors are re-parented to containers by the editing operations after a gesture; that rule
  // belongs with them.
  if (d.h.pending) flushHistory(d);
}

void cancelHistory(Draft& d) {
  if (d.h.pending) {
    // Only the diagram goes back; the selection is left as it is and the state is marked dirty.
    d.s.diagram = d.h.pending;
    d.s.dirty = true;
  }
  d.h.pending = nullptr;
  d.h.pendingSelection = nullptr;
  d.h.checkpointMark = nullptr;
}

HistoryEntry tabsEntry(const EditorState& s) {
  HistoryEntry entry;
  entry.kind = HistoryEntry::Kind::Tabs;
  // The `past` and `future` lists are captured as the shared lists themselves, and later pushes
  // replace them with new lists.
  entry.tabs =
      std::make_shared<const TabSet>(TabSet{s.diagram, s.filePath, s.dirty, s.diagramTabs, s.activeTabId,
                                            s.tabSnapshots, s.past, s.future, s.tabHistories});
  return entry;
}

} // namespace lumbra
