/*
 * Builds the persisted view from the editor state. While an export has left its return tab, the
 * view swaps back: the current diagram becomes the active tab's snapshot and the return tab's
 * snapshot becomes the active document again.
 */
#include "editor/persisted.hpp"

namespace lumbra {

PersistedState persistedView(const EditorState& s) {
  PersistedState out{RecoveryPart{s.diagram, s.filePath, s.dirty, s.workspaceRevision, s.savedRevision,
                                  s.diagramTabs, s.activeTabId, s.tabSnapshots, s.personalLibrary},
                     s.prefs};
  // There is no swap without a return tab, when it is already active, or when it has no snapshot.
  if (!s.exportReturnTabId || *s.exportReturnTabId == s.activeTabId) return out;
  auto ret = s.tabSnapshots->find(*s.exportReturnTabId);
  if (ret == s.tabSnapshots->end()) return out;
  // The swap happens on a copy, so the state's shared snapshot map is left untouched.
  auto snapshots = std::make_shared<std::map<std::string, TabSnapshot>>(*s.tabSnapshots);
  (*snapshots)[s.activeTabId] = TabSnapshot{s.diagram, s.filePath, s.dirty};
  const TabSnapshot back = ret->second;
  snapshots->erase(*s.exportReturnTabId);
  out.recovery.diagram = back.diagram;
  out.recovery.filePath = back.filePath;
  out.recovery.dirty = back.dirty;
  out.recovery.activeTabId = *s.exportReturnTabId;
  out.recovery.tabSnapshots = std::move(snapshots);
  return out;
}

} // namespace lumbra
