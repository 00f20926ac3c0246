/*
 * runParts calls part(i) for each index: index 0 on the calling thread and the others on new
 * threads. Exceptions are stored per index and rethrown only after every part finishes. partsFor
 * picks the part count from the item count and the cores.
 */
#include "model/parts_p.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace lumbra::detail {

void runParts(std::size_t count, const std::function<void(std::size_t)>& part) {
  std::vector<std::exception_ptr> errors(count);
  const auto run = [&](std::size_t i) {
    try {
      part(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    // Index 0 belongs to the caller; if creating thread k fails, indices k onward run here in
    // turn.
    std::size_t started = 1;
    try {
      for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No thread to be had: the parts not started run here.
    }
    if (count > 0) run(0);
    for (std::size_t i = started; i < count; ++i) run(i);
  } // the threads are joined here
  // Only the lowest-indexed failure is rethrown; the rest are dropped.
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

std::size_t partsFor(std::size_t n, std::size_t least) {
  return n < least ? 1 : partsFor(n, least, std::thread::hardware_concurrency());
}

std::size_t partsFor(std::size_t n, std::size_t least, unsigned cores) {
  if (n < least) return 1;
  // With n=1000, least=100 and 8 cores, the result is 4; with cores reported as 0, it is 1.
  return std::min<std::size_t>({std::max(1u, cores), 4, n});
}

} // namespace lumbra::detail
