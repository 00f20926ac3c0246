// The running editor's host on a GLib main loop (the desktop window and `lumbra serve`): timers
// are GLib timeouts, posted work is an idle callback on the default main context.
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

private:
  struct Timer;
  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  TimerId next_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // posted work outlives no host
};

} // namespace lumbra::shell
