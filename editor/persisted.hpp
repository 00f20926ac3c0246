// The persisted view of the editor state: the recovery part (documents, revisions, tabs, personal
// library) and the preference part, each compared field by field by identity.
#pragma once

#include "editor/state.hpp"

namespace lumbra {

struct RecoveryPart {
  DiagramPtr diagram;
  std::optional<std::string> filePath;
  bool dirty = false;
  std::int64_t workspaceRevision = 0;
  std::int64_t savedRevision = 0;
  StringList diagramTabs;
  std::string activeTabId;
  TabSnapshots tabSnapshots;
  Library personalLibrary;
  bool operator==(const RecoveryPart&) const = default;
};

struct PersistedState {
  RecoveryPart recovery;
  Preferences prefs;
};

/// The state as persisted. While an all-tabs export is away from its return tab, the state is
/// written as if the return tab were still active.
[[nodiscard]] PersistedState persistedView(const EditorState& state);

} // namespace lumbra
