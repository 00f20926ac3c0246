/*
 * Carries out the workspace, tab and undo actions. The active tab's content lives in the state's
 * own fields (diagram, file path, dirty flag, past and future), while every other tab lives in the
 * `tabSnapshots` and `tabHistories` maps keyed by tab id. Switching parks the active tab into
 * those maps and takes the target out. Changes to the tab set (closing a tab, applying a
 * workspace) push a Tabs history entry built by `tabsEntry`, which undo and redo bring back
 * through `restoreTabSet`; diagram entries swap only the diagram and its selection. The maps are
 * shared and immutable, so each write copies the map it changes.
 */
#include "editor/tabs_p.hpp"

#include "model/ascii_text.hpp"
#include "model/error.hpp"

#include <algorithm>
#include <cctype>

namespace lumbra::detail {

namespace {

using Snapshots = std::map<std::string, TabSnapshot>;
using Histories = std::map<std::string, TabHistory>;

// Reported when the active tab is closed and the tab that would replace it has no snapshot; the
// close is then abandoned.
const char* const missingNeighbourMessage =
    "The neighbouring tab has no recovery data. Close that missing tab or open your last saved file.";

StringList makeList(std::vector<std::string> ids) {
  return std::make_shared<const std::vector<std::string>>(std::move(ids));
}

const TabSnapshots& emptySnapshots() {
  // Function-local statics, built once and shared by every state that has no parked tabs or
  // histories.
  static const TabSnapshots empty = std::make_shared<const Snapshots>();
  return empty;
}

const TabHistories& emptyHistories() {
  static const TabHistories empty = std::make_shared<const Histories>();
  return empty;
}

void clearSelection(Draft& d) {
  // An already empty selection keeps its pointer; the focused group is always cleared.
  if (!d.s.selectedIds->empty()) d.s.selectedIds = emptyStringList();
  d.s.focusedGroupId.reset();
}

void clearHistory(Draft& d) {
  d.s.past = emptyHistory();
  d.s.future = emptyHistory();
}

// Parking the active tab: its content into the snapshots, its stacks into the tab histories.
void park(Draft& d) {
  auto snapshots = std::make_shared<Snapshots>(*d.s.tabSnapshots);
  (*snapshots)[d.s.activeTabId] = TabSnapshot{d.s.diagram, d.s.filePath, d.s.dirty};
  d.s.tabSnapshots = std::move(snapshots);
  auto histories = std::make_shared<Histories>(*d.s.tabHistories);
  (*histories)[d.s.activeTabId] = TabHistory{d.s.past, d.s.future};
  d.s.tabHistories = std::move(histories);
}

/// Removes a tab's snapshot and history from the maps and returns them.
std::pair<std::optional<TabSnapshot>, std::optional<TabHistory>> takeOut(Draft& d, const std::string& id) {
  std::optional<TabSnapshot> snapshot;
  std::optional<TabHistory> history;
  // Each map is copied only when it holds the id; a missing part comes back empty.
  if (auto it = d.s.tabSnapshots->find(id); it != d.s.tabSnapshots->end()) {
    snapshot = it->second;
    auto next = std::make_shared<Snapshots>(*d.s.tabSnapshots);
    next->erase(id);
    d.s.tabSnapshots = std::move(next);
  }
  if (auto it = d.s.tabHistories->find(id); it != d.s.tabHistories->end()) {
    history = it->second;
    auto next = std::make_shared<Histories>(*d.s.tabHistories);
    next->erase(id);
    d.s.tabHistories = std::move(next);
  }
  return {snapshot, history};
}

bool hasTab(const EditorState& s, const std::string& id) {
  return std::find(s.diagramTabs->begin(), s.diagramTabs->end(), id) != s.diagramTabs->end();
}

const Tab* targetTab(const Workspace& w) {
  if (w.tabs.empty()) return nullptr;
  for (const auto& t : w.tabs)
    if (t.id == w.activeTabId) return &t;
  // The workspace's active tab, or its first tab when no tab matches that id.
  return &w.tabs.front();
}

StringList visibleSelection(const EditorState& s, const Diagram& diagram, const StringList& ids) {
  // A null or empty list gives the shared empty list; otherwise ids on a hidden layer are dropped.
  if (!ids || ids->empty()) return emptyStringList();
  return makeList(keepVisibleIds(diagram, *ids, s.layerMode));
}

/// Shows a diagram history entry: its diagram, with the selection it had minus hidden ids.
void showDiagramEntry(Draft& d, const HistoryEntry& entry) {
  d.s.diagram = entry.diagram;
  // Stepping through history always marks the tab unsaved, even when it arrives back at a saved
  // diagram.
  d.s.dirty = true;
  d.s.selectedIds = visibleSelection(d.s, *entry.diagram, entry.selectedIds);
  d.s.focusedGroupId.reset();
}

/// Brings back a whole tab set (closing a tab or applying a workspace undone or redone).
void restoreTabSet(Draft& d, const TabSet& t, HistoryList past, HistoryList future) {
  d.s.past = std::move(past);
  d.s.future = std::move(future);
  d.s.diagram = t.diagram;
  d.s.filePath = t.filePath;
  d.s.dirty = t.dirty;
  d.s.diagramTabs = t.diagramTabs;
  d.s.activeTabId = t.activeTabId;
  d.s.tabSnapshots = t.tabSnapshots;
  d.s.tabHistories = t.tabHistories;
  // The selection is cleared, since it referred to the tab set being replaced.
  clearSelection(d);
}

/// Parks the current tab and opens a new one at `position` showing `diagram`, with a fresh
/// history, no selection and the default view.
void openTab(Draft& d, std::size_t position, DiagramPtr diagram, bool dirty) {
  // The current tab's stacks are parked before `clearHistory`, so they survive. The new tab has no
  // snapshot entry until it is parked in turn. `position` must not exceed the tab count.
  park(d);
  resetHistoryEngine(d);
  const std::string tab = newId("tab");
  auto ids = *d.s.diagramTabs;
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(position), tab);
  d.s.diagramTabs = makeList(std::move(ids));
  d.s.activeTabId = tab;
  d.s.diagram = std::move(diagram);
  d.s.dirty = dirty;
  clearHistory(d);
  clearSelection(d);
  d.s.zoom = 1;
  d.s.pan = Point{};
}

} // namespace

DiagramPtr withTitle(const DiagramPtr& diagram, std::string title) {
  // Copies the diagram, so the caller's pointer and any history entry holding it keep the old
  // title.
  auto next = std::make_shared<Diagram>(*diagram);
  next->meta.title = std::move(title);
  return next;
}

void apply(Draft& d, const action::Undo&) {
  // Undo ends any open batch and commits a pending gesture first, so that gesture is what gets
  // undone.
  d.h.batchDepth = 0;
  flushHistory(d);
  if (d.s.past->empty()) return;
  const HistoryEntry entry = d.s.past->back();
  if (entry.kind == HistoryEntry::Kind::Diagram) {
    // A diagram entry moves from the end of the past to the front of the future, which holds the
    // diagram and selection being left.
    d.s.past = std::make_shared<const std::vector<HistoryEntry>>(d.s.past->begin(), d.s.past->end() - 1);
    std::vector<HistoryEntry> future;
    future.reserve(d.s.future->size() + 1);
    future.push_back(HistoryEntry{HistoryEntry::Kind::Diagram, d.s.diagram, d.s.selectedIds, nullptr});
    future.insert(future.end(), d.s.future->begin(), d.s.future->end());
    d.s.future = std::make_shared<const std::vector<HistoryEntry>>(std::move(future));
    showDiagramEntry(d, entry);
    return;
  }
  // The current tab set (with the past that still ends in this entry) becomes the redo entry.
  HistoryEntry current = tabsEntry(d.s);
  const TabSet& t = *entry.tabs;
  std::vector<HistoryEntry> future;
  future.reserve(d.s.future->size() + 1);
  future.push_back(std::move(current));
  future.insert(future.end(), d.s.future->begin(), d.s.future->end());
  restoreTabSet(d, t, t.past, std::make_shared<const std::vector<HistoryEntry>>(std::move(future)));
}

void apply(Draft& d, const action::Redo&) {
  // Mirrors Undo: the open batch ends, a pending gesture is committed, and the entry is taken from
  // the front of the future.
  d.h.batchDepth = 0;
  flushHistory(d);
  if (d.s.future->empty()) return;
  const HistoryEntry entry = d.s.future->front();
  if (entry.kind == HistoryEntry::Kind::Diagram) {
    d.s.future =
        std::make_shared<const std::vector<HistoryEntry>>(d.s.future->begin() + 1, d.s.future->end());
    d.s.past = appendEntry(d.s.past,
                           HistoryEntry{HistoryEntry::Kind::Diagram, d.s.diagram, d.s.selectedIds, nullptr},
                           d.s.past->size());
    showDiagramEntry(d, entry);
    return;
  }
  const TabSet& t = *entry.tabs;
  // A tab-set entry brings back both the past and the future it recorded.
  restoreTabSet(d, t, t.past, t.future);
}

void apply(Draft& d, const action::NewDiagram&) {
  // The new workspace id makes `applyChangeRules` reset the revisions, and the effect asks the
  // outside world to resume recovery.
  d.fx.resumeRecovery = true;
  resetHistoryEngine(d);
  d.s.workspaceId = newId("workspace");
  const std::string tab = newId("tab");
  d.s.diagramTabs = makeList({tab});
  d.s.activeTabId = tab;
  d.s.diagram = emptyDiagram();
  d.s.filePath.reset();
  d.s.dirty = false;
  d.s.lastSavedAt.reset();
  clearHistory(d);
  d.s.tabSnapshots = emptySnapshots();
  d.s.tabHistories = emptyHistories();
  clearSelection(d);
  d.s.zoom = 1;
  d.s.pan = Point{};
}

void apply(Draft& d, const action::LoadWorkspace& a) {
  const Tab* target = targetTab(a.workspace);
  // A workspace without tabs is ignored. Each other tab becomes a clean snapshot with the loaded
  // file path.
  if (target == nullptr) return;
  d.fx.resumeRecovery = true;
  auto snapshots = std::make_shared<Snapshots>();
  std::vector<std::string> ids;
  for (const auto& t : a.workspace.tabs) {
    ids.push_back(t.id);
    if (&t != target) (*snapshots)[t.id] = TabSnapshot{t.diagram, a.filePath, false};
  }
  resetHistoryEngine(d);
  d.s.workspaceId = newId("workspace");
  d.s.diagramTabs = makeList(std::move(ids));
  d.s.activeTabId = target->id;
  d.s.diagram = target->diagram;
  d.s.filePath = a.filePath;
  d.s.dirty = false;
  d.s.lastSavedAt = d.now;
  d.s.tabSnapshots = std::move(snapshots);
  clearHistory(d);
  d.s.tabHistories = emptyHistories();
  clearSelection(d);
}

void apply(Draft& d, const action::LoadDiagram& a) {
  // A null diagram is ignored. The tab list and the other tabs' snapshots stay as they are; their
  // stored histories are cleared.
  if (!a.diagram) return;
  d.fx.resumeRecovery = true;
  resetHistoryEngine(d);
  d.s.workspaceId = newId("workspace");
  d.s.diagram = a.diagram;
  d.s.filePath = a.filePath;
  d.s.dirty = false;
  d.s.lastSavedAt = d.now;
  clearHistory(d);
  d.s.tabHistories = emptyHistories();
  clearSelection(d);
}

void apply(Draft& d, const action::ApplyWorkspace& a) {
  const Tab* target = targetTab(a.workspace);
  // An empty workspace throws, so `update` leaves the model unchanged.
  if (target == nullptr) throw Error("A workspace must contain a tab.");
  flushHistory(d);
  // The current tab set is recorded before anything is replaced, so a single undo brings all of it
  // back.
  HistoryEntry entry = tabsEntry(d.s);
  auto snapshots = std::make_shared<Snapshots>();
  std::vector<std::string> ids;
  for (const auto& t : a.workspace.tabs) {
    ids.push_back(t.id);
    // Incoming tabs are marked unsaved and take the current file path.
    if (&t != target) (*snapshots)[t.id] = TabSnapshot{t.diagram, d.s.filePath, true};
  }
  resetHistoryEngine(d);
  d.s.diagram = target->diagram;
  d.s.activeTabId = target->id;
  d.s.diagramTabs = makeList(std::move(ids));
  d.s.tabSnapshots = std::move(snapshots);
  d.s.dirty = true;
  d.s.past = appendEntry(d.s.past, std::move(entry), historyLimit - 1);
  d.s.future = emptyHistory();
  d.s.tabHistories = emptyHistories();
  clearSelection(d);
}

void apply(Draft& d, const action::ApplyDiagram& a) {
  if (!a.diagram) return;
  // The checkpoint runs before the engine reset and the write, so the undo entry holds the diagram
  // being replaced.
  checkpoint(d);
  resetHistoryEngine(d);
  d.s.diagram = a.diagram;
  d.s.dirty = true;
  clearSelection(d);
}

void apply(Draft& d, const action::SetTitle& a) {
  // An empty title becomes "untitled", and an unchanged title leaves no undo step.
  std::string title = a.title.empty() ? std::string("untitled") : a.title;
  if (d.s.diagram->meta.title == title) return;
  checkpoint(d);
  writeDiagram(d, withTitle(d.s.diagram, std::move(title)));
}

void apply(Draft& d, const action::OpenNewDiagramTab&) {
  openTab(d, d.s.diagramTabs->size(), emptyDiagram(), false);
}

void apply(Draft& d, const action::DuplicateDiagramTab& a) {
  const auto& tabs = *d.s.diagramTabs;
  const auto source = std::find(tabs.begin(), tabs.end(), a.tabId);
  if (source == tabs.end()) return;
  DiagramPtr content;
  if (a.tabId == d.s.activeTabId) {
    content = d.s.diagram;
  } else if (auto it = d.s.tabSnapshots->find(a.tabId); it != d.s.tabSnapshots->end()) {
    content = it->second.diagram;
  }
  if (!content) return;
  const auto& title = content->meta.title;
  DiagramPtr copy =
      withTitle(content, "Copy of " + (title && !title->empty() ? *title : std::string("untitled")));
  // The copy goes right after its source: duplicating B in [A, B, C] gives [A, B, copy, C]. It
  // starts unsaved, titled "Copy of" followed by the source title, or "untitled" when that is
  // missing or empty.
  openTab(d, static_cast<std::size_t>(source - tabs.begin()) + 1, std::move(copy), true);
}

void apply(Draft& d, const action::SwitchDiagramTab& a) {
  flushHistory(d);
  if (a.tabId == d.s.activeTabId) {
    // Reselecting the active tab only clears the return tab, unless the caller asks to keep it.
    if (!a.keepExportReturn && d.s.exportReturnTabId) d.s.exportReturnTabId.reset();
    return;
  }
  // The target needs both a snapshot and a place in the tab list, so the snapshot taken out below
  // always exists.
  if (d.s.tabSnapshots->count(a.tabId) == 0 || !hasTab(d.s, a.tabId)) return;
  park(d);
  auto [snapshot, history] = takeOut(d, a.tabId);
  resetHistoryEngine(d);
  d.s.activeTabId = a.tabId;
  d.s.diagram = snapshot->diagram;
  d.s.filePath = snapshot->filePath;
  d.s.dirty = snapshot->dirty;
  d.s.past = history && history->past ? history->past : emptyHistory();
  d.s.future = history && history->future ? history->future : emptyHistory();
  clearSelection(d);
  if (a.keepExportReturn)
    d.setsExportReturn = true;
  else
    d.s.exportReturnTabId.reset();
}

void apply(Draft& d, const action::CloseDiagramTab& a) {
  const auto& tabs = *d.s.diagramTabs;
  const auto it = std::find(tabs.begin(), tabs.end(), a.tabId);
  // The last remaining tab and unknown ids are ignored.
  if (tabs.size() <= 1 || it == tabs.end()) return;
  const auto index = static_cast<std::size_t>(it - tabs.begin());
  std::vector<std::string> remaining = tabs;
  remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(index));

  if (a.tabId != d.s.activeTabId) {
    // Closing an inactive tab records the tab set first, so undo can bring the closed tab back.
    HistoryEntry entry = tabsEntry(d.s);
    takeOut(d, a.tabId);
    d.s.diagramTabs = makeList(std::move(remaining));
    d.s.past = appendEntry(d.s.past, std::move(entry), historyLimit - 1);
    d.s.future = emptyHistory();
    return;
  }
  // The replacement is the tab to the left, or the new first tab when the first one closes:
  // closing A in [A, B, C] switches to B.
  const std::string neighbour = index > 0 ? tabs[index - 1] : remaining.front();
  if (d.s.tabSnapshots->count(neighbour) == 0) {
    d.fx.recoveryReport = missingNeighbourMessage;
    return;
  }
  HistoryEntry entry = tabsEntry(d.s);
  auto [snapshot, history] = takeOut(d, neighbour);
  const HistoryList neighbourPast = history && history->past ? history->past : emptyHistory();
  d.s.diagramTabs = makeList(std::move(remaining));
  // The tab switched to keeps its own past, with the close added on top, so undoing there reopens
  // the closed tab; its future is dropped.
  d.s.past = appendEntry(neighbourPast, std::move(entry), historyLimit - 1);
  d.s.future = emptyHistory();
  resetHistoryEngine(d);
  d.s.activeTabId = neighbour;
  d.s.diagram = snapshot->diagram;
  d.s.filePath = snapshot->filePath;
  d.s.dirty = snapshot->dirty;
  clearSelection(d);
}

void apply(Draft& d, const action::RenameDiagramTab& a) {
  std::string name(trimAsciiSpace(a.name));
  // Surrounding ASCII spaces are trimmed, and empty names and unknown tabs are ignored.
  if (name.empty() || !hasTab(d.s, a.tabId)) return;
  if (a.tabId == d.s.activeTabId) {
    // Renaming the active tab is an undoable title change.
    apply(d, action::SetTitle{std::move(name)});
    return;
  }
  auto it = d.s.tabSnapshots->find(a.tabId);
  if (it == d.s.tabSnapshots->end()) return;
  auto snapshots = std::make_shared<Snapshots>(*d.s.tabSnapshots);
  TabSnapshot& snapshot = (*snapshots)[a.tabId];
  // An inactive tab's title is changed in its snapshot, which is marked unsaved, without an undo
  // entry.
  snapshot.diagram = withTitle(snapshot.diagram, std::move(name));
  snapshot.dirty = true;
  d.s.tabSnapshots = std::move(snapshots);
}

void apply(Draft& d, const action::ReorderDiagramTab& a) {
  const auto& tabs = *d.s.diagramTabs;
  // Both indexes must be in range. The tab is removed and then inserted at `toIndex` of the
  // shortened list: moving 0 to 2 in [A, B, C] gives [B, C, A].
  if (a.fromIndex == a.toIndex || a.fromIndex >= tabs.size() || a.toIndex >= tabs.size()) return;
  auto ids = tabs;
  std::string moved = ids[a.fromIndex];
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(a.fromIndex));
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(a.toIndex), std::move(moved));
  d.s.diagramTabs = makeList(std::move(ids));
}

void apply(Draft& d, const action::SetFilePath& a) {
  d.s.filePath = a.path;
  if (d.s.tabSnapshots->empty()) return;
  auto snapshots = std::make_shared<Snapshots>(*d.s.tabSnapshots);
  // Every parked tab takes the same path as the active one.
  for (auto& [id, snapshot] : *snapshots) snapshot.filePath = a.path;
  d.s.tabSnapshots = std::move(snapshots);
}

void apply(Draft& d, const action::MarkSaved& a) {
  // A save record from another workspace is ignored, and `savedRevision` never goes down.
  if (a.saved && a.saved->workspaceId != d.s.workspaceId) return;
  d.s.savedRevision = std::max(d.s.savedRevision, a.saved ? a.saved->revision : d.s.workspaceRevision);
  d.s.lastSavedAt = d.now;
  if (!a.saved) {
    // Without a save record, the active tab counts as saved at the current revision.
    d.s.dirty = false;
    return;
  }
  // Only the very records that were written count as saved: edits made during the write stay unsaved.
  const auto written = [&](const std::string& id, const DiagramPtr& diagram) {
    for (const auto& t : a.saved->workspace.tabs)
      if (t.id == id && t.diagram == diagram) return true;
    return false;
  };
  // Matching is by diagram pointer, so a tab whose diagram was replaced during the write stays
  // unsaved.
  if (written(d.s.activeTabId, d.s.diagram)) d.s.dirty = false;
  std::shared_ptr<Snapshots> snapshots;
  for (const auto& [id, snapshot] : *d.s.tabSnapshots) {
    if (!snapshot.dirty || !written(id, snapshot.diagram)) continue;
    // The snapshot map is copied once, only when at least one tab actually becomes clean.
    if (!snapshots) snapshots = std::make_shared<Snapshots>(*d.s.tabSnapshots);
    (*snapshots)[id].dirty = false;
  }
  if (snapshots) d.s.tabSnapshots = std::move(snapshots);
}

} // namespace lumbra::detail
