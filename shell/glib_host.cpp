#include "shell/glib_host.hpp"

#include <glib.h>

namespace lumbra::shell {

struct GlibHost::Timer {
  GlibHost* host = nullptr;
  TimerId id = 0;
  guint source = 0;
  std::function<void()> fire;
};

namespace {

struct Posted {
  std::weak_ptr<bool> alive;
  std::function<void()> task;
};

} // namespace

GlibHost::GlibHost() = default;

GlibHost::~GlibHost() {
  *alive_ = false;
  for (auto& [id, timer] : timers_) g_source_remove(timer->source);
}

std::int64_t GlibHost::now() { return g_get_real_time() / 1000; }

Host::TimerId GlibHost::startTimer(int delayMs, std::function<void()> fire) {
  auto timer = std::make_unique<Timer>();
  timer->host = this;
  timer->id = next_++;
  timer->fire = std::move(fire);
  timer->source = g_timeout_add(
      static_cast<guint>(std::max(0, delayMs)),
      +[](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        GlibHost* host = t->host;
        // Forget the timer before running it: the callback may start or cancel timers.
        auto owned = std::move(host->timers_.at(t->id));
        host->timers_.erase(t->id);
        owned->fire();
        return G_SOURCE_REMOVE;
      },
      timer.get());
  const TimerId id = timer->id;
  timers_.emplace(id, std::move(timer));
  return id;
}

void GlibHost::cancelTimer(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  g_source_remove(found->second->source);
  timers_.erase(found);
}

void GlibHost::post(std::function<void()> task) {
  // g_idle_add is safe from any thread; the task runs on the default main context's loop.
  auto* posted = new Posted{alive_, std::move(task)};
  g_idle_add(
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Posted> p(static_cast<Posted*>(data));
        if (p->alive.lock()) p->task();
        return G_SOURCE_REMOVE;
      },
      posted);
}

} // namespace lumbra::shell
