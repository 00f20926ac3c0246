/*
 * Carries out the editor's open, save, save as, autosave, new-diagram and image-insert operations
 * over a state store, a host and the file dialogs. Saves pass through two SerialQueues: saves_
 * orders whole save operations against the state current when each runs, and writes_ orders the
 * writes to a native path, a page handle or a download. target_ holds the file last opened or
 * saved and decides where Save and autosave write. Async callbacks are wrapped by guarded on
 * alive_, so answers that arrive after destruction are dropped, and many of them end by calling
 * stepped.
 */
#include "app/workspace_files.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/lumbra_file.hpp"
#include "model/validation.hpp"

#include <exception>
#include <utility>

namespace lumbra {

namespace {

/// `fn` wrapped so that it does nothing once the owner of `alive` is gone (an answer that arrives
/// after the editor closed).
template <class Fn> auto guarded(const std::shared_ptr<bool>& alive, Fn fn) {
  // The lambda keeps only a weak pointer, so it does not keep the flag alive. Once the owner's
  // shared_ptr is gone, expired() turns every later call into a no-op.
  return [alive = std::weak_ptr<bool>(alive), fn = std::move(fn)](auto&&... args) mutable {
    if (alive.expired()) return;
    fn(std::forward<decltype(args)>(args)...);
  };
}

/// The message inside a sentence of ours: without its own closing full stop, so that
/// "… failed: " + message + ". Your edits …" reads once.
std::string inner(std::string message) {
  // Example: "Disk full." becomes "Disk full", while "Wait..." keeps its dots; at most one full
  // stop is removed.
  if (message.ends_with('.') && !message.ends_with("..")) message.pop_back();
  return message;
}

/// Whether every tab already carries `name` (then saving again changes no path).
bool namedEverywhere(const EditorState& state, const std::string& name) {
  // An unset filePath never equals name, so an unnamed workspace is always renamed. Every tab
  // snapshot must match as well.
  if (state.filePath != name) return false;
  for (const auto& [id, snapshot] : *state.tabSnapshots)
    if (snapshot.filePath != name) return false;
  return true;
}

std::string baseName(std::string_view path) {
  // Both slash kinds count as separators: "a/b\c.yaml" gives "c.yaml", and a path without one is
  // returned whole.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

/// What one write did: its answer, the target it wrote (none for a save without a target) and the
/// name the workspace now carries.
struct WorkspaceFiles::Written {
  WriteAnswer answer;
  std::optional<FileTarget> target;
  std::string name;
};

WorkspaceFiles::WorkspaceFiles(WorkspaceFilesServices services) : services_(std::move(services)) {
  // Autosave is re-armed whenever the revision or the workspace identity changes, so each edit
  // pushes the timer back by a full delay.
  subscription_ = services_.store.subscribe([this](const StatePtr& next, const StatePtr& previous) {
    if (next->workspaceRevision != previous->workspaceRevision || next->workspaceId != previous->workspaceId)
      rearmAutosave();
  });
  // Armed once at construction in case the starting state already has unsaved changes.
  rearmAutosave();
}

WorkspaceFiles::~WorkspaceFiles() {
  // Unsubscribing first stops the store from calling rearmAutosave on an object being destroyed.
  services_.store.unsubscribe(subscription_);
  if (autosaveTimer_) services_.host.cancelTimer(autosaveTimer_);
}

void WorkspaceFiles::stepped() {
  if (services_.stepped) services_.stepped();
}

// ---- saving ------------------------------------------------------------------------------------

void WorkspaceFiles::save(SaveMode mode, PageId page) {
  const StatePtr state = services_.store.state();
  if (mode == SaveMode::autosave) {
    // Autosave skips validation and dialogs here; its checks happen when the queued step runs.
    queueSave(mode, state->workspaceId, std::nullopt, {}, page);
    return;
  }
  // Save without a file to write to is exactly Save As.
  if (mode == SaveMode::save && !target_) mode = SaveMode::saveAs;
  const std::string proposed = proposeSaveName(state->filePath.value_or(""));
  // An invalid workspace fails before any dialog.
  try {
    (void)validateWorkspace(collectWorkspace(*state));
  } catch (const std::exception& e) {
    failed(mode, e.what());
    return;
  }
  if (mode == SaveMode::save) {
    // Save passes the current target_, and the queued step looks target_ up again when it runs.
    queueSave(mode, state->workspaceId, target_, proposed, page);
    return;
  }
  // The dialog opens at once; the rest of the operation waits its turn in the save queue.
  const std::string workspaceId = state->workspaceId;
  services_.dialogs().chooseSaveTarget(
      page, proposed, saveFileFilters(),
      guarded(alive_, [this, mode, workspaceId, proposed, page](SaveTargetAnswer a) {
        // A cancelled dialog queues nothing and reports nothing.
        if (a.error)
          failed(mode, *a.error);
        else if (!a.cancelled())
          queueSave(mode, workspaceId, std::move(a.target), proposed, page);
        stepped();
      }));
}

void WorkspaceFiles::queueSave(SaveMode mode, std::string workspaceId, std::optional<FileTarget> target,
                               std::string proposedName, PageId page) {
  saves_.push([this, mode, workspaceId = std::move(workspaceId), target = std::move(target),
               proposedName = std::move(proposedName), page](SerialQueue::Finished finished) {
    const StatePtr state = services_.store.state();
    // Each step reads the state when it runs, not when queued. A different workspaceId means the
    // workspace was replaced, and the step ends at once.
    if (state->workspaceId != workspaceId) return finished();
    std::optional<FileTarget> to = target;
    if (mode == SaveMode::autosave) {
      // Autosave writes only to the file last opened or saved, and only when something is unsaved.
      if (!target_ || !hasUnsavedChanges(*state)) return finished();
      to = target_;
    } else if (mode == SaveMode::save && target_) {
      to = target_; // an earlier Save As in the queue may have chosen another file
    }
    action::SavedRecord record;
    try {
      // The record captures the revision being written. MarkSaved later gets this record, not the
      // state current when the write finishes.
      record = {state->workspaceId, state->workspaceRevision, collectWorkspace(*state)};
      // Autosave has no dialog name, so it derives one from the current path.
      const std::string name =
          mode == SaveMode::autosave ? proposeSaveName(state->filePath.value_or("")) : proposedName;
      write(to, record.workspace, name, page,
            guarded(alive_, [this, mode, record, finished](Written written) {
              // Checked against the store after the write, since the workspace may have changed
              // while it waited.
              const bool current = services_.store.state()->workspaceId == record.workspaceId;
              if (!current) {
                // The workspace was replaced meanwhile: its outcome concerns nobody any more.
              } else if (written.answer.error) {
                failed(mode, *written.answer.error);
              } else if (written.answer.outcome == WriteOutcome::downloaded) {
                services_.notify(std::string(kDownloadStarted), "info", 10000);
              } else if (written.answer.outcome == WriteOutcome::saved) {
                // Only a saved outcome updates target_; a download leaves target_ as it was.
                target_ = std::move(written.target);
                // SetFilePath is skipped when every tab already has this name, since it would
                // change no path.
                if (!namedEverywhere(*services_.store.state(), written.name))
                  services_.store.dispatch(action::SetFilePath{written.name});
                services_.store.dispatch(action::MarkSaved{record});
              }
              // finished runs before stepped, so the next queued save may already have started
              // when stepped runs.
              finished();
              stepped();
            }));
    } catch (const std::exception& e) {
      // A throw while collecting or serializing is reported, and finished is still called so the
      // queue keeps moving.
      failed(mode, e.what());
      finished();
    }
  });
}

void WorkspaceFiles::write(std::optional<FileTarget> target, const Workspace& workspace,
                           const std::string& proposedName, PageId page, std::function<void(Written)> done) {
  // The writer validates again; a failure is thrown to the save before anything is written.
  std::string text = serializeWorkspace(workspace, services_.store.hooks().model);
  writes_.push([this, target = std::move(target), proposedName, page, done = std::move(done),
                text = std::move(text)](SerialQueue::Finished finished) mutable {
    // finished runs before done, so writes_ moves on even if done throws or queues another write.
    auto answer = [done, finished](Written written) {
      finished();
      done(std::move(written));
    };
    if (target && target->native()) {
      services_.host.writeFile(
          target->path, std::move(text), guarded(alive_, [answer, target](std::optional<std::string> error) {
            // A native write reports saved plus any error string; the caller checks error first,
            // so a failed write is still reported as a failure.
            answer(Written{WriteAnswer{WriteOutcome::saved, std::move(error)}, target, target->name});
          }));
    } else if (target) {
      services_.dialogs().writeToHandle(*target, std::move(text),
                                        guarded(alive_, [answer, target](WriteAnswer a) {
                                          answer(Written{std::move(a), target, target->name});
                                        }));
    } else {
      // With no target the file goes to saveWithoutTarget under proposedName, and that name
      // becomes the workspace's name.
      services_.dialogs().saveWithoutTarget(page, proposedName, "application/x-yaml", std::move(text),
                                            guarded(alive_, [answer, proposedName](WriteAnswer a) {
                                              answer(Written{std::move(a), std::nullopt, proposedName});
                                            }));
    }
  });
}

void WorkspaceFiles::failed(SaveMode mode, const std::string& message) {
  // The log gets the raw message and the user a sentence built with inner. Autosave uses a timed
  // warning notification instead of an alert.
  switch (mode) {
  case SaveMode::saveAs:
    writeDiagnostic("[lumbra] save-as failed: " + message);
    services_.alert("Save As failed: " + inner(message) + ". Your edits remain unsaved.");
    break;
  case SaveMode::save:
    writeDiagnostic("[lumbra] save failed: " + message);
    services_.alert("Save failed: " + inner(message) +
                    ". Your edits remain unsaved. Use Save As to choose another file.");
    break;
  case SaveMode::autosave:
    writeDiagnostic("[lumbra] autosave failed: " + message);
    services_.notify("Autosave failed: " + inner(message) + ". Use Save As to save your changes.", "warning",
                     15000);
    break;
  }
}

void WorkspaceFiles::rearmAutosave() {
  // Any earlier timer is cancelled first, so at most one autosave timer is pending.
  if (autosaveTimer_) {
    services_.host.cancelTimer(autosaveTimer_);
    autosaveTimer_ = 0;
  }
  // With nothing unsaved, no timer starts; the store subscription re-arms after the next change.
  if (!hasUnsavedChanges(*services_.store.state())) return;
  autosaveTimer_ = services_.host.startTimer(kAutosaveDelayMs, guarded(alive_, [this] {
                                               // The id is cleared before saving, so a re-arm
                                               // during the save does not cancel a timer that has
                                               // already fired.
                                               autosaveTimer_ = 0;
                                               save(SaveMode::autosave);
                                               stepped();
                                             }));
}

// ---- opening and replacing -----------------------------------------------------------------------

void WorkspaceFiles::open(PageId page) {
  services_.dialogs().chooseFileToOpen(page, openFileFilters(), guarded(alive_, [this, page](OpenAnswer a) {
                                         openPicked(page, std::move(a));
                                         stepped();
                                       }));
}

void WorkspaceFiles::openPicked(PageId page, OpenAnswer answer) {
  // An error reports an open failure. An answer with neither error nor file is a cancel and does
  // nothing.
  if (answer.error) return openFailed(*answer.error);
  if (!answer.file) return; // cancelled
  try {
    PickedFile& file = *answer.file;
    Workspace workspace;
    std::string name = file.name;
    std::optional<FileTarget> target;
    // An image's embedded diagram is loaded with no target. A plain file keeps the page's handle,
    // if any, as its target.
    if (const auto kind = diagramImageKind(file.name, file.type)) {
      // Saving an opened image's diagram asks for a new file.
      std::optional<std::string> source;
      if (services_.readEmbeddedSource) source = services_.readEmbeddedSource(file.bytes, *kind);
      // An unset readEmbeddedSource is treated like an image without an embedded diagram.
      if (!source) throw Error(std::string(kNoEmbeddedDiagram));
      workspace = readWorkspaceText(*source, services_.store.hooks().model);
      name = workspaceNameForImage(file.name);
    } else {
      workspace = readWorkspaceText(file.bytes, services_.store.hooks().model);
      target = std::move(file.target);
    }
    // replaceWorkspace may still ask whether to discard changes; failures while loading reach
    // openFailed through this callback.
    replaceWorkspace(page, std::move(workspace), name, std::move(target),
                     [this](const std::string& m) { openFailed(m); });
  } catch (const std::exception& e) {
    openFailed(e.what());
  }
}

void WorkspaceFiles::openPath(const std::string& path,
                              std::function<void(const std::string& message)> onFailure) {
  services_.host.readFile(
      path, guarded(alive_, [this, path, onFailure](FileRead read) {
        try {
          // A read error is thrown so that it reaches onFailure through the same catch as parse
          // errors.
          if (read.error) throw Error(*read.error);
          Workspace workspace = readWorkspaceText(read.bytes, services_.store.hooks().model);
          const std::string name = baseName(path);
          replaceWorkspace(0, std::move(workspace), name, FileTarget{name, path, {}, 0}, onFailure);
        } catch (const std::exception& e) {
          onFailure(e.what());
        }
        stepped();
      }));
}

void WorkspaceFiles::replaceWorkspace(PageId page, Workspace workspace, std::optional<std::string> filePath,
                                      std::optional<FileTarget> target,
                                      std::function<void(const std::string& message)> onFailure) {
  // Loading waits for confirmDiscard; if the user refuses, nothing changes, including target_.
  confirmDiscard(page, [this, workspace = std::move(workspace), filePath = std::move(filePath),
                        target = std::move(target), onFailure](bool proceed) {
    if (!proceed) return;
    try {
      target_ = target;
      services_.store.dispatch(action::LoadWorkspace{workspace, filePath});
    } catch (const std::exception& e) {
      if (onFailure) onFailure(e.what());
    }
  });
}

void WorkspaceFiles::newWorkspace(PageId page) {
  confirmDiscard(page, [this](bool proceed) {
    if (!proceed) return;
    target_.reset();
    // target_ is cleared, so the next Save of the new diagram becomes Save As.
    services_.store.dispatch(action::NewDiagram{});
  });
}

void WorkspaceFiles::confirmDiscard(PageId page, std::function<void(bool proceed)> then) {
  // With nothing unsaved, then runs at once with no dialog, and no stepped call is made here.
  if (!hasUnsavedChanges(*services_.store.state())) {
    then(true);
    return;
  }
  services_.dialogs().confirm(page, std::string(kDiscardQuestion), guarded(alive_, [this, then](bool ok) {
                                then(ok);
                                stepped();
                              }));
}

void WorkspaceFiles::openFailed(const std::string& message) {
  // The specific reason goes only to the log; the user sees one generic alert.
  writeDiagnostic("[lumbra] open failed: " + message);
  services_.alert(std::string(kOpenFailedAlert));
}

void WorkspaceFiles::pageClosed(PageId page) {
  // Only handles held by a page depend on that page; native targets outlive any page. Once target_
  // is reset, Save turns into Save As.
  if (target_ && !target_->native() && target_->page == page) target_.reset();
}

// ---- images dropped or pasted on the canvas ---------------------------------------------------

bool WorkspaceFiles::insertFromImage(std::string_view name, std::string_view type, std::string_view bytes,
                                     std::optional<Point> at) {
  // Oversized bytes, or no reader for embedded sources, means nothing is inserted and the call
  // returns false.
  if (bytes.size() > kMaxEmbeddedImageBytes || !services_.readEmbeddedSource) return false;
  const auto kind = diagramImageKind(name, type);
  if (!kind) return false;
  std::optional<std::string> source;
  try {
    source = services_.readEmbeddedSource(bytes, *kind);
  } catch (const std::exception&) {
    return false; // an unreadable picture is still a picture
  }
  if (!source) return false;
  try {
    const Workspace workspace = readWorkspaceText(*source, services_.store.hooks().model);
    const Tab* tab = nullptr;
    // The tab whose id matches activeTabId is preferred. Failing that, the first tab is used, and
    // a workspace with no tabs inserts nothing.
    for (const auto& t : workspace.tabs)
      if (t.id == workspace.activeTabId) tab = &t;
    if (!tab && !workspace.tabs.empty()) tab = &workspace.tabs.front();
    if (!tab) return false;
    const Diagram& d = *tab->diagram;
    Fragment fragment{d.shapes.toVector(), d.connectors.toVector(), d.assets};
    // A diagram with only assets, and no shapes or connectors, inserts nothing.
    if (fragment.shapes.empty() && fragment.connectors.empty()) return false;
    const std::size_t count = fragment.shapes.size();
    services_.store.dispatch(action::PasteFragment{std::move(fragment), at});
    // The count covers shapes only: 1 gives "Inserted 1 shape", and 3 gives "Inserted 3 shapes".
    services_.notify("Inserted " + std::to_string(count) + " shape" + (count == 1 ? "" : "s") +
                         " from the image's embedded diagram",
                     "success", 2400);
    return true;
  } catch (const std::exception& e) {
    writeDiagnostic(std::string("[lumbra] embedded diagram could not be inserted: ") + e.what());
    return false;
  }
}

} // namespace lumbra
