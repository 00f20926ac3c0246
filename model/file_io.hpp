// Whole-file reads and atomic writes, shared by the command line, the shell and persistence.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

/// The file's bytes. Throws `Error` naming the path and the system's reason.
[[nodiscard]] std::string readWholeFile(const std::string& path);

/// Writes `bytes` to `path` so that readers see either the old file or the whole new one:
/// a temporary file in the same folder, flushed to disk, then renamed over the target (keeping
/// the target's permissions when it exists). Throws `Error`; the target is untouched on failure.
void writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace lumbra
