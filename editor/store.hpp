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

namespace lumbra {

/// The history engine's private values (not part of the state).
struct HistoryCursor {
  DiagramPtr pending;          // the diagram before a pending gesture, or none
  StringList pendingSelection; // the selection before it
  DiagramPtr checkpointMark;   // the diagram right after the last checkpoint, or none
  int batchDepth = 0;
};

struct Model {
  StatePtr state;
  HistoryCursor history;
};

/// Work an action asks of the outside world after its state is committed.
struct Effects {
  bool resumeRecovery = false;               // a workspace was created or loaded
  std::optional<std::string> recoveryReport; // a message for the recovery-status report
  bool notify = false;                       // notify subscribers even without a change
};

struct UpdateResult {
  Model model;
  Effects effects;
};

/// Applies one action. `now` is the time for `lastSavedAt` (milliseconds since the epoch);
/// `context` gives the model's services to the actions that make records (text shapes are sized
/// by its measurer). Throws `Error` for the failures an action documents; the model is then
/// unchanged.
[[nodiscard]] UpdateResult update(const Model& model, const Action& action, std::int64_t now,
                                  const ModelContext& context = {});

/// The change step's revision rule alone: `after` with `exportReturnTabId` and the revisions
/// adjusted against `before`. `setsExportReturn` tells that the update itself set the return tab.
[[nodiscard]] EditorState applyChangeRules(const EditorState& before, EditorState after,
                                           bool setsExportReturn);

struct StoreHooks {
  std::function<void()> resumeRecovery;
  std::function<void(const std::string&)> reportRecovery;
  std::function<std::int64_t()> now; // default: the system clock
  ModelContext model;                // the services of the model's rules (text measuring ...)
};

class Store {
public:
  using Listener = std::function<void(const StatePtr& next, const StatePtr& previous)>;

  explicit Store(EditorState initial = initialState(), StoreHooks hooks = {});

  [[nodiscard]] const StatePtr& state() const { return model_.state; }
  [[nodiscard]] const HistoryCursor& history() const { return model_.history; }

  /// Applies the action; runs its effects, then calls every listener once when the state changed.
  void dispatch(const Action& action);

  std::size_t subscribe(Listener listener);
  void unsubscribe(std::size_t id);
  [[nodiscard]] const StoreHooks& hooks() const { return hooks_; }
  void setHooks(StoreHooks hooks) { hooks_ = std::move(hooks); }

private:
  Model model_;
  StoreHooks hooks_;
  std::map<std::size_t, Listener> listeners_;
  std::size_t nextListener_ = 1;
};

} // namespace lumbra
