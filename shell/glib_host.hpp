// The running editor's host on a GLib main loop (the desktop window and `lumbra serve`): timers
// are GLib timeouts, posted work is an idle callback on the default main context, file reads and
// writes run on GIO's worker threads, and the desktop adds its native dialogs.
#pragma once

#include "app/host.hpp"

#include <map>
#include <memory>

namespace lumbra::shell {

class GlibHost : public Host {
public:
  GlibHost();
  ~GlibHost() override;
  GlibHost(const GlibHost&) = delete;
  GlibHost& operator=(const GlibHost&) = delete;

  std::int64_t now() override;
  TimerId startTimer(int delayMs, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;
  void post(std::function<void()> task) override;
  void readFile(const std::string& path, std::function<void(FileRead)> done) override;
  void writeFile(const std::string& path, std::string bytes,
                 std::function<void(std::optional<std::string> error)> done) override;
  FileDialogs* fileDialogs() override { return dialogs_; }
  /// The door's native dialogs (the desktop); none: the pages are asked.
  void setFileDialogs(FileDialogs* dialogs) { dialogs_ = dialogs; }

private:
  struct Timer;
  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  TimerId next_ = 1;
  FileDialogs* dialogs_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // posted work outlives no host
};

} // namespace lumbra::shell
