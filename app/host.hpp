// The services the running editor needs from the program around it: time, timers, a way back onto
// the engine's thread, and (added by later features) dialogs, whole-file reads and writes and the
// clipboard. The desktop shell, `lumbra serve`, the command line and the tests each provide one;
// the tests' scripted host runs every flow headless.
#pragma once

#include <cstdint>
#include <functional>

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
};

} // namespace lumbra
