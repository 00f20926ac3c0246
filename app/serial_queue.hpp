// Asynchronous steps run one at a time, in the order they were queued: each step gets a `finished`
// callback and the next one starts only once it has been called (after success or failure alike).
#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace lumbra {

class SerialQueue {
public:
  using Finished = std::function<void()>;
  using Step = std::function<void(Finished finished)>;

  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  /// Queues a step; it starts at once when nothing else runs. Calling `finished` a second time
  /// does nothing; a queue that is destroyed starts nothing more.
  void push(Step step);
  /// True while a step runs or waits.
  [[nodiscard]] bool busy() const { return running_ || !waiting_.empty(); }

private:
  void runNext();

  std::deque<Step> waiting_;
  bool running_ = false;
  bool draining_ = false; // inside runNext: a step that finishes at once does not recurse
  std::shared_ptr<SerialQueue*> self_ = std::make_shared<SerialQueue*>(this);
};

} // namespace lumbra
