// The services the running editor needs from the program around it: time, timers, a way back onto
// the engine's thread, the system clipboard, and (added by later features) dialogs and whole-file
// reads and writes. The desktop shell, `lumbra serve`, the command line and the tests each provide one;
// the tests' scripted host runs every flow headless.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumbra {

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
