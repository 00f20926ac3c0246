// The editor store: one state value, named actions applied through one change step, and
// subscribers that see every committed state.
//
// `update` is the reducer: it takes the model (state plus the history engine's private values) and
// one action and returns the next model and the effects to run (resume or report recovery). An
// action that changes nothing returns the very same state pointer.
#pragma once

#include "editor/actions.hpp"
#include "editor/state.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace lumbra {

/// The history engine's private values (not part of the state).
struct HistoryCursor {
  DiagramPtr pending;          // the diagram before a pending gesture, or none
  StringList pendingSelection; // the selection before it
  DiagramPtr checkpointMark;   // the diagram right after the last checkpoint, or none
  int batchDepth = 0;
  // Arrow-key nudges within 400 ms of each other join one entry: the time of the last nudge, the
  // undo stack right after it and the key of its moving set.
  std::int64_t lastNudgeAt = 0;
  HistoryList pastAfterNudge;
  std::string nudgeKey;
};

struct Model {
  StatePtr state;
  HistoryCursor history;
};

/// The new ids of a live duplicate: old shape id -> new id and old connector id -> new id.
struct DuplicateIds {
  std::map<std::string, std::string> shapes;
  std::map<std::string, std::string> connectors;
  bool operator==(const DuplicateIds&) const = default;
};

/// What an action answers its caller: nothing, a count (replacements) or the ids of a duplicate.
using ActionResult = std::variant<std::monostate, int, DuplicateIds>;

/// Work an action asks of the outside world after its state is committed.
struct Effects {
  bool resumeRecovery = false;               // a workspace was created or loaded
  std::optional<std::string> recoveryReport; // a message for the recovery-status report
  bool notify = false;                       // notify subscribers even without a change
  ActionResult result;                       // the action's answer to its caller
};

struct UpdateResult {
  Model model;
  Effects effects;
};

/// Applies one action. `now` is the time for `lastSavedAt` (milliseconds since the epoch).
/// Throws `Error` for the failures an action documents; the model is then unchanged.
[[nodiscard]] UpdateResult update(const Model& model, const Action& action, std::int64_t now);

/// The change step's revision rule alone: `after` with `exportReturnTabId` and the revisions
/// adjusted against `before`. `setsExportReturn` tells that the update itself set the return tab.
[[nodiscard]] EditorState applyChangeRules(const EditorState& before, EditorState after,
                                           bool setsExportReturn);

struct StoreHooks {
  std::function<void()> resumeRecovery;
  std::function<void(const std::string&)> reportRecovery;
  std::function<std::int64_t()> now; // default: the system clock
};

class Store {
public:
  using Listener = std::function<void(const StatePtr& next, const StatePtr& previous)>;

  explicit Store(EditorState initial = initialState(), StoreHooks hooks = {});

  [[nodiscard]] const StatePtr& state() const { return model_.state; }
  [[nodiscard]] const HistoryCursor& history() const { return model_.history; }

  /// Applies the action; runs its effects, then calls every listener once when the state changed.
  /// Returns the action's answer (see `ActionResult`).
  ActionResult dispatch(const Action& action);

  std::size_t subscribe(Listener listener);
  void unsubscribe(std::size_t id);
  void setHooks(StoreHooks hooks) { hooks_ = std::move(hooks); }
  [[nodiscard]] const StoreHooks& hooks() const { return hooks_; }

private:
  Model model_;
  StoreHooks hooks_;
  std::map<std::size_t, Listener> listeners_;
  std::size_t nextListener_ = 1;
};

} // namespace lumbra
