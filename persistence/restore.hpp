// Restoring the editor store from recovery storage at start, and keeping the storage fed with
// every committed state afterwards.
#pragma once

#include "editor/store.hpp"
#include "persistence/recovery_storage.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumbra {

/// What the store held when the restore began; if any of it changed by the time the stored state
/// arrives, the user already opened or edited something and only preferences are restored.
struct HydrationGuard {
  std::string workspaceId;
  std::int64_t workspaceRevision = 0;
  DiagramPtr diagram;
  StringList diagramTabs;
  TabSnapshots tabSnapshots;
};
[[nodiscard]] HydrationGuard hydrationGuard(const EditorState& state);

struct MergedState {
  EditorState state;
  std::size_t missingTabs = 0; // tabs that are neither active nor have a snapshot
  bool wholeFromStore = false; // nothing changed during the restore: the stored tabs were taken
};

/// The records of a stored `state` map, read ahead of the merge: the active diagram, the tab
/// snapshots and the library entries. Reading touches no store, so it can run on the thread that
/// read the storage while the window goes on. A part that cannot be read keeps why, in file order.
struct StoredRecords {
  DiagramPtr diagram;
  std::exception_ptr diagramFailure;
  std::optional<std::vector<std::pair<std::string, std::variant<TabSnapshot, std::string>>>> tabSnapshots;
  std::optional<std::vector<std::variant<LibraryEntry, std::string>>> personalLibrary;
};
[[nodiscard]] StoredRecords readStoredRecords(const Value& stored, const ModelContext& context = {});

/// The current state overlaid with the stored `state` map: diagrams and library items validated,
/// snapping and palette sanitised, export settings normalised, key bindings always the built-in
/// table. Throws (`Error`, `ValidationError`) when any part cannot be merged.
[[nodiscard]] MergedState mergeStoredState(const EditorState& current, const Value& stored,
                                           const HydrationGuard& guard, const ModelContext& context = {});
/// The same, with the records read ahead from that very map.
[[nodiscard]] MergedState mergeStoredState(const EditorState& current, const Value& stored,
                                           const StoredRecords& records, const HydrationGuard& guard);

/// What the recovery storage held (nothing on a first start) and its records, read ahead.
struct StoredRestore {
  std::optional<Value> stored;
  StoredRecords records;
};
[[nodiscard]] StoredRestore readStoredRestore(std::optional<Value> stored, const ModelContext& context = {});

/// Binds a store to a recovery storage: writes every committed state once the restore has run,
/// resumes writes when a workspace is created or loaded and routes the store's recovery reports.
class RecoverySession {
public:
  RecoverySession(Store& store, RecoveryStorage& storage);
  ~RecoverySession();
  RecoverySession(const RecoverySession&) = delete;
  RecoverySession& operator=(const RecoverySession&) = delete;

  /// Reads and merges the stored state (the two halves below, run one after the other).
  void restore();
  [[nodiscard]] HydrationGuard beginRestore() const;
  /// Merges what `readStoredRestore` read (which may run on another thread in between).
  void finishRestore(const HydrationGuard& guard, const StoredRestore& read);
  [[nodiscard]] bool restored() const { return restored_; }

private:
  Store& store_;
  RecoveryStorage& storage_;
  std::size_t subscription_ = 0;
  bool restored_ = false;
};

} // namespace lumbra
