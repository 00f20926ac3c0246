/*
 * Runs queued steps one at a time: push appends a step and calls runNext, which starts steps while
 * none is running. draining_ blocks re-entry, so a step that finishes at once continues the loop
 * instead of recursing.
 */
#include "app/serial_queue.hpp"

namespace lumbra {

void SerialQueue::push(Step step) {
  waiting_.push_back(std::move(step));
  runNext();
}

void SerialQueue::runNext() {
  if (draining_) return;
  draining_ = true;
  while (!running_ && !waiting_.empty()) {
    Step step = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    // The finished callback holds only a weak pointer to self_, so calling it after the queue is
    // gone does nothing.
    std::weak_ptr<SerialQueue*> self = self_;
    auto once = std::make_shared<bool>(false);
    step([self, once] {
      auto queue = self.lock();
      if (!queue || *once) return;
      *once = true;
      (*queue)->running_ = false;
      (*queue)->runNext();
    });
    if (self.expired()) return; // the step destroyed the queue's owner
  }
  draining_ = false;
}

} // namespace lumbra
