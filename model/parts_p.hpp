// Internal: work split in parts that run at once, for reading long inputs (record lists, JSON
// arrays) on every core.
#pragma once

#include <cstddef>
#include <functional>

namespace lumbra::detail {

/// Runs `part(i)` for each i below `count`: part 0 on the calling thread, each other on a thread
/// of its own (or on the calling thread when no thread can be had). Returns when every part is
/// done, rethrowing the first exception a part threw.
void runParts(std::size_t count, const std::function<void(std::size_t)>& part);

/// How many parts `n` items are worth: one below `least` items (a thread costs more than it saves),
/// else one per core, at most four. `cores`: the machine's, when the caller knows it already
/// (asking costs a system call).
[[nodiscard]] std::size_t partsFor(std::size_t n, std::size_t least);
[[nodiscard]] std::size_t partsFor(std::size_t n, std::size_t least, unsigned cores);

} // namespace lumbra::detail
