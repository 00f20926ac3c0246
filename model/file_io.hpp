// Whole-file reads and atomic writes, shared by the command line, the shell and persistence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra {

/// The largest file any whole-file read accepts: 512 MB.
inline constexpr std::uint64_t maxReadableFileBytes = std::uint64_t{512} << 20;

/// The file's bytes. Only regular files are read: a FIFO, device, socket or folder is refused
/// before anything is read (a FIFO would block, a device never end), and so is a file larger
/// than `maxBytes`, with the limit in the message. Throws `Error` naming the path and the reason.
[[nodiscard]] std::string readWholeFile(const std::string& path,
                                        std::uint64_t maxBytes = maxReadableFileBytes);

/// Writes `bytes` to `path` so that readers see either the old file or the whole new one:
/// a temporary file in the same folder, flushed to disk, then renamed over the target (keeping
/// the target's permissions when it exists). Throws `Error`; the target is untouched on failure.
void writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace lumbra
