// The services the running editor needs from the program around it: time, timers, a way back onto
// the engine's thread, whole-file reads and atomic writes, the door's file dialogs and the system
// clipboard. The desktop shell, `lumbra serve`, the command line and the tests each provide one;
// the tests' scripted host runs every flow headless.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumbra {

class FileDialogs;

/// A whole file's bytes, or why it could not be read.
struct FileRead {
  std::string bytes;
  std::optional<std::string> error;
};

class Host {
public:
  using TimerId = std::uint64_t;

  virtual ~Host() = default;

  /// Wall-clock time in milliseconds since the epoch (saved-at stamps, nudge coalescing).
  [[nodiscard]] virtual std::int64_t now() = 0;
  /// Calls `fire` once on the engine's thread after `delayMs`; ids are never 0.
  virtual TimerId startTimer(int delayMs, std::function<void()> fire) = 0;
  /// Forgets a timer that has not fired; unknown ids are ignored.
  virtual void cancelTimer(TimerId id) = 0;
  /// Runs `task` on the engine's thread as soon as it is free. Safe from any thread: this is how
  /// worker threads (restore, export, import) hand their results back.
  virtual void post(std::function<void()> task) = 0;

  /// Reads a whole regular file (within the reader's size limit); `done` runs later on the engine's
  /// thread. This default reads at once and posts the answer; a host with worker threads reads there.
  virtual void readFile(const std::string& path, std::function<void(FileRead)> done);
  /// Replaces the file's content atomically (readers see the old or the whole new file; its
  /// permissions stay); `done` runs later on the engine's thread with nothing or the error's
  /// message. This default writes at once and posts the answer.
  virtual void writeFile(const std::string& path, std::string bytes,
                         std::function<void(std::optional<std::string> error)> done);

  /// The door's native file dialogs, or null when the pages show them (a browser).
  [[nodiscard]] virtual FileDialogs* fileDialogs() { return nullptr; }

  /// Puts text on the system clipboard. False when this door has no clipboard of its own (a
  /// browser's page writes to its clipboard itself): the caller then hands the text to the page.
  virtual bool writeClipboardText(const std::string& text) {
    (void)text;
    return false;
  }
  /// Reads the system clipboard's text and calls `done` with it on the engine's thread (nothing
  /// when the clipboard holds no text). False, and `done` is never called, when this door has no
  /// clipboard of its own.
  virtual bool readClipboardText(std::function<void(std::optional<std::string>)> done) {
    (void)done;
    return false;
  }
};

} // namespace lumbra
