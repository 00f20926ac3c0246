/*
 * Provides host services on GLib's default main context: timers become timeout sources, posted
 * tasks become idle sources, and file reads and writes run on GIO worker threads with completion
 * delivered on the main loop. Posted tasks and jobs hold a weak pointer to alive_ and run their
 * callback only if it still locks, so work queued before the host is destroyed is dropped. Each
 * Timer is owned by timers_ under its id, while its raw pointer is the timeout source's user data.
 */
#include "shell/glib_host.hpp"

#include "model/file_io.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <exception>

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

// Work for a GIO worker thread, then its answer on the main loop (unless the host is gone).
struct Job {
  std::weak_ptr<bool> alive;
  std::function<void()> work;
  std::function<void()> then;
};

void runInThread(std::weak_ptr<bool> alive, std::function<void()> work, std::function<void()> then) {
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        // The completion callback runs on the main loop; then() is skipped once the host's alive_
        // has been destroyed.
        if (job->alive.lock()) job->then();
      },
      nullptr);
  // The Job is owned by the task, and this destroy notify deletes it when the task is finalized.
  g_task_set_task_data(task, new Job{std::move(alive), std::move(work), std::move(then)},
                       +[](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
    static_cast<Job*>(data)->work();
    g_task_return_boolean(t, TRUE);
  });
  // The running task holds its own reference, so dropping ours here keeps it alive until
  // completion.
  g_object_unref(task);
}

} // namespace

GlibHost::GlibHost() = default;

GlibHost::~GlibHost() {
  *alive_ = false;
  // Removing every pending source stops any timer callback from running with a Timer pointer into
  // a destroyed host.
  for (auto& [id, timer] : timers_) g_source_remove(timer->source);
}

// Wall-clock microseconds become milliseconds, e.g. 2500700 µs gives 2500.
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
        // owned keeps the Timer alive while fire runs, since t points into it.
        owned->fire();
        // Each timer fires once.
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
  // Removing the source keeps its callback from touching the erased Timer; unknown or already
  // fired ids are ignored.
  g_source_remove(found->second->source);
  timers_.erase(found);
}

void GlibHost::post(std::function<void()> task) {
  // g_idle_add is safe from any thread; the task runs on the default main context's loop.
  auto* posted = new Posted{alive_, std::move(task)};
  g_idle_add(
      +[](gpointer data) -> gboolean {
        // The unique_ptr frees the Posted whether or not the task runs.
        std::unique_ptr<Posted> p(static_cast<Posted*>(data));
        if (p->alive.lock()) p->task();
        return G_SOURCE_REMOVE;
      },
      posted);
}

void GlibHost::readFile(const std::string& path, std::function<void(FileRead)> done) {
  // The worker fills this shared FileRead, turning exceptions into error text, and the main-loop
  // callback then moves it into done.
  auto read = std::make_shared<FileRead>();
  runInThread(
      alive_,
      [path, read] {
        try {
          read->bytes = readWholeFile(path);
        } catch (const std::exception& e) {
          read->error = e.what();
        }
      },
      [read, done = std::move(done)] { done(std::move(*read)); });
}

void GlibHost::writeFile(const std::string& path, std::string bytes,
                         std::function<void(std::optional<std::string> error)> done) {
  auto error = std::make_shared<std::optional<std::string>>();
  // The bytes move into shared storage so the worker lambda captures only a pointer.
  auto content = std::make_shared<std::string>(std::move(bytes));
  runInThread(
      alive_,
      [path, content, error] {
        try {
          writeFileAtomically(path, *content);
        } catch (const std::exception& e) {
          *error = e.what();
        }
      },
      [error, done = std::move(done)] { done(*error); });
}

} // namespace lumbra::shell
